// PNG files as sim::Image pictures: the camera's still-image source reads them, screenshots of
// the panel are written with them. The file system and libpng stay on this side; the models
// only ever see pictures.
#pragma once

#include <string>

#include "sim/image.h"

namespace imageio {

// False with `error` set (naming the file and the reason) when the file cannot be read or is
// not a PNG picture.
bool read_png(const std::string &path, sim::Image &image, std::string &error);
bool write_png(const std::string &path, const sim::Image &image, std::string &error);

} // namespace imageio

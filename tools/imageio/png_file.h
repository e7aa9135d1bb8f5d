// PNG files as sim::Image pictures: the camera's still-image source reads them, screenshots of
// the panel are written with them. The file system and libpng stay on this side; the models
// only ever see pictures.
#pragma once

#include <string>

#include "sim/image.h"

namespace imageio {

// The largest picture read, each way. A PNG file's header can claim any size up to 2^31 - 1
// pixels a side in a few bytes; the size is checked before any memory is taken for the pixels,
// so that a damaged or hostile file costs nothing. 8192 x 8192 takes the pictures of any camera
// a person is likely to have (the camera model scales them to its 640 x 480 anyway) and needs
// under 500 MB while it is read.
constexpr unsigned kMaxPictureSide = 8192;

// False with `error` set to the reason when the file cannot be read, is not a PNG picture or is
// larger than kMaxPictureSide a side; the caller names the file.
bool read_png(const std::string &path, sim::Image &image, std::string &error);
// The picture as the bytes of a PNG file; false with `error` set when libpng fails.
bool encode_png(const sim::Image &image, std::string &bytes, std::string &error);
// encode_png, then write_file (tools/imageio/output_file.h): a failure never removes or
// damages what was at `path`. False with `error` set to "cannot write PATH: reason".
bool write_png(const std::string &path, const sim::Image &image, std::string &error);

} // namespace imageio

// PNG files as sim::Image pictures: the camera's still-image source reads them, screenshots of
// the panel are written with them, the image converter reads its artwork and the font generator
// writes its previews with them, and tests compare pictures through them. The file system and
// libpng stay on this side; the models only ever see pictures. This is the project's one use of
// libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/image.h"

namespace imageio {

// The largest picture read, each way. A PNG file's header can claim any size up to 2^31 - 1
// pixels a side in a few bytes; the size is checked before any memory is taken for the pixels,
// so that a damaged or hostile file costs nothing. 8192 x 8192 takes the pictures of any camera
// a person is likely to have (the camera model scales them to its 640 x 480 anyway) and needs
// under 500 MB while it is read.
constexpr unsigned kMaxPictureSide = 8192;

// False with `error` set to the reason when the file cannot be read, is not a PNG picture or is
// larger than kMaxPictureSide a side; the caller names the file.
// A picture with transparency is laid on black.
bool read_png(const std::string &path, sim::Image &image, std::string &error);
// The same with the picture's transparency kept apart: `alpha` gets each pixel's coverage, row by
// row (255 opaque, 0 transparent), and `image` each pixel's own colour whatever its coverage.
bool read_png(const std::string &path, sim::Image &image, std::vector<uint8_t> &alpha, std::string &error);

// How a picture is stored: as colour, or as grey levels for a picture whose pixels are all grey
// (red, green and blue alike), which takes a third of the bytes.
enum class PngPixels { rgb, grey };

// The picture as the bytes of a PNG file; false with `error` set when libpng fails, or when a
// picture to be stored as grey has a pixel that is not.
bool encode_png(const sim::Image &image, std::string &bytes, std::string &error, PngPixels pixels = PngPixels::rgb);
// encode_png, then write_file (tools/imageio/output_file.h): a failure never removes or
// damages what was at `path`. False with `error` set to "cannot write PATH: reason".
bool write_png(const std::string &path, const sim::Image &image, std::string &error, PngPixels pixels = PngPixels::rgb);

} // namespace imageio

// Pictures for tests: PNG files read and written (through tools/imageio, as camsim does),
// pictures taken of a fake display, and comparison with reference pictures kept beside the
// tests. A picture is a sim::Image, the type the models and tools hand around.
//
// A reference is compared pixel for pixel. When the picture differs, or the reference does not
// exist yet, the picture is written next to the reference as <name>.new.png so that a person can
// look at it, and the comparison fails. With CAMERA_UPDATE_REFERENCES=1 in the environment the
// reference itself is (re)written instead: for a change in look that is meant.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "sim/core/image.h"

namespace test_support {

class RecordingDisplay;

// imageio::read_png and write_png for tests: they throw std::runtime_error, naming the file,
// when it cannot be read or written.
sim::Image read_png(const std::string &path);
void write_png(const std::string &path, const sim::Image &picture);

// The pixels of an inclusive rectangle of the display, widened from RGB565 to 24 bits.
sim::Image picture_of(const RecordingDisplay &display, const tRectangle &area);

// The reference file's path relative to the source tree, for example
// "tests/firmware/graphics/widgets/reference/slider_128.png".
::testing::AssertionResult matches_reference(const sim::Image &picture, const std::string &reference);

} // namespace test_support

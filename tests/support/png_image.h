// Pictures for tests: PNG files read and written with libpng, pictures taken of a frame-buffer
// display, and comparison with reference pictures kept beside the tests.
//
// A reference is compared pixel for pixel. When the picture differs, or the reference does not
// exist yet, the picture is written next to the reference as <name>.new.png so that a person can
// look at it, and the comparison fails. With CAMERA_UPDATE_REFERENCES=1 in the environment the
// reference itself is (re)written instead: for a change in look that is meant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/graphics.h"

namespace test_support {

class FramebufferDisplay;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, row by row

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture &) const = default;
};

// Throws std::runtime_error when the file cannot be read or written.
Picture read_png(const std::string &path);
void write_png(const std::string &path, const Picture &picture);

// The pixels of an inclusive rectangle of the display, widened from RGB565 to 24 bits.
Picture picture_of(const FramebufferDisplay &display, const tRectangle &area);

// The reference file's path relative to the source tree, for example
// "tests/widgets/reference/slider_128.png".
::testing::AssertionResult matches_reference(const Picture &picture, const std::string &reference);

} // namespace test_support

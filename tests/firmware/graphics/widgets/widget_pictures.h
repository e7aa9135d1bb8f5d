// Helpers of the widget tests: fonts and images whose pixels are easy to find again, and
// questions about what a frame buffer holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/font_fixture.h"
#include "tests/support/recording_display.h"
#include "tools/imgconv/image_codec.h"

namespace widget_test {

using test_support::RecordingDisplay;

// Nothing was drawn on a pixel of this colour (the frame buffer starts with it).
constexpr uint32_t kUntouched = 0x00FF00;

inline uint16_t native(uint32_t rgb) { return RecordingDisplay::native(rgb); }

// A font whose every glyph is a solid block of foreground, `width` by `height`.
inline std::unique_ptr<test_support::FixtureFont> block_font(uint8_t width, uint8_t height, uint8_t baseline)
{
    return test_support::plain_font({FONT_FMT_COMPRESSED, width, height, baseline},
                                    test_support::block_glyphs([width](uint32_t) { return width; }, height));
}

// A compressed image of one colour (4 bits per pixel), or of two (1 bit per pixel, 0 and 1
// in a checkerboard), to find where a widget put it.
inline std::vector<uint8_t> flat_image(int width, int height, uint32_t rgb)
{
    imgconv::Image image;
    image.bpp = 4;
    image.width = width;
    image.height = height;
    image.palette = {rgb};
    image.indices.assign(static_cast<size_t>(width) * height, 0);
    return imgconv::encode(image, true);
}

inline std::vector<uint8_t> checker_image(int width, int height)
{
    imgconv::Image image;
    image.bpp = 1;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            image.indices.push_back(static_cast<uint8_t>((x + y) % 2));
        }
    }
    return imgconv::encode(image, true);
}

struct Box {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1; // inclusive; empty when x2 < x1
    bool operator==(const Box &) const = default;
};

// The smallest box holding every pixel of a colour.
inline Box bounds_of(const RecordingDisplay &fb, uint32_t rgb)
{
    const uint16_t value = native(rgb);
    Box box{RecordingDisplay::kWidth, RecordingDisplay::kHeight, -1, -1};
    for (int y = 0; y < RecordingDisplay::kHeight; y++) {
        for (int x = 0; x < RecordingDisplay::kWidth; x++) {
            if (fb.pixel(x, y) == value) {
                box.x1 = std::min(box.x1, x);
                box.y1 = std::min(box.y1, y);
                box.x2 = std::max(box.x2, x);
                box.y2 = std::max(box.y2, y);
            }
        }
    }
    return box.x2 < 0 ? Box{} : box;
}

// Whether every pixel of a box has a colour.
inline bool filled_with(const RecordingDisplay &fb, const Box &box, uint32_t rgb)
{
    for (int y = box.y1; y <= box.y2; y++) {
        for (int x = box.x1; x <= box.x2; x++) {
            if (fb.pixel(x, y) != native(rgb)) {
                return false;
            }
        }
    }
    return true;
}

// How many pixels of a box have a colour.
inline int count_in(const RecordingDisplay &fb, const Box &box, uint32_t rgb)
{
    int count = 0;
    for (int y = box.y1; y <= box.y2; y++) {
        for (int x = box.x1; x <= box.x2; x++) {
            count += fb.pixel(x, y) == native(rgb);
        }
    }
    return count;
}

inline std::ostream &operator<<(std::ostream &out, const Box &box)
{
    return out << "(" << box.x1 << "," << box.y1 << ")-(" << box.x2 << "," << box.y2 << ")";
}

} // namespace widget_test

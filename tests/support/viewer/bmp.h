// The BMP file a save of a 640 x 480 frame must leave on the card, spelt out byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace app_test {

constexpr size_t kBmpSize = 921654;

// The 14-byte file header and the 40-byte information header.
inline std::vector<uint8_t> BmpHeaders()
{
    return {
        'B',  'M',  0x36, 0x10, 0x0E, 0x00, // size 921654
        0,    0,    0,    0,                // reserved
        54,   0,    0,    0,                // pixel data offset
        40,   0,    0,    0,                // information header size
        0x80, 0x02, 0,    0,                // width 640
        0xE0, 0x01, 0,    0,                // height 480: bottom-up
        1,    0,                            // planes
        24,   0,                            // bits per pixel
        0,    0,    0,    0,                // no compression
        0x00, 0x10, 0x0E, 0x00,             // image size 921600
        0x20, 0x4E, 0,    0,                // 20000 pixels per metre across
        0x20, 0x4E, 0,    0,                // and down
        0,    0,    0,    0,                // colours used
        0,    0,    0,    0,                // important colours
    };
}

// Blue, green, red of the frame's pixel (x, y), y counted from the top.
using FramePixel = std::function<std::array<uint8_t, 3>(unsigned x, unsigned y)>;

// The headers, then the lines from the bottom one up.
inline std::vector<uint8_t> ExpectedBmp(const FramePixel &pixel)
{
    std::vector<uint8_t> file = BmpHeaders();
    file.reserve(kBmpSize);
    for (unsigned line = 0; line < 480; ++line) {
        for (unsigned x = 0; x < 640; ++x) {
            std::array<uint8_t, 3> bgr = pixel(x, 479 - line);
            file.insert(file.end(), bgr.begin(), bgr.end());
        }
    }
    return file;
}

// A captured RGB565 pixel widened as the read-back does: each component shifted to the top of
// its byte.
inline std::array<uint8_t, 3> Widened565(uint16_t pixel)
{
    return {static_cast<uint8_t>((pixel & 0x1F) << 3), static_cast<uint8_t>(((pixel >> 5) & 0x3F) << 2),
            static_cast<uint8_t>((pixel >> 11) << 3)};
}

} // namespace app_test

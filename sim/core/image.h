// Pictures as the video models hand them around: 24-bit colour, 0x00RRGGBB, row by row from
// the top-left corner. The camera's frame sources produce them, the panel renders into one.
// No file formats here: reading and writing image files is the front end's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint32_t> pixels; // width * height, 0x00RRGGBB

    Image() = default;
    Image(unsigned w, unsigned h, uint32_t fill = 0) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

    uint32_t at(unsigned x, unsigned y) const { return pixels[std::size_t(y) * width + x]; }
    uint32_t &at(unsigned x, unsigned y) { return pixels[std::size_t(y) * width + x]; }
    bool operator==(const Image &) const = default;
};

// RGB565 keeps the top bits of each component; widening repeats a component's top bits in
// its low bits, so that 0xFFFF becomes white and RGB565 -> 24 bits -> RGB565 is exact.
constexpr uint16_t rgb565(uint32_t rgb)
{
    return static_cast<uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

constexpr uint32_t rgb888(uint16_t pixel)
{
    uint32_t r = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// The picture scaled to fit width x height: its aspect ratio kept, centred, the bars left over
// black. Shrinking averages the source pixels each output pixel covers; enlarging repeats them.
// A picture of exactly that size comes back unchanged.
Image scale_to_fit(const Image &source, unsigned width, unsigned height);

} // namespace sim

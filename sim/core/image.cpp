/*
 * Scales a picture into a black frame of the requested size by mapping each output pixel back to a
 * block of source pixels and averaging the block per component.
 */
#include "sim/core/image.h"

#include <algorithm>

namespace sim {

Image scale_to_fit(const Image &source, unsigned width, unsigned height)
{
    if (source.width == width && source.height == height) {
        return source;
    }
    Image out(width, height, 0);
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0) {
        return out;
    }
    // The fitted size: the whole width or the whole height, whichever limits first.
    unsigned fit_w = width, fit_h = height;
    // Compares the aspect ratios by cross-multiplying, without fractions. For 640x480 into
    // 320x200, 128000 is not above 153600, so the height limits: fit_w is 640 * 200 / 480 = 266
    // and left is 27.
    if (uint64_t(source.width) * height > uint64_t(source.height) * width) {
        fit_h = std::max(1u, unsigned(uint64_t(source.height) * width / source.width));
    } else {
        fit_w = std::max(1u, unsigned(uint64_t(source.width) * height / source.height));
    }
    unsigned left = (width - fit_w) / 2, top = (height - fit_h) / 2;

    for (unsigned y = 0; y < fit_h; ++y) {
        // Source rows [y0, y1) fall on output row y; at least one.
        unsigned y0 = unsigned(uint64_t(y) * source.height / fit_h);
        // When enlarging, the quotients can coincide; the minimum of one row repeats a source row
        // and keeps n above 0 for the division below. Two rows onto four give source rows 0, 0, 1,
        // 1.
        unsigned y1 = std::max(y0 + 1, unsigned(uint64_t(y + 1) * source.height / fit_h));
        for (unsigned x = 0; x < fit_w; ++x) {
            unsigned x0 = unsigned(uint64_t(x) * source.width / fit_w);
            unsigned x1 = std::max(x0 + 1, unsigned(uint64_t(x + 1) * source.width / fit_w));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (unsigned sy = y0; sy < y1; ++sy) {
                for (unsigned sx = x0; sx < x1; ++sx) {
                    uint32_t p = source.at(sx, sy);
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            }
            // Adding n / 2 rounds to nearest instead of down: a sum of 3 over 2 pixels gives 2.
            out.at(left + x, top + y) =
                uint32_t((r + n / 2) / n) << 16 | uint32_t((g + n / 2) / n) << 8 | uint32_t((b + n / 2) / n);
        }
    }
    return out;
}

} // namespace sim

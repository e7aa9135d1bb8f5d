// Reduction of true-colour pictures to a palette of an exact size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgconv {

// A palette of exactly `size` colours (0x00RRGGBB) for the given pixels. Colours that cover large
// areas, and every colour in `keep`, are kept exactly, so that flat fills (a white background,
// the key colour) match the screen around them; the rest of the palette is placed by k-means,
// started from a median cut. The result depends only on the input.
std::vector<uint32_t> make_palette(const std::vector<uint32_t> &pixels, size_t size,
                                   const std::vector<uint32_t> &keep = {});

// The index of the palette colour nearest to a colour (ties to the lower index).
uint8_t nearest(const std::vector<uint32_t> &palette, uint32_t rgb);

} // namespace imgconv

// A 256-colour palette for one picture of the panel, for GIF recordings. The panel shows RGB565
// colours; its graphics use a few dozen of them, so a picture with at most 256 distinct colours
// (the controls and messages on their own) keeps every one exactly. A picture with more (live
// video under the controls) gets a median cut over its colours, weighted by how often each is
// seen: the boxes split where the colours spread widest, so the graphics' flat colours keep
// boxes of their own. The same picture always gives the same palette.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/image.h"

namespace media {

struct Palette {
    std::vector<uint32_t> colours;      // at most 256, 0x00RRGGBB
    std::array<uint8_t, 65536> index{}; // the palette entry of each RGB565 colour seen
};

Palette make_palette(const sim::Image &picture);

} // namespace media

// The firmware's compressed glyph encoding, from the encoder's side.
#pragma once

#include <cstdint>
#include <vector>

namespace fontgen {

// A glyph cell: width x height pixels, row by row, true for foreground.
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    std::vector<bool> pixels;
};

// The glyph's bytes: size, width, then the pixel data as the fewest bytes of tokens. A token is
// one byte (high nibble: background pixels, low nibble: foreground pixels that follow) or a zero
// byte and a count of eight-pixel groups, foreground when the count's top bit is set. Trailing
// background is left out: the renderer draws nothing for pixels the data does not reach.
std::vector<uint8_t> encode_glyph(const GlyphBitmap &glyph);

} // namespace fontgen

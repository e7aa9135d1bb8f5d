// The firmware's image format, from the encoder's side: packing palette indices into rows,
// compressing them with the 32-byte window scheme, and building the complete byte array.
#pragma once

#include <cstdint>
#include <vector>

namespace imgconv {

// Rows of palette indices packed at bpp bits per pixel (1, 4 or 8), leftmost pixel in the
// most significant bits, each row starting on a byte boundary.
std::vector<uint8_t> pack_rows(const std::vector<uint8_t> &indices, int width, int height, int bpp);

// The window compression of a byte sequence: groups of a flags byte (bit 7 first) and up to
// eight tokens, each a literal byte (flag 0) or a copy (flag 1) of 2 to 9 bytes from 1 to 32
// bytes back, written as (32 - distance) % 32 in bits 7..3 and length - 2 in bits 2..0. Before
// the first byte the window holds zeros, which copies may use. The parse is optimal: every
// token costs the same, so it takes the fewest tokens; ties go to the literal, then to the
// nearest copy. The last copy may run past the end; the decoder drops the excess.
std::vector<uint8_t> compress(const std::vector<uint8_t> &bytes);

struct Image {
    int bpp = 8; // 1, 4 or 8
    int width = 0;
    int height = 0;
    std::vector<uint32_t> palette; // 0x00RRGGBB; empty for 1 bit per pixel
    std::vector<uint8_t> indices;  // width * height, row by row
};

// The complete byte array: header, palette (blue, green, red) and the pixel data, compressed
// when asked (format bit 7).
std::vector<uint8_t> encode(const Image &image, bool compressed);

} // namespace imgconv

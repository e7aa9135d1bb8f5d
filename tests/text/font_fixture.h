// Small fonts built at run time for the text tests, in each of the four record layouts the
// library reads, from one set of glyphs.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "graphics/grlib.h"

namespace text_test {

// A glyph's bytes: size, width, then the pixel data.
std::vector<uint8_t> glyph(uint8_t width, const std::vector<uint8_t> &pixels);

using GlyphSet = std::map<uint32_t, std::vector<uint8_t>>; // code point -> glyph bytes

struct FontHeader {
    uint8_t format = FONT_FMT_COMPRESSED;
    uint8_t max_width = 9;
    uint8_t height = 7;
    uint8_t baseline = 5;
};

// A font and the storage it points into. font() is the record to hand to the library.
class FixtureFont {
public:
    virtual ~FixtureFont() = default;
    virtual const tFont *font() const = 0;
};

// Plain tFont: every code point from 32 to 126 must be in the set.
std::unique_ptr<FixtureFont> plain_font(const FontHeader &header, const GlyphSet &glyphs);
// tFontEx covering first..last, each of which must be in the set.
std::unique_ptr<FixtureFont> ex_font(const FontHeader &header, uint8_t first, uint8_t last, const GlyphSet &glyphs);
// tFontWide indexed in `codepage`, one block per run of consecutive code points of the set, with
// `holes` listed as entries of offset 0 inside the blocks.
std::unique_ptr<FixtureFont> wide_font(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs,
                                       const std::vector<uint32_t> &holes = {});
// tFontWrapper whose access operations report the header, the codepage and the glyphs of the set.
std::unique_ptr<FixtureFont> wrapped_font(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs);

} // namespace text_test

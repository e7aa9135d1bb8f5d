// Small fonts built at run time for tests, in each of the four record layouts the graphics
// library reads, from one set of glyphs.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "graphics/graphics.h"

namespace test_support {

// A glyph's bytes: size, width, then the pixel data.
std::vector<uint8_t> glyph(uint8_t width, const std::vector<uint8_t> &pixels);

using GlyphSet = std::map<uint32_t, std::vector<uint8_t>>; // code point -> glyph bytes

// A glyph for every code point from 32 to 126, `width(code)` wide, each a solid block of
// foreground `rows` high (compressed).
GlyphSet block_glyphs(const std::function<uint8_t(uint32_t)> &width, int rows);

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

} // namespace test_support

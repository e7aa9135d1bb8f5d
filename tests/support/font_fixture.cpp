/*
 * Builds fonts in memory by laying out one map of glyph bytes in four ways, each behind a class
 * that owns the storage its record points into. The plain and extended fonts share a packing step
 * that joins the glyphs and notes their 16-bit offsets. The wide font assembles one relocatable
 * block of bytes whose offsets count from its start, and the wrapped font answers through
 * callbacks that find their object by the font id. A record is usable only while its fixture
 * object lives.
 */
#include "tests/support/font_fixture.h"

#include <cstring>
#include <set>
#include <stdexcept>

namespace test_support {

std::vector<uint8_t> glyph(uint8_t width, const std::vector<uint8_t> &pixels)
{
    // The size byte counts itself and the width byte, so 3 pixel bytes give a size of 5. It is a
    // single byte, which limits a glyph to 253 pixel bytes.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(pixels.size() + 2), width};
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// Treats the glyph as one run of width times rows pixels and cuts it into tokens of at most 15.
// Width 5 and 7 rows make 35 pixels, so the tokens are 0x0F, 0x0F, 0x05 and the finished glyph is
// 5, 5, 0x0F, 0x0F, 0x05.
GlyphSet block_glyphs(const std::function<uint8_t(uint32_t)> &width, int rows)
{
    GlyphSet glyphs;
    for (uint32_t code = 32; code <= 126; code++) {
        uint8_t w = width(code);
        int pixels = w * rows;
        std::vector<uint8_t> tokens;
        for (; pixels >= 15; pixels -= 15) {
            tokens.push_back(0x0F);
        }
        // A multiple of 15 leaves nothing over, and then no zero token is appended.
        if (pixels) {
            tokens.push_back(static_cast<uint8_t>(pixels));
        }
        glyphs[code] = glyph(w, tokens);
    }
    return glyphs;
}

namespace {

// Glyph data back to back in code point order, with each glyph's offset.
struct PackedGlyphs {
    std::vector<uint8_t> data;
    std::map<uint32_t, uint16_t> offsets;
};

PackedGlyphs pack(const GlyphSet &glyphs)
{
    PackedGlyphs packed;
    for (const auto &[code, bytes] : glyphs) {
        // The offset is the data size before the glyph is appended: glyphs of 5 and 4 bytes start
        // at 0 and 5. Offsets are 16 bits wide, so every glyph must start below 65536.
        packed.offsets[code] = static_cast<uint16_t>(packed.data.size());
        packed.data.insert(packed.data.end(), bytes.begin(), bytes.end());
    }
    return packed;
}

uint16_t offset_of(const PackedGlyphs &packed, uint32_t code)
{
    auto it = packed.offsets.find(code);
    if (it == packed.offsets.end()) {
        // Throwing here makes an incomplete glyph set fail while the font is built, not later when
        // it is drawn.
        throw std::invalid_argument("fixture font lacks code point " + std::to_string(code));
    }
    return it->second;
}

// font_ points into packed_ of the same object, so a copy would still point at the original's
// bytes; the factory builds the object in place on the heap.
class PlainFont : public FixtureFont {
public:
    PlainFont(const FontHeader &header, const GlyphSet &glyphs) : packed_(pack(glyphs))
    {
        font_.ucFormat = header.format;
        font_.ucMaxWidth = header.max_width;
        font_.ucHeight = header.height;
        font_.ucBaseline = header.baseline;
        for (uint32_t code = 32; code <= 126; code++) {
            font_.pusOffset[code - 32] = offset_of(packed_, code);
        }
        // Codes 32 to 126 fill entries 0 to 94; entry 95 lies past them and has no glyph.
        font_.pusOffset[95] = 0;
        font_.pucData = packed_.data.data();
    }
    const tFont *font() const override { return &font_; }

private:
    PackedGlyphs packed_;
    tFont font_{};
};

class ExFont : public FixtureFont {
public:
    ExFont(const FontHeader &header, uint8_t first, uint8_t last, const GlyphSet &glyphs) : packed_(pack(glyphs))
    {
        // The counter is wider than `last`, so a range ending at 255 still terminates; a uint8_t
        // would wrap to 0.
        for (uint32_t code = first; code <= last; code++) {
            offsets_.push_back(offset_of(packed_, code));
        }
        // The flag marks the extended layout, which font() hands out under the plain tFont type.
        font_.ucFormat = static_cast<uint8_t>(header.format | FONT_FMT_EX);
        font_.ucMaxWidth = header.max_width;
        font_.ucHeight = header.height;
        font_.ucBaseline = header.baseline;
        font_.ucFirst = first;
        font_.ucLast = last;
        // Taken only after the last push_back, since a growing vector moves its elements.
        font_.pusOffset = offsets_.data();
        font_.pucData = packed_.data.data();
    }
    const tFont *font() const override { return reinterpret_cast<const tFont *>(&font_); }

private:
    PackedGlyphs packed_;
    std::vector<uint16_t> offsets_;
    tFontEx font_{};
};

// Lays out, in order, the header, the block records, one offset table per block, and the glyph
// bytes. All positions are relative to the start of the blob, so it can be moved as a whole.
class WideFont : public FixtureFont {
public:
    WideFont(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs, const std::vector<uint32_t> &holes)
    {
        // The set sorts the codes and drops duplicates, so a code given both as a glyph and as a
        // hole is listed once and keeps its glyph.
        std::set<uint32_t> codes(holes.begin(), holes.end());
        for (const auto &entry : glyphs) {
            codes.insert(entry.first);
        }
        // Blocks of consecutive code points.
        std::vector<std::vector<uint32_t>> blocks;
        for (uint32_t code : codes) {
            // A gap opens a new block: codes 65, 66, 70 give the blocks {65, 66} and {70}.
            if (blocks.empty() || blocks.back().back() + 1 != code) {
                blocks.emplace_back();
            }
            blocks.back().push_back(code);
        }

        std::vector<uint8_t> blob(sizeof(tFontWide) + blocks.size() * sizeof(tFontBlock));
        tFontWide head{static_cast<uint8_t>(header.format | FONT_FMT_WIDE),
                       header.max_width,
                       header.height,
                       header.baseline,
                       codepage,
                       static_cast<uint16_t>(blocks.size())};
        std::memcpy(blob.data(), &head, sizeof head);

        // Glyph tables, filled in once the glyphs are placed after them.
        std::vector<size_t> table_at;
        for (size_t b = 0; b < blocks.size(); b++) {
            table_at.push_back(blob.size());
            // The block record takes the blob's size before the resize below, which is where this
            // block's table starts.
            tFontBlock block{blocks[b].front(), static_cast<uint32_t>(blocks[b].size()),
                             static_cast<uint32_t>(blob.size())};
            std::memcpy(blob.data() + sizeof(tFontWide) + b * sizeof(tFontBlock), &block, sizeof block);
            blob.resize(blob.size() + blocks[b].size() * sizeof(uint32_t));
        }
        for (size_t b = 0; b < blocks.size(); b++) {
            for (size_t i = 0; i < blocks[b].size(); i++) {
                // Offset 0 marks a hole. No glyph can have it, because the header occupies the
                // start of the blob.
                uint32_t offset = 0;
                auto it = glyphs.find(blocks[b][i]);
                if (it != glyphs.end()) {
                    offset = static_cast<uint32_t>(blob.size());
                    blob.insert(blob.end(), it->second.begin(), it->second.end());
                }
                // The table is addressed by index from a fresh data() pointer, because the insert
                // above may have reallocated the blob.
                std::memcpy(blob.data() + table_at[b] + i * sizeof(uint32_t), &offset, sizeof offset);
            }
        }
        // Word storage keeps the blob aligned as its records need.
        words_.resize((blob.size() + 3) / 4);
        std::memcpy(words_.data(), blob.data(), blob.size());
    }
    const tFont *font() const override { return reinterpret_cast<const tFont *>(words_.data()); }

private:
    std::vector<uint32_t> words_;
};

class WrappedFont : public FixtureFont {
public:
    WrappedFont(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs)
        : header_(header), codepage_(codepage), glyphs_(glyphs)
    {
        wrapper_.ucFormat = FONT_FMT_WRAPPED;
        // The id is this object's address, which lets the static callbacks get back to it. The
        // object must therefore stay where it was built.
        wrapper_.pucFontId = reinterpret_cast<const uint8_t *>(this);
        wrapper_.pFuncs = &funcs_;
    }
    const tFont *font() const override { return reinterpret_cast<const tFont *>(&wrapper_); }

private:
    static const WrappedFont &self(const uint8_t *id) { return *reinterpret_cast<const WrappedFont *>(id); }

    // Reports the format of the glyph data, while the wrapper's own format byte only says that it
    // is a wrapper.
    static void info_get(const uint8_t *id, uint8_t *format, uint8_t *max_width, uint8_t *height, uint8_t *baseline)
    {
        const FontHeader &h = self(id).header_;
        *format = h.format;
        *max_width = h.max_width;
        *height = h.height;
        *baseline = h.baseline;
    }
    // Returns a pointer into this font's own copy of the glyphs, valid as long as the font lives.
    // For a missing code it returns null and leaves `width` unwritten.
    static const uint8_t *glyph_get(const uint8_t *id, uint32_t code, uint8_t *width)
    {
        const GlyphSet &glyphs = self(id).glyphs_;
        auto it = glyphs.find(code);
        if (it == glyphs.end()) {
            return nullptr;
        }
        *width = it->second[1];
        return it->second.data();
    }
    static uint16_t codepage_get(const uint8_t *id) { return self(id).codepage_; }
    // The library never calls these two.
    static uint16_t num_blocks_get(const uint8_t *) { throw std::logic_error("block count asked for"); }
    static uint32_t block_get(const uint8_t *, uint16_t, uint32_t *) { throw std::logic_error("block asked for"); }

    static constexpr tFontAccessFuncs funcs_{info_get, glyph_get, codepage_get, num_blocks_get, block_get};

    FontHeader header_;
    uint16_t codepage_;
    GlyphSet glyphs_;
    tFontWrapper wrapper_{};
};

} // namespace

std::unique_ptr<FixtureFont> plain_font(const FontHeader &header, const GlyphSet &glyphs)
{
    return std::make_unique<PlainFont>(header, glyphs);
}

std::unique_ptr<FixtureFont> ex_font(const FontHeader &header, uint8_t first, uint8_t last, const GlyphSet &glyphs)
{
    return std::make_unique<ExFont>(header, first, last, glyphs);
}

std::unique_ptr<FixtureFont> wide_font(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs,
                                       const std::vector<uint32_t> &holes)
{
    return std::make_unique<WideFont>(header, codepage, glyphs, holes);
}

std::unique_ptr<FixtureFont> wrapped_font(const FontHeader &header, uint16_t codepage, const GlyphSet &glyphs)
{
    return std::make_unique<WrappedFont>(header, codepage, glyphs);
}

} // namespace test_support

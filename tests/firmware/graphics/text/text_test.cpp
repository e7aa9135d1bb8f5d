// Text: code point maps, glyph lookup in every font layout, measuring, and the glyph renderer
// with its run pieces and clipping, against a frame-buffer display.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/font_fixture.h"
#include "tests/support/recording_display.h"

namespace {

using test_support::RecordingDisplay;
using namespace test_support;
using Op = RecordingDisplay::Op;

// Draws strings from small generated fonts on a recording display and checks both the resulting
// pixels and the driver calls that made them. text_context sets up white on blue text, and raster
// turns a window of the display into characters that can be compared with expected rows. The
// clipping tests add a region and compare with hand-worked boxes or with the same text drawn
// unclipped. The remaining tests cover measuring, glyph lookup in four font layouts, the choice of
// code point map and the hand-over to the context's renderer.
constexpr uint16_t kUntouched = 0x07E0; // green: nothing was drawn here
const uint16_t kFg = RecordingDisplay::native(0xFFFFFF);
const uint16_t kBg = RecordingDisplay::native(0x0000FF);

tContext text_context(const RecordingDisplay &fb, const tFont *font,
                      tRectangle clip = {0, 0, RecordingDisplay::kWidth - 1, RecordingDisplay::kHeight - 1})
{
    tContext context;
    GrContextInit(&context, fb.display());
    // The default region uses the last column and row, not the size, because tRectangle bounds are
    // inclusive.
    GrContextClipRegionSet(&context, &clip);
    GrContextForegroundSet(&context, 0xFFFFFF);
    GrContextBackgroundSet(&context, 0x0000FF);
    // The font may be null; some tests pass none and set pFont themselves later.
    GrContextFontSet(&context, font);
    return context;
}

// The pixels of a window as text: '#' foreground, '.' background, ' ' untouched.
std::vector<std::string> raster(const RecordingDisplay &fb, int x, int y, int w, int h)
{
    std::vector<std::string> rows;
    for (int r = 0; r < h; r++) {
        std::string row;
        for (int c = 0; c < w; c++) {
            uint16_t p = fb.pixel(x + c, y + r);
            // A colour that is none of the three becomes '?', which no expected row contains, so a
            // wrongly converted colour fails the comparison.
            row += p == kFg ? '#' : p == kBg ? '.' : p == kUntouched ? ' ' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

uint8_t width_four(uint32_t) { return 4; }

// Widths that tell the characters apart: "." is 3 and " " 4, letters A..J are 4 5 6 7 8 2 3 4 5 6.
uint8_t width_by_code(uint32_t code)
{
    if (code == '.') {
        return 3;
    }
    if (code == ' ') {
        return 4;
    }
    // The result lies between 2 and 8. For 'B', 66 % 7 is 3, giving 5; for 'F', 70 % 7 is 0,
    // giving the narrowest glyph, 2.
    return static_cast<uint8_t>(2 + code % 7);
}

//---------------------------------------------------------------------------------------------
// Glyph encoding and run pieces
//---------------------------------------------------------------------------------------------

struct TokenCase {
    const char *name;
    // A non-zero byte holds a background count in its high nibble, then a foreground count in its
    // low one. A zero byte announces a long run: the low seven bits of the next byte count groups
    // of eight pixels and its top bit selects foreground.
    std::vector<uint8_t> tokens;
    std::vector<std::string> opaque; // 8 columns, 6 rows from the cell's top
};

TEST(GlyphEncoding, TokensDecodeToTheirRunsInRasterOrder)
{
    // Runs carry on from one row to the next. In the mixed case 8 background, 8 foreground, 2
    // background, 2 foreground and 16 foreground pixels make 36, which fills four rows of eight
    // and half of the fifth.
    const std::vector<TokenCase> cases = {
        {"0x00 0x85: forty foreground pixels",
         {0x00, 0x85},
         {"########", "########", "########", "########", "########", "        "}},
        {"0x00 0x05: forty background pixels",
         {0x00, 0x05},
         {"........", "........", "........", "........", "........", "        "}},
        {"0x0F: fifteen foreground pixels; the cell's last pixel is never drawn",
         {0x0F},
         {"########", "####### ", "        ", "        ", "        ", "        "}},
        {"0x3A: three background, then ten foreground pixels",
         {0x3A},
         {"...#####", "#####   ", "        ", "        ", "        ", "        "}},
        {"long and short tokens mixed",
         {0x00, 0x01, 0x00, 0x81, 0x22, 0x00, 0x82},
         {"........", "########", "..######", "########", "####    ", "        "}},
    };
    for (const TokenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a full set of block glyphs and replaces only 'A', so the font stays complete
        // while the test controls the one glyph it draws.
        auto font = plain_font({}, [&] {
            GlyphSet glyphs = block_glyphs(width_four, 1);
            glyphs['A'] = glyph(8, c.tokens);
            return glyphs;
        }());
        for (uint32_t opaque : {1u, 0u}) {
            RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
            tContext context = text_context(fb, font->font());
            GrStringDraw(&context, "A", -1, 10, 20, opaque);

            std::vector<std::string> expected = c.opaque;
            // Transparent text leaves background runs undrawn, so those pixels keep the blank
            // colour and must read as spaces.
            if (!opaque) {
                for (std::string &row : expected) {
                    std::replace(row.begin(), row.end(), '.', ' ');
                }
            }
            EXPECT_EQ(raster(fb, 10, 20, 8, 6), expected) << (opaque ? "opaque" : "transparent");
            int outside = 0;
            for (int y = 0; y < RecordingDisplay::kHeight; y++) {
                for (int x = 0; x < RecordingDisplay::kWidth; x++) {
                    // The same 8 by 6 window that raster examined, x 10 to 17 and y 20 to 25;
                    // everything else must still be blank.
                    bool window = x >= 10 && x < 18 && y >= 20 && y < 26;
                    outside += !window && fb.pixel(x, y) != kUntouched;
                }
            }
            EXPECT_EQ(outside, 0) << "pixels drawn outside the cell";
            EXPECT_TRUE(fb.errors().empty());
            if (!opaque) {
                // The calls are checked as well as the pixels, because a background write that a
                // later foreground write covered would not show in the picture.
                for (const auto &call : fb.calls()) {
                    EXPECT_EQ(call.value, kFg) << "transparent text asked the driver for background";
                }
            }
        }
    }
}

TEST(GlyphEncoding, RunsReachTheDriverAsOneCallPerPieceAndPixelsOnlyAlone)
{
    // A 4-wide cell; the runs cross rows, and one run of four starts in the cell's last column.
    auto font = plain_font({}, [] {
        GlyphSet glyphs = block_glyphs(width_four, 1);
        // One background and 6 foreground pixels, then 1 and 2, 2 and 1, 2 and 4. The run of 6
        // starts in column 1, so it is cut into 3 pixels on the first row and 3 on the second; the
        // final 4 become 1 and 3.
        glyphs['A'] = glyph(4, {0x16, 0x12, 0x21, 0x24});
        return glyphs;
    }());

    struct Expected {
        Op op;
        int32_t x1, x2, y;
        uint16_t value;
    };
    // In drawing order: left to right, then down. A piece one pixel long must arrive as a pixel
    // call with x1 equal to x2, and a longer one as a horizontal line with inclusive ends.
    const std::vector<Expected> all = {
        {Op::pixel, 10, 10, 20, kBg},  {Op::line_h, 11, 13, 20, kFg}, {Op::line_h, 10, 12, 21, kFg},
        {Op::pixel, 13, 13, 21, kBg},  {Op::line_h, 10, 11, 22, kFg}, {Op::line_h, 12, 13, 22, kBg},
        {Op::pixel, 10, 10, 23, kFg},  {Op::line_h, 11, 12, 23, kBg}, {Op::pixel, 13, 13, 23, kFg},
        {Op::line_h, 10, 12, 24, kFg},
    };

    for (uint32_t opaque : {1u, 0u}) {
        SCOPED_TRACE(opaque ? "opaque" : "transparent");
        RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
        tContext context = text_context(fb, font->font());
        GrStringDraw(&context, "A", -1, 10, 20, opaque);

        std::vector<Expected> expected;
        for (const Expected &e : all) {
            // Without the background the foreground calls must stay the same and in the same
            // order.
            if (opaque || e.value == kFg) {
                expected.push_back(e);
            }
        }
        // Must stop here on a mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(fb.calls().size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            const auto &call = fb.calls()[i];
            EXPECT_EQ(call.op, expected[i].op) << "call " << i;
            EXPECT_EQ(call.x1, expected[i].x1) << "call " << i;
            EXPECT_EQ(call.x2, expected[i].x2) << "call " << i;
            EXPECT_EQ(call.y1, expected[i].y) << "call " << i;
            EXPECT_EQ(call.value, expected[i].value) << "call " << i;
        }
    }
}

TEST(GlyphEncoding, AnyNonZeroOpaqueWordDrawsTheBackground)
{
    // Widgets pass style bits such as 0x100 as the opaque flag.
    auto font = plain_font({}, [] {
        GlyphSet glyphs = block_glyphs(width_four, 1);
        // Four background pixels, then four foreground ones, so in a cell 4 wide the whole first
        // row is background and shows the effect of the flag.
        glyphs['A'] = glyph(4, {0x44});
        return glyphs;
    }());
    // 0x100 would be lost if the word were narrowed to a byte, and 0x80000000 would fail a signed
    // test for greater than zero.
    for (uint32_t opaque : {0u, 1u, 0x20u, 0x100u, 0x80000000u}) {
        RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
        tContext context = text_context(fb, font->font());
        GrStringDraw(&context, "A", -1, 0, 0, opaque);
        EXPECT_EQ(raster(fb, 0, 0, 4, 2)[0], opaque ? "...." : "    ") << "opaque word " << opaque;
    }
}

// A random compressed glyph of exactly `pixels` pixels.
std::vector<uint8_t> random_tokens(std::mt19937 &rng, int pixels)
{
    std::vector<uint8_t> tokens;
    while (pixels > 0) {
        // About one token in eight is a long run, and only when at least one whole group of eight
        // pixels is left.
        if (rng() % 8 == 0 && pixels >= 8) {
            // The number of groups is limited by what remains: with 20 pixels left, 20 / 8 is 2,
            // so one or two groups are chosen and the count cannot go below zero.
            int groups = 1 + static_cast<int>(rng() % std::min(3, pixels / 8));
            bool on = rng() % 2;
            tokens.push_back(0x00);
            tokens.push_back(static_cast<uint8_t>(groups | (on ? 0x80 : 0)));
            pixels -= 8 * groups;
            continue;
        }
        // Each nibble holds at most 15. The foreground count is limited by what the background
        // count left over, so together they do not exceed the remaining pixels.
        int off = std::min<int>(rng() % 16, pixels);
        int on = std::min<int>(rng() % 16, pixels - off);
        // Two zero counts would give the byte 0x00, which announces a long run and would swallow
        // the next token. One foreground pixel is used instead, and the loop condition ensures
        // that there is room for it.
        if (off + on == 0) {
            on = 1;
        }
        tokens.push_back(static_cast<uint8_t>(off << 4 | on));
        pixels -= off + on;
    }
    return tokens;
}

TEST(GlyphEncoding, UncompressedGlyphsDrawAsTheSameCompressedOnes)
{
    // A fixed seed repeats the same glyphs on every run. The values are reduced with % because the
    // standard fixes the engine's output but not that of its distributions.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        // Whole bytes of pixels, so the uncompressed form has no padding bits.
        const int w = 1 + static_cast<int>(rng() % 12);
        const int h = 8;
        std::vector<uint8_t> tokens = random_tokens(rng, w * h);

        GlyphSet compressed = block_glyphs(width_four, 1);
        compressed['A'] = glyph(static_cast<uint8_t>(w), tokens);
        auto compressed_font = plain_font({}, compressed);

        // The compressed glyph is drawn once to obtain its pixels, which then become the bitmap of
        // the uncompressed one.
        RecordingDisplay reference(RecordingDisplay::Blank{kUntouched});
        tContext context = text_context(reference, compressed_font->font());
        GrStringDraw(&context, "A", -1, 0, 0, true);

        std::vector<uint8_t> bits((w * h) / 8);
        for (int i = 0; i < w * h; i++) {
            // Pixels are packed row by row with the top bit first. With w = 5, pixel 7 is column 2
            // of row 1 and goes into byte 0 with mask 0x01. Background pixels stay zero.
            if (reference.pixel(i % w, i / w) == kFg) {
                bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
            }
        }
        GlyphSet uncompressed = block_glyphs(width_four, 1);
        uncompressed['A'] = glyph(static_cast<uint8_t>(w), bits);
        FontHeader header;
        header.format = FONT_FMT_UNCOMPRESSED;
        auto uncompressed_font = plain_font(header, uncompressed);

        for (uint32_t opaque : {1u, 0u}) {
            RecordingDisplay a(RecordingDisplay::Blank{kUntouched}), b(RecordingDisplay::Blank{kUntouched});
            tContext ca = text_context(a, compressed_font->font());
            tContext cb = text_context(b, uncompressed_font->font());
            GrStringDraw(&ca, "A", -1, 3, 5, opaque);
            GrStringDraw(&cb, "A", -1, 3, 5, opaque);
            // The cell starts at (3,5) and is at most 12 by 8, so a window of 20 by 16 leaves a
            // margin on every side in which stray pixels show.
            ASSERT_EQ(raster(a, 0, 0, 20, 16), raster(b, 0, 0, 20, 16)) << "round " << round << " width " << w;
            EXPECT_TRUE(b.errors().empty());
        }
    }
}

//---------------------------------------------------------------------------------------------
// Clipping
//---------------------------------------------------------------------------------------------

struct Box {
    // Both corners are inclusive, like those of tRectangle.
    int x1, y1, x2, y2;
};

struct ClipCase {
    const char *name;
    int x, y;
    const char *text;
    std::vector<Box> drawn; // foreground expected exactly here
    bool reversed_runs;     // pieces wholly left of the clip reach the driver reversed
};

TEST(TextClipping, EdgesOfTheClipRegion)
{
    // Solid 4x3 glyphs in a clip region from (100,50) to (199,99).
    auto font = plain_font({.format = FONT_FMT_COMPRESSED, .max_width = 4, .height = 3, .baseline = 2},
                           block_glyphs(width_four, 3));
    const tRectangle clip = {100, 50, 199, 99};
    // Cells are 4 wide. From x = 98, A covers 98 to 101 and B 102 to 105, so 100 to 105 remains.
    // From x = 92, A ends at 95 and B at 99, just short of the region; B is the cell expected to
    // produce reversed runs, and C is drawn whole at 100 to 103. From x = 190, C would reach 201
    // and is cut at 199.
    const std::vector<ClipCase> cases = {
        {"a cell starting in the last column is not drawn", 199, 60, "AB", {}, false},
        {"a cell starting one before it is cut to two columns, nothing after",
         198,
         60,
         "AB",
         {{198, 60, 199, 62}},
         false},
        {"top row at the bottom edge: only the first cell row", 120, 99, "AB", {{120, 99, 127, 99}}, false},
        {"cells ending above the clip region draw nothing", 120, 46, "AB", {}, false},
        {"cells touching the clip region from above draw nothing", 120, 47, "AB", {}, false},
        {"a cell starting below the clip region draws nothing", 120, 100, "AB", {}, false},
        {"a cell starting left of the clip region is drawn from its first column",
         98,
         60,
         "AB",
         {{100, 60, 105, 62}},
         false},
        {"a cell wholly left: nothing; one ending at the edge: reversed pieces",
         92,
         60,
         "ABC",
         {{100, 60, 103, 62}},
         true},
        {"the bottom row cuts every cell", 190, 98, "ABC", {{190, 98, 199, 99}}, false},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The glyphs are solid foreground, so both modes must give the same picture and share one
        // list of boxes.
        for (uint32_t opaque : {0u, 1u}) {
            RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
            fb.allow_reversed_runs(true); // the clipped glyph pieces this test looks for
            tContext context = text_context(fb, font->font(), clip);
            GrStringDraw(&context, c.text, -1, c.x, c.y, opaque);

            for (int y = 0; y < RecordingDisplay::kHeight; y++) {
                for (int x = 0; x < RecordingDisplay::kWidth; x++) {
                    bool in = false;
                    for (const Box &b : c.drawn) {
                        in = in || (x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2);
                    }
                    // An assertion rather than an expectation, so a misplaced cell is reported
                    // once and not for thousands of pixels.
                    ASSERT_EQ(fb.pixel(x, y), in ? kFg : kUntouched) << "at (" << x << "," << y << ")";
                }
            }
            bool reversed = false;
            for (const auto &call : fb.calls()) {
                // A run with x1 greater than x2 leaves no pixels, so the picture cannot show it;
                // only the recorded calls tell whether it was issued.
                reversed = reversed || (call.op == Op::line_h && call.x1 > call.x2);
            }
            EXPECT_EQ(reversed, c.reversed_runs);
            // For cells outside the region the renderer must skip the driver altogether, not just
            // send it calls that draw nothing.
            if (c.drawn.empty() && !c.reversed_runs) {
                EXPECT_TRUE(fb.calls().empty());
            }
            EXPECT_TRUE(fb.errors().empty());
        }
    }
}

// Random fonts and strings: what is drawn through a clip region is exactly what is drawn without
// it, inside the region, less the cells the renderer stops at (one starting at or beyond the
// region's last column, and everything after it).
TEST(TextClipping, ClippedTextIsTheUnclippedTextInsideTheRegion)
{
    std::mt19937 rng(2024);
    constexpr int kHeight = 7;
    for (int font_round = 0; font_round < 20; font_round++) {
        GlyphSet glyphs;
        for (uint32_t code = 32; code <= 126; code++) {
            int w = 1 + static_cast<int>(rng() % 9);
            // The glyph has between 6w + 1 and 7w pixels, so its data always reaches the last row
            // but may stop partway along it. For w = 4 that is 25 to 28 pixels.
            int pixels = w * kHeight - static_cast<int>(rng() % w); // some end before the last row
            glyphs[code] = glyph(static_cast<uint8_t>(w), random_tokens(rng, pixels));
        }
        auto font =
            plain_font({.format = FONT_FMT_COMPRESSED, .max_width = 9, .height = kHeight, .baseline = 5}, glyphs);

        for (int round = 0; round < 15; round++) {
            std::string text;
            for (int n = 1 + static_cast<int>(rng() % 8); n > 0; n--) {
                // About one character in ten is 0xC8, which the font lacks, so the fallback glyph
                // also passes through clipping. The others cover 32 to 126.
                text += rng() % 10 == 0 ? '\xC8' : static_cast<char>(32 + rng() % 95);
            }
            // Eight cells of at most 9 pixels need 72, so x goes up to 247 and the text ends by
            // column 319. The unclipped copy therefore fits on the display and is a valid
            // reference.
            const int x = static_cast<int>(rng() % (320 - 9 * 8));
            const int y = static_cast<int>(rng() % (240 - kHeight));
            // Picks a region edge from 10 before v to a little past v + span, then holds it within
            // the display. Edges chosen over the whole screen would seldom cut through the text.
            auto near = [&](int v, int span, int limit) {
                return std::clamp(v - 10 + static_cast<int>(rng() % (span + 20)), 0, limit - 1);
            };
            // Declarators are evaluated from left to right, so the order in which these calls draw
            // from rng is fixed and the seed gives the same regions with every compiler.
            int cx1 = near(x, 60, 320), cx2 = near(x, 60, 320), cy1 = near(y, kHeight, 240),
                cy2 = near(y, kHeight, 240);
            // The edges come in no particular order and are sorted into a valid rectangle. Equal
            // values are kept and give a region one column wide or one row high.
            const tRectangle clip = {static_cast<int16_t>(std::min(cx1, cx2)), static_cast<int16_t>(std::min(cy1, cy2)),
                                     static_cast<int16_t>(std::max(cx1, cx2)),
                                     static_cast<int16_t>(std::max(cy1, cy2))};
            const uint32_t opaque = rng() % 2;

            RecordingDisplay clipped(RecordingDisplay::Blank{kUntouched});
            clipped.allow_reversed_runs(true); // a glyph piece clipped away whole
            tContext context = text_context(clipped, font->font(), clip);
            GrStringDraw(&context, text.c_str(), -1, x, y, opaque);

            // The cells the renderer reaches.
            int reached = 0;
            // Counts the cells that start before the region's last column, including those to its
            // left, which still move the position on. With x = 10, cells 5 wide and sXMax = 20,
            // the starts 10 and 15 count but 20 does not, so reached is 2.
            for (int start = x; reached < static_cast<int>(text.size()) && start < clip.sXMax; reached++) {
                start += GrStringWidthGet(&context, &text[reached], 1);
            }
            RecordingDisplay whole(RecordingDisplay::Blank{kUntouched});
            tContext whole_context = text_context(whole, font->font());
            // Passing reached as the length stops the reference at the same character, so the two
            // pictures can differ only through clipping.
            GrStringDraw(&whole_context, text.c_str(), reached, x, y, opaque);

            SCOPED_TRACE("font " + std::to_string(font_round) + " round " + std::to_string(round));
            for (int py = 0; py < 240; py++) {
                for (int px = 0; px < 320; px++) {
                    bool inside = px >= clip.sXMin && px <= clip.sXMax && py >= clip.sYMin && py <= clip.sYMax;
                    ASSERT_EQ(clipped.pixel(px, py), inside ? whole.pixel(px, py) : kUntouched)
                        << "at (" << px << "," << py << ")";
                }
            }
            for (const auto &call : clipped.calls()) {
                ASSERT_TRUE(call.op == Op::pixel || call.op == Op::line_h);
                // Reversed runs are left out because they cover no pixels and lie beyond the
                // region's edge by nature.
                if (call.x1 <= call.x2) {
                    ASSERT_TRUE(call.x1 >= clip.sXMin && call.x2 <= clip.sXMax && call.y1 >= clip.sYMin &&
                                call.y1 <= clip.sYMax)
                        << "driver call outside the clip region";
                }
            }
            ASSERT_TRUE(clipped.errors().empty());
        }
    }
}

//---------------------------------------------------------------------------------------------
// Measuring and missing characters
//---------------------------------------------------------------------------------------------

TEST(TextMeasuring, WidthIsTheSumOfTheGlyphsMeasured)
{
    auto font = plain_font({}, block_glyphs(width_by_code, 1));
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    tContext context = text_context(fb, font->font());

    struct Case {
        const char *text;
        int32_t length;
        int32_t width;
    };
    // By width_by_code "ABC" is 4 + 5 + 6 = 15, and the ten letters add up to 50. A length of -1
    // means up to the zero byte, while a length of 0 measures nothing.
    const Case cases[] = {
        {"", -1, 0},
        {"\xC8", -1, 3},                  // outside the font: measured as "."
        {"\x01\x1F\x7F\x80\xFF", -1, 15}, // every byte outside 32..126 is a "."
        {"ABCDEFGHIJ", 3, 15},
        {"ABCDEFGHIJ", -1, 50},
        {"ABCDEFGHIJ", 0, 0},
        {"AB\0CD", 5, 9}, // the zero byte ends the string whatever the length
        {"A B.", -1, 4 + 4 + 5 + 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GrStringWidthGet(&context, c.text, c.length), c.width) << '"' << c.text << "\" length " << c.length;
    }
}

TEST(TextMeasuring, MissingCharactersFallBackToDotThenSpaceThenTheMaximumWidth)
{
    GlyphSet glyphs = block_glyphs(width_by_code, 2);
    struct Case {
        const char *name;
        uint8_t first, last; // the font's range; "a" (97) lies outside all of them
        int32_t advance;     // of "a"
        uint32_t drawn_as;   // the glyph drawn for it, 0 for none
    };
    // '.' is 46 and the space is 32. The range 32 to 90 has both, 32 to 45 stops just before the
    // dot, and 47 to 90 starts just after it and has neither.
    const Case cases[] = {
        {"drawn as a dot", 32, 90, 3, '.'},
        {"no dot: drawn as a space", 32, 45, 4, ' '},
        {"neither: blank, advancing by the maximum width", 47, 90, 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlyphSet range;
        for (uint32_t code = c.first; code <= c.last; code++) {
            // Only the glyphs of the range go into the font, so the fallback cannot find one that
            // the header says is absent.
            range[code] = glyphs[code];
        }
        auto font = ex_font({}, c.first, c.last, range);

        RecordingDisplay fb(RecordingDisplay::Blank{kUntouched}), expected(RecordingDisplay::Blank{kUntouched});
        tContext context = text_context(fb, font->font());
        tContext expected_context = text_context(expected, font->font());
        EXPECT_EQ(GrStringWidthGet(&context, "a", -1), c.advance);

        // Two characters are drawn so that the second one's position also proves the advance, not
        // only the glyph chosen.
        GrStringDraw(&context, "aa", -1, 10, 10, true);
        // When drawn_as is 0 this is an empty string, so the expected display stays blank: a
        // character with no substitute must not even paint its background.
        const char substitute[2] = {static_cast<char>(c.drawn_as), 0};
        GrStringDraw(&expected_context, substitute, -1, 10, 10, true);
        GrStringDraw(&expected_context, substitute, -1, 10 + c.advance, 10, true);
        EXPECT_EQ(raster(fb, 0, 0, 60, 20), raster(expected, 0, 0, 60, 20));
    }
}

//---------------------------------------------------------------------------------------------
// Font layouts and code point maps
//---------------------------------------------------------------------------------------------

struct LayoutCase {
    const char *name;
    // Each case owns its font, and the tFont pointer taken from it is used only while the case is
    // alive. The unique_ptr also makes the struct movable but not copyable.
    std::unique_ptr<FixtureFont> font;
    uint8_t format; // as GrFontInfoGet reports it
    uint16_t codepage;
    std::vector<std::pair<uint32_t, bool>> lookups; // code point, whether the font has a glyph
};

TEST(FontLayouts, EveryLayoutFindsItsGlyphsAndReportsItsHeader)
{
    GlyphSet ascii = block_glyphs(width_by_code, 2);
    // Holds every ASCII glyph unchanged plus the extra ones, so the checks below can look up the
    // expected bytes here for all four layouts.
    GlyphSet wide = ascii;
    for (uint32_t code = 0x400; code <= 0x410; code++) {
        if (code != 0x405) {
            // Widths run from 16 for 0x400 to 32 for 0x410, so a lookup that lands on a
            // neighbouring glyph returns the wrong width. 0x405 is left out to make a hole inside
            // the block.
            wide[code] = glyph(static_cast<uint8_t>(code - 0x3F0), {0x11});
        }
    }
    // Three different values, so a header reader that mixes up two fields is noticed.
    const FontHeader header = {FONT_FMT_COMPRESSED, 11, 13, 10};

    // Filled with push_back, which moves each case in; an initialiser list would have to copy the
    // unique_ptr and would not compile.
    std::vector<LayoutCase> cases;
    cases.push_back({"plain",
                     plain_font(header, ascii),
                     FONT_FMT_COMPRESSED,
                     CODEPAGE_ISO8859_1,
                     {{31, false}, {32, true}, {'A', true}, {126, true}, {127, false}, {200, false}}});
    // A range narrower than ASCII at both ends. It puts 39 and 91 just outside, and it makes the
    // space a missing glyph.
    GlyphSet ex_range;
    for (uint32_t code = 40; code <= 90; code++) {
        ex_range[code] = ascii[code];
    }
    cases.push_back({"extended",
                     ex_font(header, 40, 90, ex_range),
                     FONT_FMT_COMPRESSED | FONT_FMT_EX,
                     CODEPAGE_ISO8859_1,
                     {{39, false}, {40, true}, {90, true}, {91, false}, {32, false}}});
    // The lookups test both ends of each block, the gap between the blocks, the hole at 0x405 and
    // the largest 32-bit code point, which must not wrap round into a block.
    cases.push_back({"wide",
                     wide_font(header, CODEPAGE_UNICODE, wide, {0x405}),
                     FONT_FMT_COMPRESSED | FONT_FMT_WIDE,
                     CODEPAGE_UNICODE,
                     {{32, true},
                      {126, true},
                      {127, false},
                      {0x3FF, false},
                      {0x400, true},
                      {0x405, false},
                      {0x410, true},
                      {0x411, false},
                      {0xFFFFFFFF, false}}});
    cases.push_back({"wrapped",
                     wrapped_font(header, 5, wide),
                     FONT_FMT_COMPRESSED,
                     5,
                     {{'A', true}, {0x404, true}, {0x405, false}, {300, false}}});

    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const tFont *font = c.font->font();
        uint8_t format = 0, max_width = 0, height = 0, baseline = 0;
        GrFontInfoGet(font, &format, &max_width, &height, &baseline);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(max_width, header.max_width);
        EXPECT_EQ(height, header.height);
        EXPECT_EQ(baseline, header.baseline);
        EXPECT_EQ(GrFontHeightGet(font), header.height);
        EXPECT_EQ(GrFontBaselineGet(font), header.baseline);
        EXPECT_EQ(GrFontCodepageGet(font), c.codepage);

        for (const auto &[code, present] : c.lookups) {
            // No glyph here is 0xEE wide, so a lookup that returns data but forgets to store the
            // width fails the comparison below.
            uint8_t width = 0xEE;
            const uint8_t *data = GrFontGlyphDataGet(font, code, &width);
            if (!present) {
                EXPECT_EQ(data, nullptr) << "code point " << code;
                continue;
            }
            ASSERT_NE(data, nullptr) << "code point " << code;
            const std::vector<uint8_t> &bytes = wide.at(code);
            // The first byte of a glyph is its total size, so this copies exactly one glyph and
            // compares its size, width and tokens together.
            EXPECT_EQ(std::vector<uint8_t>(data, data + data[0]), bytes) << "code point " << code;
            EXPECT_EQ(width, bytes[1]) << "code point " << code;
        }
    }
}

TEST(FontLayouts, GlyphsOfEveryLayoutDrawAlike)
{
    GlyphSet ascii = block_glyphs(width_by_code, 3);
    // Mixes short tokens with a long run: 6, 6 and 8 pixels, which is three full rows of 6 and two
    // pixels more.
    ascii['A'] = glyph(6, {0x15, 0x33, 0x00, 0x81});
    auto plain = plain_font({}, ascii);
    // The wide and wrapped fonts are given the same codepage as the plain one, so the context
    // picks the same code point map and only the glyph lookup differs.
    std::unique_ptr<FixtureFont> others[] = {ex_font({}, 32, 126, ascii), wide_font({}, CODEPAGE_ISO8859_1, ascii),
                                             wrapped_font({}, CODEPAGE_ISO8859_1, ascii)};

    RecordingDisplay reference(RecordingDisplay::Blank{kUntouched});
    tContext reference_context = text_context(reference, plain->font());
    // The string repeats a letter and includes the dot and the space, so a wrong advance in any
    // layout shifts what follows it.
    GrStringDraw(&reference_context, "A.B A", -1, 5, 5, true);
    for (const auto &other : others) {
        RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
        tContext context = text_context(fb, other->font());
        GrStringDraw(&context, "A.B A", -1, 5, 5, true);
        EXPECT_EQ(raster(fb, 0, 0, 60, 20), raster(reference, 0, 0, 60, 20));
    }
}

TEST(CodePointMaps, TheFirstEntryMatchingBothCodepagesIsChosen)
{
    GlyphSet ascii = block_glyphs(width_four, 1);
    auto plain = plain_font({}, ascii);
    auto unicode = wide_font({}, CODEPAGE_UNICODE, ascii);
    auto other = wide_font({}, 5, ascii);
    auto wrapped = wrapped_font({}, CODEPAGE_ISO8859_1, ascii);

    struct Case {
        const char *name;
        const tFont *font;
        uint16_t context_codepage;
        bool table;
        // Both values are needed: index 0 is the result for a Unicode font and also the fallback
        // after a failure, and only the return value, 0 or -1, tells them apart.
        int32_t result;
        uint8_t index;
    };
    // A null font returns -1 and keeps the old index 7, whereas a font without a matching entry
    // returns -1 and resets the index to 0.
    const Case cases[] = {
        {"no font: selection left alone", nullptr, CODEPAGE_ISO8859_1, true, -1, 7},
        {"ISO 8859-1 font", plain->font(), CODEPAGE_ISO8859_1, true, 1, 1},
        {"Unicode strings have no map to an ISO 8859-1 font", plain->font(), CODEPAGE_UNICODE, true, -1, 0},
        {"Unicode font", unicode->font(), CODEPAGE_ISO8859_1, true, 0, 0},
        {"wrapped font asked for its codepage", wrapped->font(), CODEPAGE_ISO8859_1, true, 1, 1},
        {"no entry for the font's codepage", other->font(), CODEPAGE_ISO8859_1, true, -1, 0},
        {"no table at all", plain->font(), CODEPAGE_ISO8859_1, false, -1, 0},
    };
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tContext context = text_context(fb, nullptr);
        context.usCodepage = c.context_codepage;
        if (!c.table) {
            // The pointer and the count are cleared together, so the table is consistently empty.
            context.pCodePointMapTable = nullptr;
            context.ucNumCodePointMaps = 0;
        }
        // Assigned directly, not through GrContextFontSet, so that UpdateContextCharMapping is
        // tested on its own first.
        context.pFont = c.font;
        // 7 is not the index of an entry expected here, so it shows whether the call wrote the
        // field.
        context.ucCodePointMap = 7;
        EXPECT_EQ(UpdateContextCharMapping(&context), c.result);
        EXPECT_EQ(context.ucCodePointMap, c.index);

        context.ucCodePointMap = 7;
        // The same starting point through the public setter must end with the same index, which
        // shows that setting a font also updates the map.
        GrContextFontSet(&context, c.font);
        EXPECT_EQ(context.pFont, c.font);
        EXPECT_EQ(context.ucCodePointMap, c.index);
    }
}

uint32_t map_shifted(const char *text, uint32_t, uint32_t *skip)
{
    *skip = 2;
    // The zero byte must map to 0, or the end of the string would turn into character 1 and
    // reading would run past it.
    return text[0] ? static_cast<uint8_t>(text[0]) + 1 : 0;
}

// A decoy for entry 0: if the selected index were ignored, 'Z' would come back instead of the
// shifted letter.
uint32_t map_fixed(const char *, uint32_t, uint32_t *skip)
{
    *skip = 1;
    return 'Z';
}

TEST(CodePointMaps, CharactersAreReadThroughTheSelectedEntry)
{
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    tContext context = text_context(fb, nullptr);
    uint32_t skip = 99;

    // With a count of 0 the result is 0 even though the pointer leads to a readable 'A'.
    EXPECT_EQ(GrStringNextCharGet(&context, "A", 0, &skip), 0u) << "nothing to read";

    // 0xC8 is negative where char is signed; without a conversion to unsigned it would become a
    // huge code point instead of 200.
    EXPECT_EQ(GrStringNextCharGet(&context, "\xC8", 1, &skip), 200u) << "bytes are unsigned";
    EXPECT_EQ(skip, 1u);
    EXPECT_EQ(GrMapISO8859_1_Unicode("\xFF", 0, &skip), 255u) << "the map ignores the count";
    EXPECT_EQ(skip, 1u);

    // The codepage fields are zero because nothing is matched here; the test selects the entry by
    // setting the index itself.
    const tCodePointMap maps[2] = {{0, 0, map_fixed}, {0, 0, map_shifted}};
    context.pCodePointMapTable = maps;
    context.ucCodePointMap = 1;
    EXPECT_EQ(GrStringNextCharGet(&context, "AB", 2, &skip), static_cast<uint32_t>('B'));
    EXPECT_EQ(skip, 2u);

    // A string measured through that map: "AB" counts as one "B" and "CD" as one "D".
    auto font = plain_font({}, block_glyphs(width_by_code, 1));
    // Stored directly, since GrContextFontSet would choose a map again and overwrite the index set
    // above.
    context.pFont = font->font();
    // The map consumes two bytes at a time, so the widths are 5 for 'B' and 7 for 'D', 12 in all.
    EXPECT_EQ(GrStringWidthGet(&context, "ABCD", -1), width_by_code('B') + width_by_code('D'));

    // The index still says 1, so the missing table has to be noticed before the index is used.
    context.pCodePointMapTable = nullptr;
    EXPECT_EQ(GrStringNextCharGet(&context, "\xE9", 5, &skip), 0xE9u) << "without a table, one byte";
    EXPECT_EQ(skip, 1u);
}

struct RendererCall {
    const tContext *context;
    // A copy of the text up to its zero byte, whatever length was passed, so the two can be
    // checked separately.
    std::string text;
    int32_t length, x, y;
    uint32_t opaque;
};
// The renderer is a plain function pointer and cannot carry state, so the arguments are handed to
// the test through this global.
RendererCall g_last_renderer_call;

void recording_renderer(const tContext *context, const char *text, int32_t length, int32_t x, int32_t y,
                        uint32_t opaque)
{
    g_last_renderer_call = {context, text, length, x, y, opaque};
}

TEST(TextDrawing, StringsGoThroughTheContextsRenderer)
{
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    tContext context = text_context(fb, nullptr);
    context.pfnStringRenderer = recording_renderer;
    // The arguments all differ, so a swap would show. The negative x and the 0x100 flag must
    // arrive unchanged, neither clipped nor reduced to 1.
    GrStringDraw(&context, "Freeze", 3, -4, 17, 0x100);
    EXPECT_EQ(g_last_renderer_call.context, &context);
    // The whole word arrives although the length is 3: cutting the text short is the renderer's
    // job, not that of GrStringDraw.
    EXPECT_EQ(g_last_renderer_call.text, "Freeze");
    EXPECT_EQ(g_last_renderer_call.length, 3);
    EXPECT_EQ(g_last_renderer_call.x, -4);
    EXPECT_EQ(g_last_renderer_call.y, 17);
    EXPECT_EQ(g_last_renderer_call.opaque, 0x100u);
    EXPECT_TRUE(fb.calls().empty());
}

} // namespace

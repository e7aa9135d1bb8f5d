// The four built-in fonts: their headers, their glyphs as the renderer decodes them, how they
// measure, and a reference picture of each so that a change in their look is seen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/png_image.h"
#include "tests/support/recording_display.h"

namespace {

using test_support::RecordingDisplay;

// Checks four fonts against one table of expected metrics, first through the header and glyph
// lookups, then by drawing on a recording display and reading the pixels back. Most tests build
// their context with font_context, which draws white on black, so this green can only mean that a
// pixel was not drawn. The glyph tests compare cells and measured widths with what
// GrFontGlyphDataGet reports, and the last test compares a whole page of text with a stored
// picture.
constexpr uint16_t kUntouched = 0x07E0;

struct BuiltinFont {
    const char *name;
    const tFont *font;
    // The first three are compared with the font header; space is the width in pixels of the blank
    // character's glyph.
    uint8_t max_width, height, baseline, space;
    int narrowest, widest; // plausible glyph widths for the face at its size
};

const BuiltinFont kFonts[] = {
    {"cmss18", &g_sFontCmss18, 16, 20, 15, 7, 2, 18},
    {"cmss18b", &g_sFontCmss18b, 18, 18, 14, 7, 3, 20},
    {"cm16", &g_sFontCm16, 14, 17, 13, 6, 2, 16},
    {"cmss16", &g_sFontCmss16, 14, 17, 13, 6, 2, 16},
};

tContext font_context(const RecordingDisplay &fb, const tFont *font)
{
    tContext context;
    // Initialisation comes first, since the setters after it replace values in an initialised
    // context. The context is used only while fb is alive.
    GrContextInit(&context, fb.display());
    GrContextForegroundSet(&context, 0xFFFFFF);
    GrContextBackgroundSet(&context, 0x000000);
    GrContextFontSet(&context, font);
    return context;
}

TEST(BuiltinFonts, HeadersAreAsSpecifiedAndGlyphsLieBackToBack)
{
    for (const BuiltinFont &f : kFonts) {
        SCOPED_TRACE(f.name);
        uint8_t format, max_width, height, baseline;
        GrFontInfoGet(f.font, &format, &max_width, &height, &baseline);
        EXPECT_EQ(format, FONT_FMT_COMPRESSED);
        EXPECT_EQ(max_width, f.max_width);
        EXPECT_EQ(height, f.height);
        EXPECT_EQ(baseline, f.baseline);
        EXPECT_EQ(GrFontCodepageGet(f.font), CODEPAGE_ISO8859_1);

        EXPECT_EQ(f.font->pusOffset[0], 0);
        // Entry i belongs to code point 32 + i, and the first byte of a glyph is its size in
        // bytes. A 10-byte glyph at offset 0 must therefore be followed by one at offset 10, with
        // no gap or overlap.
        for (int i = 1; i < 95; i++) {
            const uint8_t *previous = f.font->pucData + f.font->pusOffset[i - 1];
            EXPECT_EQ(f.font->pusOffset[i], f.font->pusOffset[i - 1] + previous[0]) << "code point " << 32 + i;
        }
        EXPECT_EQ(f.font->pusOffset[95], 0) << "code point 127 is never looked up";

        uint8_t width = 0;
        ASSERT_NE(GrFontGlyphDataGet(f.font, ' ', &width), nullptr);
        EXPECT_EQ(width, f.space);
    }
}

TEST(BuiltinFonts, EveryGlyphDrawsWithinItsCell)
{
    for (const BuiltinFont &f : kFonts) {
        int widest = 0;
        for (uint32_t code = 32; code <= 126; code++) {
            SCOPED_TRACE(std::string(f.name) + " code point " + std::to_string(code));
            uint8_t width = 0;
            ASSERT_NE(GrFontGlyphDataGet(f.font, code, &width), nullptr);
            EXPECT_GE(width, f.narrowest);
            EXPECT_LE(width, f.widest);
            widest = std::max<int>(widest, width);

            // A fresh display for each glyph, so a stray pixel is blamed on the code point that
            // drew it.
            RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
            tContext context = font_context(fb, f.font);
            const char text[2] = {static_cast<char>(code), 0};
            // The cell is kept away from the top and left edges, so ink spilling to the left or
            // above still lands on the display and is counted.
            const int x = 40, y = 30;
            GrStringDraw(&context, text, -1, x, y, true);

            int ink = 0, outside = 0, last_row = -1;
            for (int py = 0; py < RecordingDisplay::kHeight; py++) {
                for (int px = 0; px < RecordingDisplay::kWidth; px++) {
                    const uint16_t p = fb.pixel(px, py);
                    if (p == kUntouched) {
                        continue;
                    }
                    // The cell is half open: at x = 40 a glyph 7 wide owns columns 40 to 46.
                    const bool in_cell = px >= x && px < x + width && py >= y && py < y + f.height;
                    outside += !in_cell;
                    // Only white counts as ink. The opaque black background also marks a pixel as
                    // touched, so it takes part in the bounds check but not here.
                    ink += p == 0xFFFF;
                    last_row = std::max(last_row, py - y);
                }
            }
            EXPECT_EQ(outside, 0) << "pixels outside the cell";
            EXPECT_LT(last_row, f.height);
            // The space is the one printable character allowed to have no ink.
            if (code != ' ') {
                EXPECT_GT(ink, 0) << "a glyph without ink";
            }
            EXPECT_TRUE(fb.errors().empty());
        }
        // The header's max_width is not an upper bound on glyph width, so it must not be used to
        // size a buffer or a cell.
        EXPECT_GT(widest, f.max_width) << f.name << ": the widest glyphs are wider than the nominal maximum";
    }
}

TEST(BuiltinFonts, StringsMeasureAsTheSumOfTheirGlyphsAndStrangeBytesAsDots)
{
    std::string printable;
    // The loop ends when c becomes 127, which still fits a signed char.
    for (char c = 32; c <= 126; c++) {
        printable += c;
    }
    for (const BuiltinFont &f : kFonts) {
        SCOPED_TRACE(f.name);
        RecordingDisplay fb(RecordingDisplay::Blank{0});
        tContext context = font_context(fb, f.font);
        int32_t sum = 0;
        for (char c : printable) {
            uint8_t width;
            GrFontGlyphDataGet(f.font, static_cast<uint8_t>(c), &width);
            sum += width;
        }
        EXPECT_EQ(GrStringWidthGet(&context, printable.c_str(), -1), sum);
        EXPECT_EQ(GrStringWidthGet(&context, "", -1), 0);

        uint8_t dot;
        GrFontGlyphDataGet(f.font, '.', &dot);
        // Values on both sides of the range 32 to 126, including its neighbours 31 and 127 and
        // both ends of the upper half.
        for (int byte : {1, 9, 31, 127, 128, 160, 200, 255}) {
            const char strange[2] = {static_cast<char>(byte), 0};
            EXPECT_EQ(GrStringWidthGet(&context, strange, -1), dot) << "byte " << byte;

            // Equal widths alone would not show which glyph was drawn, so the two pictures are
            // compared pixel by pixel.
            RecordingDisplay drawn(RecordingDisplay::Blank{kUntouched}), expected(RecordingDisplay::Blank{kUntouched});
            tContext drawn_context = font_context(drawn, f.font), expected_context = font_context(expected, f.font);
            GrStringDraw(&drawn_context, strange, -1, 5, 5, true);
            GrStringDraw(&expected_context, ".", -1, 5, 5, true);
            EXPECT_EQ(drawn.pixels(), expected.pixels()) << "byte " << byte << " is not drawn as a dot";
        }
    }
}

TEST(BuiltinFonts, TheirCodePointMapIsTheIso8859Entry)
{
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    for (const BuiltinFont &f : kFonts) {
        SCOPED_TRACE(f.name);
        tContext context;
        GrContextInit(&context, fb.display());
        GrContextFontSet(&context, f.font);
        EXPECT_EQ(context.ucCodePointMap, 1);
        EXPECT_EQ(UpdateContextCharMapping(&context), 1);

        // Written straight into the context, so the earlier map choice stays until the next call
        // looks for a new one, finds none and falls back to index 0.
        context.usCodepage = CODEPAGE_UNICODE;
        EXPECT_EQ(UpdateContextCharMapping(&context), -1);
        EXPECT_EQ(context.ucCodePointMap, 0);
    }
}

TEST(BuiltinFonts, LookAsTheirReferencePictures)
{
    const std::vector<std::string> lines = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ",         "abcdefghijklmnopqrstuvwxyz",
                                            "0123456789 !\"#$%&'()*+,-./:;<=>?@", "[\\]^_`{|}~ Freeze Unfreeze",
                                            "Scale Zoom Save Controls Hide",      "Brightness Saturation Contrast",
                                            "No SDCard found. Writing image..."};
    for (const BuiltinFont &f : kFonts) {
        RecordingDisplay fb(RecordingDisplay::Blank{RecordingDisplay::native(0x000000)});
        tContext context = font_context(fb, f.font);
        int y = 2;
        for (const std::string &line : lines) {
            // Transparent text on a black display: the background colour of the context plays no
            // part in the picture.
            GrStringDraw(&context, line.c_str(), -1, 2, y, false);
            y += f.height;
        }
        const std::string reference = std::string("tests/firmware/graphics/text/reference/") + f.name + ".png";
        // The rectangle is inclusive. With a height of 20, seven lines end at row 141 and y is
        // 142, so the picture runs to row 143 and keeps two blank rows below the text, as above
        // it.
        EXPECT_TRUE(test_support::matches_reference(
            test_support::picture_of(fb, {0, 0, 319, static_cast<int16_t>(y + 1)}), reference));
    }
}

} // namespace

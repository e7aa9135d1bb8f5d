// The recording display must itself catch what breaks the driver contract, or the graphics
// tests that rely on it prove nothing.

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/recording_display.h"

namespace {

using test_support::RecordingDisplay;

// Each row of the table makes one bad driver call against a clipped recording display, and the
// parameterised test expects exactly one error, one recorded call and no pixels for it. The
// lambdas go through the tDisplay function pointers, not through the recorder's own methods. The
// two plain tests cover what must be accepted: reversed runs once they are switched on, and
// palettised runs decoded from a start index. Each test builds its own display, so errors and
// calls do not carry over between cases.
struct BadCall {
    const char *what;
    std::function<void(const tDisplay *)> call;
};

// GoogleTest prints a failing parameter through this operator, so the report names the breach;
// without it the struct would appear as raw bytes.
std::ostream &operator<<(std::ostream &out, const BadCall &c) { return out << c.what; }

class RecordingDisplayContract : public ::testing::TestWithParam<BadCall> {};

TEST_P(RecordingDisplayContract, RecordsTheBreachAndDrawsNothing)
{
    RecordingDisplay d(320, 240);
    // The clip lies well inside the 320 by 240 display, so x = 9 is on the display yet outside the
    // clip, while x = 320 is outside both.
    d.set_clip(10, 10, 100, 100);
    GetParam().call(d.display());
    EXPECT_EQ(d.errors().size(), 1u);
    EXPECT_EQ(d.calls().size(), 1u);
    EXPECT_EQ(d.pixels_written(), 0u);
}

const uint8_t kData[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Sixteen entries of three bytes. An 8-bit pixel of 0xFF is index 255, far beyond them, so the
// clipped 8-bit run must be refused before the palette is read.
const uint8_t kPalette[48] = {};
tRectangle g_reversed = {50, 50, 40, 60};
tRectangle g_outside = {5, 50, 40, 60};

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingDisplayContract,
    ::testing::Values(
        BadCall{"pixel outside the clip", [](const tDisplay *p) { p->pfnPixelDraw(p->pvDisplayData, 9, 50, 1); }},
        BadCall{"pixel off the display", [](const tDisplay *p) { p->pfnPixelDraw(p->pvDisplayData, 320, 50, 1); }},
        BadCall{"reversed line", [](const tDisplay *p) { p->pfnLineDrawH(p->pvDisplayData, 60, 50, 50, 1); }},
        BadCall{"reversed column", [](const tDisplay *p) { p->pfnLineDrawV(p->pvDisplayData, 50, 60, 50, 1); }},
        BadCall{"line past the clip", [](const tDisplay *p) { p->pfnLineDrawH(p->pvDisplayData, 50, 101, 50, 1); }},
        BadCall{"column past the clip", [](const tDisplay *p) { p->pfnLineDrawV(p->pvDisplayData, 50, 9, 50, 1); }},
        BadCall{"reversed fill", [](const tDisplay *p) { p->pfnRectFill(p->pvDisplayData, &g_reversed, 1); }},
        BadCall{"fill past the clip", [](const tDisplay *p) { p->pfnRectFill(p->pvDisplayData, &g_outside, 1); }},
        BadCall{"run past the clip",
                [](const tDisplay *p) { p->pfnPixelDrawMultiple(p->pvDisplayData, 95, 50, 0, 8, 8, kData, kPalette); }},
        BadCall{"bad depth",
                [](const tDisplay *p) { p->pfnPixelDrawMultiple(p->pvDisplayData, 50, 50, 0, 2, 2, kData, kPalette); }},
        BadCall{"start index beyond a 4-bit byte",
                [](const tDisplay *p) { p->pfnPixelDrawMultiple(p->pvDisplayData, 50, 50, 2, 2, 4, kData, kPalette); }},
        BadCall{"empty run", [](const tDisplay *p) {
                    p->pfnPixelDrawMultiple(p->pvDisplayData, 50, 50, 0, 0, 8, kData, kPalette);
                }}));

TEST(RecordingDisplay, AcceptsAReversedRunOnlyWhenAllowedAndDrawsNothingForIt)
{
    RecordingDisplay d;
    d.set_clip(10, 10, 100, 100);
    d.allow_reversed_runs(true);
    const tDisplay *p = d.display();
    p->pfnLineDrawH(p->pvDisplayData, 120, 100, 50, 1); // a piece wholly right of the clip
    p->pfnLineDrawH(p->pvDisplayData, 10, 3, 50, 1);    // and one wholly left of it
    EXPECT_TRUE(d.errors().empty()) << d.errors().front();
    // Stops the test if a call is missing, because the next line indexes both.
    ASSERT_EQ(d.calls().size(), 2u);
    EXPECT_TRUE(d.calls()[0].empty && d.calls()[1].empty);
    EXPECT_EQ(d.pixels_written(), 0u);

    p->pfnLineDrawH(p->pvDisplayData, 120, 100, 5, 1); // but its row must still be in the clip
    EXPECT_EQ(d.errors().size(), 1u);
}

TEST(RecordingDisplay, DecodesPalettisedRunsFromTheirStartIndex)
{
    RecordingDisplay d;
    // 4 bits per pixel, starting at the low nibble of the first byte: indices 2, 3, 4.
    const uint8_t data[2] = {0x12, 0x34};
    // Three bytes per entry: index 2 reads bytes 6 to 8 (FF 00 00), index 3 bytes 9 to 11 and
    // index 4 bytes 12 to 14.
    const uint8_t palette[5 * 3] = {0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
    d.display()->pfnPixelDrawMultiple(d.display()->pvDisplayData, 7, 3, 1, 3, 4, data, palette);
    // 1 bit per pixel from bit 6: 0, 1 in the two native colours given.
    const uint8_t bits[1] = {0x20};
    // At 1 bit per pixel the palette is two 32-bit native colours, not byte triples, so the values
    // must come back unconverted.
    const uint32_t pair[2] = {0x1111, 0x2222};
    d.display()->pfnPixelDrawMultiple(d.display()->pvDisplayData, 0, 0, 1, 2, 1, bits,
                                      reinterpret_cast<const uint8_t *>(pair));

    ASSERT_TRUE(d.errors().empty()) << d.errors().front();
    EXPECT_EQ(d.pixel(7, 3), RecordingDisplay::native(0x0000FF)); // blue, green, red bytes
    EXPECT_EQ(d.pixel(8, 3), RecordingDisplay::native(0x00FF00));
    EXPECT_EQ(d.pixel(9, 3), RecordingDisplay::native(0xFF0000));
    EXPECT_EQ(d.pixel(0, 0), 0x1111u);
    EXPECT_EQ(d.pixel(1, 0), 0x2222u);
    EXPECT_EQ(d.pixels_written(), 5u);
}

} // namespace

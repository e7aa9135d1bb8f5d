// The display driver on the FPGA and panel models: the panel's programming, the cleared frame
// buffer, the hand-over, the drawing operations at the FPGA's cursor, and the colours.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/camera_fpga.h"
#include "drivers/kitronix320x240x16_fpga.h"
#include "platform/hwreg.h"
#include "tests/support/video_board/video_board.h"

namespace {

using video_test::VideoBoard;

// Colours go from 8-8-8 to 5-6-5 by dropping low bits, without rounding. For 0xFF123456, red 0x12
// >> 3 is 2, green 0x34 >> 2 is 13 and blue 0x56 >> 3 is 10, together 0x1000 + 0x01A0 + 0x000A =
// 0x11AA. 0x00070307 has bits only in the part dropped and becomes black.
TEST(DisplayDriver, TranslatesColoursByKeepingTheTopBitsOfEachComponent)
{
    struct Case {
        uint32_t rgb;
        uint32_t pixel;
    };
    const Case cases[] = {
        {0x00FF00FF, 0xF81F}, {0x00808080, 0x8410}, {0x00FFFFFF, 0xFFFF}, {0x00070307, 0x0000},
        {0x00F80000, 0xF800}, {0x0000FC00, 0x07E0}, {0x000000F8, 0x001F}, {0xFF123456, 0x11AA}, // top byte ignored
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Kitronix320x240x16_FPGAColorMap(c.rgb), c.pixel) << std::hex << c.rgb;
        EXPECT_EQ(Kitronix320x240x16_FPGAColorTranslate(&g_sDispData, c.rgb), c.pixel) << std::hex << c.rgb;
    }
}

// The panel controller's programming, in order.
const std::pair<uint16_t, uint16_t> kPanelProgramming[29] = {
    {0x10, 0x0001}, {0x1E, 0x00B2}, {0x28, 0x0006}, {0x00, 0x0001}, {0x01, 0x30EF}, {0x02, 0x0600},
    {0x10, 0x0000}, {0x11, 0x6830}, {0x12, 0x0999}, {0x26, 0x3800}, {0x07, 0x0033}, {0x0C, 0x0005},
    {0x30, 0x0000}, {0x31, 0x0303}, {0x32, 0x0407}, {0x33, 0x0301}, {0x34, 0x0301}, {0x35, 0x0403},
    {0x36, 0x0707}, {0x37, 0x0400}, {0x3A, 0x0A00}, {0x3B, 0x1000}, {0x0D, 0x000A}, {0x0E, 0x2E00},
    {0x44, 0xEF00}, {0x45, 0x0000}, {0x46, 0x013F}, {0x4E, 0x0000}, {0x4F, 0x0000},
};

TEST(DisplayDriver, InitialisationProgramsThePanelClearsBothMemoriesAndHandsThePanelOver)
{
    VideoBoard v;
    // The camera has set its bits before (start-up runs its initialisation first).
    const uint16_t camera_bits = FPGA_CTRL_CAPTURE | FPGA_CTRL_KEY | FPGA_CTRL_QVGA;
    // Bits that the display driver does not own. It has to merge its own bits into the register,
    // since a plain store would switch the camera's functions off.
    HWREGH(FPGA_CTRL) = camera_bits;
    ASSERT_TRUE(v.run([] { Kitronix320x240x16_FPGAInit(0); }));
    EXPECT_TRUE(v.clean()) << v.errors(); // the panel's reset, 1 ms and 30 ms rules included

    EXPECT_EQ(v.panel.reset_pulses(), 1u);
    const auto &steps = v.panel.programming();
    ASSERT_EQ(steps.size(), 29u);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].index, kPanelProgramming[i].first) << "step " << i + 1;
        EXPECT_EQ(steps[i].value, kPanelProgramming[i].second) << "step " << i + 1;
    }
    // Steps 7 and 8 of the list: register 0x10 is written with 0, then 30 ms pass before 0x11. The
    // lower bound leaves 10 microseconds of tolerance, the upper one catches a wait that is too
    // long.
    EXPECT_GE(steps[7].at - steps[6].at, sim::microseconds(29990));
    EXPECT_LT(steps[7].at - steps[6].at, sim::milliseconds(31));
    EXPECT_TRUE(v.panel.display_on());

    // Both memories were noise; both are black now.
    EXPECT_EQ(v.panel.memory_writes(), 76800u);
    // 76800 is 320 * 240, one store for each pixel of the screen with no second pass.
    EXPECT_EQ(v.fpga.pixels_stored(), 76800u);
    unsigned lit_fb = 0, lit_panel = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            lit_fb += v.fpga.memory(y * 640 + 2 * x) != 0;
            lit_panel += v.panel.memory(x, y) != 0;
        }
    }
    EXPECT_EQ(lit_fb, 0u);
    EXPECT_EQ(lit_panel, 0u);

    EXPECT_EQ(v.fpga.reg("FPGA_FB_ADDR"), 0u);
    EXPECT_EQ(v.fpga.reg("FPGA_FB_ADDR2"), 0u);
    EXPECT_EQ(v.fpga.reg("FPGA_FB_STRIDE"), 640u);
    EXPECT_EQ(v.fpga.reg("FPGA_FB_STRIDE2"), 640u);
    EXPECT_EQ(v.fpga.reg("FPGA_FB_WIDTH"), 320u);
    EXPECT_EQ(v.fpga.reg("FPGA_CURSOR_X"), 0u);
    EXPECT_EQ(v.fpga.reg("FPGA_CURSOR_Y"), 0u);
    EXPECT_EQ(v.fpga.ctrl(), camera_bits | FPGA_CTRL_LCD) << "VSTEP clear, the camera's bits kept";
    EXPECT_TRUE(v.panel.driven_by_fpga());
    EXPECT_EQ(g_sDispData.ulFrameBuffer, 0u);
}

TEST(DisplayDriver, TheFrameBufferMayLieAnywhereInVideoMemory)
{
    VideoBoard v;
    ASSERT_TRUE(v.run([] { Kitronix320x240x16_FPGAInit(0x80000); }));
    EXPECT_EQ(g_sDispData.ulFrameBuffer, 0x80000u);
    EXPECT_EQ(v.fpga.reg("FPGA_FB_ADDR"), 0x80000u);
    EXPECT_EQ(v.fpga.memory(0x80000 + 239 * 640 + 2 * 319), 0u);
    EXPECT_NE(v.fpga.memory(0x80000 + 240 * 640), 0u) << "nothing beyond the buffer was cleared";
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(DisplayDriver, BacklightSwitchesOnlyItsOwnLine)
{
    VideoBoard v;
    // Writing a 1 to a bit of FPGA_LINE_CLR drives that line low, and FPGA_LINE_SET releases it.
    // Bits written as 0 leave their lines alone, so two drivers can share the registers.
    HWREGH(FPGA_LINE_CLR) = 0x0003; // the touch driver holds both minus contacts low
    Kitronix320x240x16_FPGABacklight(true);
    EXPECT_TRUE(v.panel.backlight());
    EXPECT_EQ(v.fpga.driven_low(), 0x3);
    // Off drives the line low: a write of 0 to FPGA_LINE_SET would leave it released.
    Kitronix320x240x16_FPGABacklight(false);
    EXPECT_FALSE(v.panel.backlight());
    // 0xB is the 0x3 held before plus 0x8, the backlight's own line.
    EXPECT_EQ(v.fpga.driven_low(), 0xB);
    EXPECT_TRUE(v.clean()) << v.errors();
}

// A frame buffer set up as the initialisation leaves it, filled with a background value, so
// that a test sees exactly which pixels an operation wrote.
struct Canvas {
    // No case here draws this value; a pixel drawn in it would count as untouched.
    static constexpr uint16_t kBackground = 0x5555;
    VideoBoard v;

    Canvas()
    {
        // Base 0, 640 bytes and 320 pixels per line go straight to the registers, so that the
        // drawing tests do not depend on the panel's start-up and its waits.
        HWREG(FPGA_FB_ADDR) = 0;
        HWREGH(FPGA_FB_STRIDE) = 640;
        HWREGH(FPGA_FB_WIDTH) = 320;
        for (uint32_t a = 0; a < 153600; a += 2) {
            v.fpga.set_memory(a, kBackground);
        }
    }
    uint16_t at(unsigned x, unsigned y) const { return v.fpga.memory(y * 640 + 2 * x); }
    // The pixels that differ from the background, as (x, y, value).
    std::vector<std::tuple<unsigned, unsigned, uint16_t>> drawn() const
    {
        // Cells come out row by row, left to right within a row, and are compared as a list, so
        // expected cells have to be written in that order.
        std::vector<std::tuple<unsigned, unsigned, uint16_t>> cells;
        for (unsigned y = 0; y < 240; ++y) {
            for (unsigned x = 0; x < 320; ++x) {
                if (at(x, y) != kBackground) {
                    cells.emplace_back(x, y, at(x, y));
                }
            }
        }
        return cells;
    }
};

using Cells = std::vector<std::tuple<unsigned, unsigned, uint16_t>>;

TEST(DisplayDriver, LinesRectanglesAndPixelsLandWhereTheySay)
{
    struct Case {
        const char *what;
        std::function<void()> draw;
        Cells cells;
    };
    // Both corners belong to the rectangle: columns 10 to 12 and rows 20 to 21 make six pixels. In
    // the two empty ones the maximum lies below the minimum, in x or in y, and nothing may be
    // drawn.
    const tRectangle rect = {10, 20, 12, 21};
    const tRectangle empty_width = {12, 5, 10, 6};
    const tRectangle empty_height = {10, 6, 12, 5};
    // Lines include both end points, so 317 to 319 is three pixels. The cases reach the last
    // column, 319, and the last row, 239.
    const Case cases[] = {
        {"pixel", [] { Kitronix320x240x16_FPGAPixelDrawAuto(&g_sDispData, 7, 9, 0x1234); }, {{7, 9, 0x1234}}},
        {"pixel value's low 16 bits",
         [] { Kitronix320x240x16_FPGAPixelDrawAuto(&g_sDispData, 0, 0, 0xABCD1234); },
         {{0, 0, 0x1234}}},
        {"horizontal line",
         [] { Kitronix320x240x16_FPGALineDrawHAuto(&g_sDispData, 317, 319, 3, 0x00FF); },
         {{317, 3, 0x00FF}, {318, 3, 0x00FF}, {319, 3, 0x00FF}}},
        {"horizontal line of one pixel",
         [] { Kitronix320x240x16_FPGALineDrawHAuto(&g_sDispData, 4, 4, 3, 0x00FF); },
         {{4, 3, 0x00FF}}},
        {"horizontal line with its ends reversed",
         [] { Kitronix320x240x16_FPGALineDrawHAuto(&g_sDispData, 9, 8, 3, 0x00FF); },
         {}},
        {"vertical line",
         [] { Kitronix320x240x16_FPGALineDrawVAuto(&g_sDispData, 319, 237, 239, 0x0F0F); },
         {{319, 237, 0x0F0F}, {319, 238, 0x0F0F}, {319, 239, 0x0F0F}}},
        {"rectangle",
         [rect] { Kitronix320x240x16_FPGARectFillAuto(&g_sDispData, &rect, 0x7777); },
         {{10, 20, 0x7777}, {11, 20, 0x7777}, {12, 20, 0x7777}, {10, 21, 0x7777}, {11, 21, 0x7777}, {12, 21, 0x7777}}},
        {"rectangle narrower than nothing",
         [empty_width] { Kitronix320x240x16_FPGARectFillAuto(&g_sDispData, &empty_width, 1); },
         {}},
        {"rectangle lower than nothing",
         [empty_height] { Kitronix320x240x16_FPGARectFillAuto(&g_sDispData, &empty_height, 1); },
         {}},
        {"flush", [] { Kitronix320x240x16_FPGAFlushAuto(&g_sDispData); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas;
        // VSTEP is clear here and each operation must leave it so; the capture bit is set as well,
        // to show that drawing keeps what belongs to the camera.
        HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE | FPGA_CTRL_LCD;
        c.draw();
        EXPECT_EQ(canvas.drawn(), c.cells);
        EXPECT_EQ(canvas.v.fpga.ctrl(), FPGA_CTRL_CAPTURE | FPGA_CTRL_LCD) << "VSTEP cleared again, the rest kept";
        EXPECT_TRUE(canvas.v.clean()) << canvas.v.errors();
    }
}

TEST(DisplayDriver, ARectangleWithNoRowsTouchesNothingAndOneWithNoColumnsOnlyTheCursor)
{
    Canvas canvas;
    const tRectangle no_rows = {10, 6, 12, 5};
    uint64_t before = canvas.v.fpga.accesses();
    Kitronix320x240x16_FPGARectFillAuto(&g_sDispData, &no_rows, 1);
    // With the lower edge above the upper one there is no row to draw, so not even the cursor is
    // written.
    EXPECT_EQ(canvas.v.fpga.accesses(), before);

    const tRectangle no_columns = {12, 5, 10, 7};
    Kitronix320x240x16_FPGARectFillAuto(&g_sDispData, &no_columns, 1);
    // Rows 5, 6 and 7 each place the cursor with two writes, six in all; the first rectangle added
    // none, so the earlier baseline still serves. With no pixel stored, the cursor stays where the
    // last row put it, at 12, 7.
    EXPECT_EQ(canvas.v.fpga.accesses() - before, 3u * 2u) << "cursor row and column, for each of 3 rows";
    EXPECT_EQ(canvas.v.fpga.reg("FPGA_CURSOR_X"), 12u);
    EXPECT_EQ(canvas.v.fpga.reg("FPGA_CURSOR_Y"), 7u);
}

TEST(DisplayDriver, MultiplePixelsAtEveryDepth)
{
    // Palette for 4 and 8 bits: entry i is blue, green, red.
    static const uint8_t kPalette[] = {
        0x00, 0x00, 0x00, // 0 black
        0xFF, 0x00, 0x00, // 1 blue
        0x00, 0xFF, 0x00, // 2 green
        0x00, 0x00, 0xFF, // 3 red
        0xFF, 0xFF, 0xFF, // 4 white
    };
    // For 1 bit per pixel the table holds two finished pixel values, 32 bits each, which are
    // stored as they are. The palette for 4 and 8 bits is different: its byte triples are
    // translated, so 0x00, 0x00, 0xFF becomes 0xF800.
    static const uint32_t kTwoColours[2] = {0x0841, 0xF000};
    static const uint8_t kBits[] = {0b10100101, 0b11000000};
    // The high nibble is the left pixel: 0x12, 0x34 reads as entries 1, 2, 3, 4.
    static const uint8_t kNibbles[] = {0x12, 0x34};
    static const uint8_t kBytes[] = {3, 0, 4, 1};
    static const uint8_t kWords[] = {0x34, 0x12, 0xCD, 0xAB};
    const uint16_t K = 0x0841, F = 0xF000;

    struct Case {
        const char *what;
        // x0 counts pixels into the first byte: bits from the top at 1 bit, nibbles at 4 bits.
        // From position 5 in 0b10100101 the bits 1, 0, 1 are left, then 1, 1 follow from
        // 0b11000000.
        int32_t x0, count, bpp;
        const uint8_t *data;
        const uint8_t *palette;
        std::vector<uint16_t> row; // from (100, 50) rightwards
    };
    const uint8_t *two = reinterpret_cast<const uint8_t *>(kTwoColours);
    const Case cases[] = {
        // Bits 2, 1, 0 of the first byte, then bits 7 and 6 of the second.
        {"1 bit from position 5", 5, 5, 1, kBits, two, {F, K, F, F, F}},
        {"1 bit, a whole byte", 0, 8, 1, kBits, two, {F, K, F, K, K, F, K, F}},
        {"4 bits from an odd start: the low nibble only", 1, 1, 4, kNibbles, kPalette, {0x07E0}},
        {"4 bits from an even start: high, low, high", 0, 3, 4, kNibbles, kPalette, {0x001F, 0x07E0, 0xF800}},
        {"4 bits from an odd start, on into the next byte", 1, 3, 4, kNibbles, kPalette, {0x07E0, 0xF800, 0xFFFF}},
        {"8 bits", 0, 4, 8, kBytes, kPalette, {0xF800, 0x0000, 0xFFFF, 0x001F}},
        {"16 bits, little-endian", 0, 2, 16, kWords, nullptr, {0x1234, 0xABCD}},
        {"no pixels", 0, 0, 8, kBytes, kPalette, {}},
        {"a depth that does not exist", 0, 4, 2, kBytes, kPalette, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas;
        Kitronix320x240x16_FPGAPixelDrawMultipleAuto(&g_sDispData, 100, 50, c.x0, c.count, c.bpp, c.data, c.palette);
        Cells expected;
        for (size_t i = 0; i < c.row.size(); ++i) {
            expected.emplace_back(100 + i, 50, c.row[i]);
        }
        EXPECT_EQ(canvas.drawn(), expected);
        // The cursor is placed whatever the depth.
        EXPECT_EQ(canvas.v.fpga.reg("FPGA_CURSOR_Y"), 50u);
        // Each stored pixel moves the cursor one to the right, so it ends at 105 after five pixels
        // and stays at 100 when none is drawn, as with the depth of 2.
        EXPECT_EQ(canvas.v.fpga.reg("FPGA_CURSOR_X"), 100u + c.row.size());
    }
}

} // namespace

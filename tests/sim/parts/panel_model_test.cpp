// The LCD panel model: the order its controller demands, its own picture memory, and what a
// person sees with and without backlight, before and after the FPGA takes the panel over.

#include <gtest/gtest.h>

#include <functional>

#include "drivers/camera_fpga.h"
#include "drivers/kitronix320x240x16_fpga.h"
#include "platform/hwreg.h"
#include "sim/core/image.h"
#include "tests/support/video_board/video_board.h"

namespace {

using sim::milliseconds;
using video_test::VideoBoard;

// Programs the panel's controller through the FPGA's pass-through registers and checks what the
// model accepts, stores and shows. ResetPulse and Pair are the building blocks: a sequence
// normally starts with the pulse, since an index write before it is an error, and then sends index
// and data pairs. Waits are explicit advances of simulated time, so a test can fall short of a
// required delay by an exact amount. Order and data errors gather in the board's errors, while the
// picture tests render the screen into an image.
void ResetPulse(VideoBoard &v, sim::Time low = milliseconds(1), sim::Time after = milliseconds(1))
{
    HWREGH(FPGA_LINE_CLR) = FPGA_LINE_LCD_RESET;
    v.advance(low);
    HWREGH(FPGA_LINE_SET) = FPGA_LINE_LCD_RESET;
    v.advance(after);
}

// The index selects a register and the data goes to the one last selected, so the order matters.
// No wait is included; callers add the delays that the controller needs.
void Pair(uint16_t index, uint16_t value)
{
    HWREGH(FPGA_LCD_INDEX) = index;
    HWREGH(FPGA_LCD_DATA) = value;
}

TEST(PanelModel, ChecksTheOrderOfResetStandbyAndProgramming)
{
    // The steps receive the board because many of them have to move its time. The error is matched
    // as a part of the recorded text, not as the whole of it.
    struct Case {
        const char *what;
        std::function<void(VideoBoard &)> steps;
        const char *error; // nullptr: accepted
    };
    const Case cases[] = {
        {"programmed without a reset pulse", [](VideoBoard &) { Pair(0x07, 0x0033); },
         "index write before the controller was reset"},
        {"reset pulse too short", [](VideoBoard &v) { ResetPulse(v, sim::microseconds(100)); },
         "reset held low for 0.100 ms; the controller needs 1 ms"},
        {"programmed during reset",
         [](VideoBoard &) {
             // The reset line is pulled low and not released, so the pair arrives while the
             // controller is still held.
             HWREGH(FPGA_LINE_CLR) = FPGA_LINE_LCD_RESET;
             Pair(0x07, 0x0033);
         },
         "index write while the controller is held in reset"},
        {"programmed right after the reset",
         [](VideoBoard &v) {
             // The pulse itself is long enough; only the wait after it is cut, to 0.2 ms.
             ResetPulse(v, milliseconds(1), sim::microseconds(200));
             Pair(0x07, 0x0033);
         },
         "index write 0.200 ms after reset; the controller needs 1 ms"},
        {"no wait after leaving standby",
         [](VideoBoard &v) {
             ResetPulse(v);
             // Writing 0 to register 0x10 leaves standby and starts the 30 ms wait, which the next
             // line misses by 1 ms.
             Pair(0x10, 0x0000);
             v.advance(milliseconds(29));
             Pair(0x11, 0x6830);
         },
         "index write 29.000 ms after leaving standby; the controller needs 30 ms"},
        {"data before any index",
         [](VideoBoard &v) {
             ResetPulse(v);
             HWREGH(FPGA_LCD_DATA) = 0x1234;
         },
         "data 0x1234 written before any index"},
        {"index beyond the registers",
         [](VideoBoard &v) {
             ResetPulse(v);
             Pair(0x100, 0);
         },
         "index 0x0100"},
        // A whole number of 3-cycle delay counts falls a hair short of the 1 ms and 30 ms that
        // are meant; the controller's tolerance takes that.
        {"the waits, a hair short",
         [](VideoBoard &v) {
             // 999.960 microseconds, which is 40 ns short of 1 ms, both for the pulse and for the
             // wait after it.
             ResetPulse(v, sim::microseconds(999) + 960 * sim::kNanosecond,
                        sim::microseconds(999) + 960 * sim::kNanosecond);
             Pair(0x10, 0x0000);
             // 2 microseconds short of 30 ms is still accepted, whereas the 29 ms of the earlier
             // case is not.
             v.advance(sim::microseconds(29998));
             Pair(0x11, 0x6830);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        c.steps(v);
        if (c.error == nullptr) {
            EXPECT_TRUE(v.clean()) << v.errors();
        } else {
            EXPECT_TRUE(v.board.errors().contains(c.error)) << v.errors();
        }
    }
}

// The controller has the registers it declares: data for another index, or bits a register
// does not have, is the firmware's fault and is stored nowhere.
TEST(PanelModel, TakesDataOnlyForItsOwnRegistersAndBits)
{
    struct Case {
        const char *what;
        uint16_t index, value;
        const char *error; // nullptr: accepted
        uint16_t stored;   // what the register holds afterwards
    };
    // Bits that a register lacks are reported and dropped, but the rest of the value is kept:
    // 0x0240 in a 9-bit counter leaves 0x0040, 0x0105 in 8 bits leaves 0x0005, and 0x0003 in the
    // standby register leaves 0x0001.
    const Case cases[] = {
        {"a register it has", 0x4E, 0x013F, nullptr, 0x013F},
        {"a register it does not have", 0x05, 0x1234, "write of 0x1234 to register 0x05, which the part does not have",
         0},
        {"a column beyond the counter's 9 bits", 0x4E, 0x0240, "changes bits 0x0200, which a write cannot change",
         0x0040},
        {"a row beyond the counter's 8 bits", 0x4F, 0x0105, "write of 0x0105 to ROW (0x4F)", 0x0005},
        {"the standby register's other bits", 0x10, 0x0003, "STANDBY (0x10) changes bits 0x0002", 0x0001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        ResetPulse(v);
        Pair(c.index, c.value);
        if (c.error == nullptr) {
            EXPECT_TRUE(v.clean()) << v.errors();
        } else {
            EXPECT_TRUE(v.board.errors().contains(c.error)) << v.errors();
        }
        EXPECT_EQ(v.panel.reg(static_cast<uint8_t>(c.index)), c.stored);
    }
}

// Every register the display driver's initialisation programs is one the controller has.
TEST(PanelModel, HasEveryRegisterTheDisplayDriverPrograms)
{
    VideoBoard v;
    // Walks the driver's own table, so a register added there is checked against the model without
    // a change here.
    for (const tPanelRegValue &step : g_psPanelInit) {
        EXPECT_TRUE(v.panel.has_register(static_cast<uint8_t>(step.usIndex))) << "index 0x" << std::hex << step.usIndex;
    }
    EXPECT_TRUE(v.panel.has_register(0x22)) << "the memory-write register";
}

TEST(PanelModel, RecordsItsProgrammingAndTheTimeOfEachStep)
{
    VideoBoard v;
    ResetPulse(v);
    sim::Time start = v.board.now();
    Pair(0x10, 0x0001);
    Pair(0x10, 0x0000);
    // Leaving standby on the line before demands this wait; without it the next index write would
    // be recorded as an error.
    v.advance(milliseconds(30));
    Pair(0x07, 0x0033);
    // The record is a log of writes, not a map of registers: both writes to 0x10 count, which
    // makes three entries.
    ASSERT_EQ(v.panel.programming().size(), 3u);
    EXPECT_EQ(v.panel.programming()[1].index, 0x10);
    EXPECT_EQ(v.panel.programming()[2].index, 0x07);
    EXPECT_EQ(v.panel.programming()[2].value, 0x0033);
    EXPECT_GE(v.panel.programming()[2].at - start, milliseconds(30));
    EXPECT_TRUE(v.panel.display_on());
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(PanelModel, ItsMemoryFillsFromTheAddressCounterWithinTheWindow)
{
    VideoBoard v;
    ResetPulse(v);
    // A window of columns 100 to 102 and rows 10 to 11, the counter at (101, 11).
    Pair(0x45, 100);
    Pair(0x46, 102);
    // One register holds both rows of the window, the last in the high byte and the first in the
    // low byte: 11 << 8 | 10 is 0x0B0A.
    Pair(0x44, 11 << 8 | 10);
    Pair(0x4E, 101);
    Pair(0x4F, 11);
    // The index is written once; each data write that follows stores a pixel and moves the address
    // counter on.
    HWREGH(FPGA_LCD_INDEX) = 0x22;
    for (uint16_t value = 1; value <= 4; ++value) {
        HWREGH(FPGA_LCD_DATA) = value;
    }
    // (101, 11), (102, 11), then back to the window's first column and its top row.
    EXPECT_EQ(v.panel.memory(101, 11), 1);
    EXPECT_EQ(v.panel.memory(102, 11), 2);
    EXPECT_EQ(v.panel.memory(100, 10), 3);
    EXPECT_EQ(v.panel.memory(101, 10), 4);
    EXPECT_EQ(v.panel.memory_writes(), 4u);
    EXPECT_EQ(v.panel.programming().size(), 5u) << "memory writes are not programming";
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(PanelModel, ShowsBlackWithoutBacklightItsMemoryBeforeTheFpgaTakesOverThenTheFpgasPicture)
{
    VideoBoard v;
    ResetPulse(v);
    Pair(0x07, 0x0033);
    // The counter is not set here: after a reset it stands at (0, 0), where the red pixel is
    // expected.
    HWREGH(FPGA_LCD_INDEX) = 0x22;
    HWREGH(FPGA_LCD_DATA) = 0xF800; // (0, 0) red in the panel's memory
    // The FPGA's frame buffer: (0, 0) blue.
    HWREG(FPGA_FB_ADDR2) = 0;
    HWREGH(FPGA_FB_STRIDE2) = 640;
    // Blue here and red in the panel's memory, so the colour at (0, 0) tells which of the two
    // sources is shown.
    v.fpga.set_memory(0, 0x001F);

    sim::Image screen;
    v.panel.render(screen);
    EXPECT_EQ(screen.at(0, 0), 0x000000u) << "no backlight";
    HWREGH(FPGA_LINE_SET) = FPGA_LINE_BACKLIGHT;
    v.panel.render(screen);
    EXPECT_EQ(screen.at(0, 0), 0xFF0000u) << "the controller's memory";
    // Hands the panel to the FPGA. The controller's memory still holds red, but the picture now
    // comes from the frame buffer.
    HWREGH(FPGA_CTRL) = FPGA_CTRL_LCD;
    v.panel.render(screen);
    EXPECT_EQ(screen.at(0, 0), 0x0000FFu) << "the FPGA's picture";
    ASSERT_EQ(screen.width, 320u);
    ASSERT_EQ(screen.height, 240u);
    HWREGH(FPGA_LINE_CLR) = FPGA_LINE_BACKLIGHT;
    v.panel.render(screen);
    EXPECT_EQ(screen.at(0, 0), 0x000000u) << "backlight off again";
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(PanelModel, WidensRgb565SoThatNarrowingGivesThePixelBack)
{
    const uint16_t cases[] = {0x0000, 0xFFFF, 0xF81F, 0x07E0, 0x8410, 0x0841, 0x1234};
    // The low bits of each widened channel repeat its top bits, so full scale stays full scale. In
    // 0x8410, red 16 becomes 16 << 3 | 16 >> 2 = 0x84 and green 32 becomes 32 << 2 | 32 >> 4 =
    // 0x82.
    const uint32_t widened[] = {0x000000, 0xFFFFFF, 0xFF00FF, 0x00FF00, 0x848284, 0x080808, 0x1045A5};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sim::rgb888(cases[i]), widened[i]) << std::hex << cases[i];
        EXPECT_EQ(sim::rgb565(sim::rgb888(cases[i])), cases[i]);
    }
}

} // namespace

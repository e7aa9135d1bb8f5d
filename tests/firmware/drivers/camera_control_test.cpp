// The camera sensor's control on the I2C0 model and the sensor model: register access, the
// initialisation, the capture type and the picture controls, with the sensor's record of what
// it was sent.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drivers/camera.h"
#include "drivers/set_pinout.h"
#include "platform/hwreg.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "tests/support/video_board/video_board.h"

namespace {

using video_test::VideoBoard;
using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// The sensor's register writes from index `from` on.
Writes WritesSince(const VideoBoard &v, size_t from)
{
    // The argument is a length of the log taken earlier, so what comes back is what was sent after
    // that moment, in order. With nothing new the result is empty, and 0 gives the whole log.
    Writes writes;
    const auto &all = v.camera.writes();
    for (size_t i = from; i < all.size(); ++i) {
        writes.emplace_back(all[i].reg, all[i].value);
    }
    return writes;
}

// A board whose camera has been initialised for VGA, as start-up does.
struct Initialised : VideoBoard {
    Initialised()
    {
        // A constructor cannot use the ASSERT macros, which return from the function. ADD_FAILURE
        // marks the test as failed but lets it go on.
        if (!run([] { CameraInit(CAM_FLAG_VGA | CAM_FLAG_RGB565, video_test::kCaptureBuffer, nullptr); })) {
            ADD_FAILURE() << "CameraInit did not return";
        }
    }
};

TEST(CameraControl, WritesAndReadsRegistersOverI2cWithTheWaitAfterEachWrite)
{
    Initialised v;
    size_t before = v.camera.writes().size();
    sim::Time start = v.board.now();
    ASSERT_TRUE(v.run([] { CameraRegWrite(0xA5, 0x3C); }));
    // Both times come from the simulated board's clock, so the lower bound does not depend on how
    // fast the host runs.
    EXPECT_GE(v.board.now() - start, sim::milliseconds(3));
    EXPECT_EQ(WritesSince(v, before), (Writes{{0xA5, 0x3C}}));
    // Starts at a value other than the one expected, so the check passes only if the read really
    // delivers 0x3C.
    uint8_t value = 0;
    uint64_t commands = v.board.i2c0().commands();
    ASSERT_TRUE(v.run([&] { value = CameraRegRead(0xA5); }));
    EXPECT_EQ(value, 0x3C);
    EXPECT_EQ(v.board.i2c0().commands() - commands, 2u) << "two complete transfers";
    EXPECT_EQ(v.camera.writes().size(), before + 1) << "a read writes nothing";
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(CameraControl, ASequenceOfNoEntriesSendsNothing)
{
    Initialised v;
    uint64_t commands = v.board.i2c0().commands();
    tBoolean result = false;
    // The table pointer is valid and only the count is zero. The result starts out false, so the
    // success checked below has to come from the call.
    ASSERT_TRUE(v.run([&] { result = CameraRegSequenceWrite(g_psCameraRegInit, 0); }));
    EXPECT_TRUE(result);
    EXPECT_EQ(v.board.i2c0().commands(), commands);
}

TEST(CameraControl, InitialisationWritesTheTableThenTheSizeAndSetsUpTheEngine)
{
    // The stride is in bytes: RGB565 takes two per pixel, so 640 pixels give 1280 and 320 give
    // 640.
    struct Case {
        const char *what;
        uint32_t flags;
        const tRegValue *size_table;
        bool qvga;
        uint16_t stride;
        unsigned width, height;
    };
    const Case cases[] = {
        {"VGA", CAM_FLAG_VGA | CAM_FLAG_RGB565, g_psCameraSizeVGA, false, 1280, 640, 480},
        {"QVGA", CAM_FLAG_QVGA | CAM_FLAG_RGB565, g_psCameraSizeQVGA, true, 640, 320, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case starts with an empty write log, which lets the comparison
        // below cover everything from index 0.
        VideoBoard v;
        // Bits the initialisation must not disturb.
        HWREGH(FPGA_CTRL) = FPGA_CTRL_LCD | (c.qvga ? 0 : FPGA_CTRL_QVGA);
        tBoolean result = false;
        uint32_t flags = c.flags;
        ASSERT_TRUE(v.run([&] { result = CameraInit(flags, 153600, nullptr); }));
        EXPECT_TRUE(result);

        Writes expected;
        for (const tRegValue &entry : g_psCameraRegInit) {
            expected.emplace_back(entry.ucReg, entry.ucVal);
        }
        // The size table is reached through a pointer and so needs its count, unlike the array
        // above. The comparison is ordered: the same writes with the size entries first would
        // fail.
        for (unsigned i = 0; i < CAMERA_REG_SIZE_COUNT; ++i) {
            expected.emplace_back(c.size_table[i].ucReg, c.size_table[i].ucVal);
        }
        EXPECT_EQ(WritesSince(v, 0), expected);
        EXPECT_EQ(v.camera.output_width(), c.width);
        EXPECT_EQ(v.camera.output_height(), c.height);
        // The QVGA bit was preset to the opposite of what each case needs, so CameraInit must
        // clear it for VGA and set it for QVGA, while the LCD bit has to survive both.
        EXPECT_EQ(v.fpga.ctrl(), FPGA_CTRL_LCD | (c.qvga ? FPGA_CTRL_QVGA : 0));
        EXPECT_EQ(v.fpga.reg("FPGA_CAP_ADDR"), 153600u);
        EXPECT_EQ(v.fpga.reg("FPGA_CAP_STRIDE"), c.stride);
        // The FPGA's own interrupt sources stay off even though the processor's interrupt is
        // enabled just below.
        EXPECT_EQ(v.fpga.reg("FPGA_INT_ENABLE"), 0u);
        // This is the second interrupt enable register, which covers interrupts 32 to 63, so
        // interrupt 54 is bit 54 - 32 = 22.
        EXPECT_EQ(v.board.peek(0xE000E104) & (1u << 22), 1u << 22) << "interrupt 54 enabled";
        EXPECT_EQ(v.board.gpio('B').config(2).hardware && v.board.gpio('B').config(3).hardware, true);
        EXPECT_EQ(g_pfnCameraCallback, nullptr);
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

TEST(CameraControl, InitialisationWithoutTheFpgaBoardTouchesNothing)
{
    VideoBoard v;
    // Changed after the board is built and before CameraInit runs, so the call sees another
    // daughter board while the FPGA model is still there to count any access.
    g_eDaughterType = DAUGHTER_SRAM_FLASH;
    uint64_t commands = v.board.i2c0().commands(), accesses = v.fpga.accesses();
    // Starts out true, so the refusal checked below has to come from CameraInit.
    tBoolean result = true;
    ASSERT_TRUE(v.run([&] { result = CameraInit(CAM_FLAG_VGA | CAM_FLAG_RGB565, 153600, nullptr); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(v.board.i2c0().commands(), commands);
    EXPECT_EQ(v.fpga.accesses(), accesses);
}

TEST(CameraControl, OnlyTheFirstFormatOptionTakesEffect)
{
    // Each row gives the two registers as they stand after the call. With A and B together, 0x0C
    // goes from 0x16 to 0x36 by gaining bit 5, while 0x12 keeps its 0x06; had B acted as well,
    // 0x12 would be 0x00 as in the row for B alone.
    struct Case {
        const char *what;
        uint32_t flags;
        uint8_t reg0c, reg12; // afterwards
    };
    // The VGA size table leaves 0x0C at 0x16 and 0x12 at 0x06.
    const Case cases[] = {
        {"RGB565 alone", CAM_FLAG_RGB565, 0x16, 0x06},
        {"A and B", CAM_FLAG_FMT_A | CAM_FLAG_FMT_B, 0x36, 0x06},
        {"B", CAM_FLAG_FMT_B, 0x16, 0x00},
        {"B and C", CAM_FLAG_FMT_B | CAM_FLAG_FMT_C, 0x16, 0x00},
        {"C", CAM_FLAG_FMT_C, 0x16, 0x00}, // bit 4 of 0x0C is already set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a freshly initialised sensor, since the bits changed by one row would
        // otherwise carry over into the next.
        Initialised v;
        uint32_t flags = CAM_FLAG_VGA | c.flags;
        ASSERT_TRUE(v.run([flags] { CameraCaptureTypeSet(flags); }));
        EXPECT_EQ(v.camera.reg(0x0C), c.reg0c);
        EXPECT_EQ(v.camera.reg(0x12), c.reg12);
    }
}

TEST(CameraControl, BrightnessPicksTheFirstRowWhoseThresholdIsReached)
{
    struct Case {
        uint8_t brightness;
        Writes writes;
    };
    // The values sit on the edges of the rows: 0x10 still gets the same settings as 0, 0x11 gets
    // the next ones, and 0xF1 already gets the same as 0xFF.
    const Case cases[] = {
        {0x00, {{0x24, 0x30}, {0x25, 0x28}, {0x26, 0x61}}}, {0x10, {{0x24, 0x30}, {0x25, 0x28}, {0x26, 0x61}}},
        {0x11, {{0x24, 0x40}, {0x25, 0x38}, {0x26, 0x71}}}, {128, {{0x24, 0x78}, {0x25, 0x68}, {0x26, 0xB4}}},
        {0xF1, {{0x24, 0xB8}, {0x25, 0xB0}, {0x26, 0xF8}}}, {0xFF, {{0x24, 0xB8}, {0x25, 0xB0}, {0x26, 0xF8}}},
    };
    for (const Case &c : cases) {
        // Without the cast a uint8_t would be printed as a character instead of a number.
        SCOPED_TRACE(int(c.brightness));
        Initialised v;
        // Taken after the initialisation, so its many table writes stay out of the comparison.
        size_t before = v.camera.writes().size();
        uint8_t brightness = c.brightness;
        ASSERT_TRUE(v.run([brightness] { CameraBrightnessSet(brightness); }));
        EXPECT_EQ(WritesSince(v, before), c.writes);
    }
}

TEST(CameraControl, ContrastWritesItsRowAndTheSignBit)
{
    struct Case {
        uint8_t contrast;
        uint8_t d4, d3;
        bool sign;
    };
    // 0x7F and 0x80 write the same 0x20 and 0x00 and differ only in the sign, which is set for the
    // lower half of the range.
    const Case cases[] = {{0x00, 0x10, 0xD0, true},
                          {0x70, 0x1C, 0x20, true},
                          {0x7F, 0x20, 0x00, true},
                          {0x80, 0x20, 0x00, false},
                          {0xFF, 0x30, 0x00, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.contrast));
        Initialised v;
        // The sign is bit 2, and it is preset to the opposite of what the row expects: 0x00 must
        // become 0x04, and 0xFF must become 0xFB. Either result shows both the change and the
        // seven bits left alone.
        v.camera.set_reg(0xDC, c.sign ? 0x00 : 0xFF); // the other bits of 0xDC are kept
        // The write of 0x05 expected below is this 0x01 with bit 2 added, so the bit already set
        // must be kept.
        v.camera.set_reg(0xD2, 0x01);
        size_t before = v.camera.writes().size();
        uint8_t contrast = c.contrast;
        ASSERT_TRUE(v.run([contrast] { CameraContrastSet(contrast); }));
        uint8_t dc = c.sign ? 0x04 : 0xFB;
        EXPECT_EQ(WritesSince(v, before),
                  (Writes{{0x81, 0xFF}, {0xD5, 0x20}, {0xD4, c.d4}, {0xD3, c.d3}, {0xD2, 0x05}, {0xDC, dc}}));
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

TEST(CameraControl, SaturationWritesHalfTheValueToBothRegisters)
{
    struct Case {
        uint8_t saturation, value;
    };
    // Halving drops the lowest bit: 255 gives 127, or 0x7F, and 1 gives 0, the same as no
    // saturation at all.
    const Case cases[] = {{255, 0x7F}, {128, 0x40}, {1, 0x00}, {0, 0x00}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.saturation));
        Initialised v;
        // The call is expected to write 0x73, which is this 0x40 with 0x33 added, so the bits it
        // needs are restored and the one already there is kept.
        v.camera.set_reg(0x81, 0x40); // as if something had cleared the effect bits
        size_t before = v.camera.writes().size();
        uint8_t saturation = c.saturation;
        ASSERT_TRUE(v.run([saturation] { CameraSaturationSet(saturation); }));
        EXPECT_EQ(WritesSince(v, before), (Writes{{0x81, 0x73}, {0xD8, c.value}, {0xD9, c.value}, {0xD2, 0x02}}));
    }
}

TEST(CameraControl, FlipAndMirrorShareTheirRegisterWithTheFormatBits)
{
    Initialised v;
    // The values in the steps are all built on this start, so the test stops here if the
    // initialisation leaves something else.
    ASSERT_EQ(v.camera.reg(0x0C), 0x16);
    struct Step {
        std::function<void()> operation;
        uint8_t reg0c;
    };
    // The steps act on one board in turn, so their order matters. Flip is bit 7 and mirror is bit
    // 6: 0x16 becomes 0x96, then 0xD6, and clearing flip leaves 0x56. Setting mirror a second time
    // changes nothing, and clearing it brings back 0x16 with the format bits untouched.
    const Step steps[] = {
        {[] { CameraFlipSet(true); }, 0x96},    {[] { CameraMirrorSet(true); }, 0xD6},
        {[] { CameraFlipSet(false); }, 0x56},   {[] { CameraMirrorSet(true); }, 0x56},
        {[] { CameraMirrorSet(false); }, 0x16},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(v.run(s.operation));
        EXPECT_EQ(v.camera.reg(0x0C), s.reg0c);
    }
    EXPECT_TRUE(v.clean()) << v.errors();
}

} // namespace

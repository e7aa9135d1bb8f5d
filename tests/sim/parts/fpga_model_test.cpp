// The FPGA model: what it demands of the firmware's accesses, and what its drawing cursor,
// output lines, capture and display engines, interrupts and memory window do.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drivers/camera_fpga.h"
#include "platform/hwreg.h"
#include "sim/mcu/gpio.h"
#include "sim/parts/test_scene.h"
#include "tests/support/misuse.h"
#include "tests/support/video_board/video_board.h"

namespace {

using video_test::VideoBoard;

// Drives the FPGA model the way firmware does, through 16-bit HWREGH and 32-bit HWREG accesses,
// and checks the outcome through the accessors of the simulated board, camera and panel. The
// register macros name no board, so a VideoBoard has to exist before the first access. Simulated
// time is moved explicitly, by a duration or to the camera's next frame end, and frames and
// refreshes happen as it moves. A forbidden access does not stop a test: it is collected in the
// board's errors, which is why many tests end by asking whether the board is clean.
TEST(FpgaModel, RecordsEveryAccessTheRegisterMapDoesNotAllow)
{
    // Each entry holds a deferred access and a piece of the message it must leave behind. Nothing
    // touches a register until the lambda is called with a board in place.
    const std::vector<test_support::Misuse> cases = {
        {"32-bit write of a 16-bit register", [] { HWREG(FPGA_INT_ENABLE) = 0; }, "4-byte write of FPGA_INT_ENABLE"},
        {"16-bit write of an address register", [] { HWREGH(FPGA_CAP_ADDR) = 0; }, "2-byte write of FPGA_CAP_ADDR"},
        {"upper half of an address register", [] { HWREGH(FPGA_DISP_ADDR + 2) = 0; }, "no register there"},
        {"undeclared offset", [] { HWREGH(FPGA_BASE + 0x18) = 0; }, "no register there"},
        {"reserved control bit", [] { HWREGH(FPGA_CTRL) = 0x0080; }, "FPGA_CTRL changes reserved bits"},
        {"odd stride", [] { HWREGH(FPGA_CAP_STRIDE) = 1281; }, "FPGA_CAP_STRIDE changes reserved bits"},
        {"odd address", [] { HWREG(FPGA_FB_ADDR) = 1; }, "FPGA_FB_ADDR changes reserved bits"},
        {"unknown interrupt event", [] { HWREGH(FPGA_INT_ENABLE) = 0x0001; }, "FPGA_INT_ENABLE changes reserved bits"},
        {"line beyond the four", [] { HWREGH(FPGA_LINE_CLR) = 0x0010; }, "FPGA_LINE_CLR changes reserved bits"},
        {"read of a pass-through register", [] { (void)static_cast<uint16_t>(HWREGH(FPGA_LCD_DATA)); },
         "read of the write-only register FPGA_LCD_DATA"},
        {"read of the pixel store", [] { (void)static_cast<uint16_t>(HWREGH(FPGA_PIXEL_DATA)); },
         "read of the write-only register FPGA_PIXEL_DATA"},
        {"address beyond video memory", [] { HWREG(FPGA_CAP_ADDR) = 0x00100000; }, "lies beyond video memory"},
        {"page beyond video memory", [] { HWREGH(FPGA_MEM_PAGE) = 1024; }, "video memory has pages 0 to 1023"},
        {"write into the memory window", [] { HWREGH(FPGA_MEM_WINDOW + 2) = 0; }, "the window is read-only"},
        {"32-bit read of the memory window", [] { (void)static_cast<uint32_t>(HWREG(FPGA_MEM_WINDOW)); },
         "the window answers 16-bit reads"},
    };
    test_support::ExpectEachRecorded(cases, [](const test_support::Misuse &c) {
        // A new board for each case keeps one case's error from satisfying the next one's
        // expectation.
        VideoBoard v;
        c.misuse();
        return v.board.errors();
    });

    // And the same registers used as they are meant to be are accepted.
    VideoBoard v;
    // Bits 0 to 6 together are accepted; the table above uses 0x0080, the very next bit, as the
    // reserved one.
    HWREGH(FPGA_CTRL) = 0x007F;
    // The highest even address below the 0x00100000 that the table expects to be refused, so the
    // two cases pin the limit from both sides.
    HWREG(FPGA_CAP_ADDR) = 0x000FFFFE;
    (void)static_cast<uint32_t>(HWREG(FPGA_CAP_ADDR));
    HWREGH(FPGA_CAP_STRIDE) = 1280;
    HWREGH(FPGA_INT_ENABLE) = FPGA_INT_CAP_END | FPGA_INT_DISP_END;
    HWREGH(FPGA_LINE_CLR) = 0x000F;
    // The last page: 1024 pages of 1024 bytes make up the 0x00100000 bytes of video memory. The
    // read that follows takes the last 16-bit word of the window, at 0x3FE.
    HWREGH(FPGA_MEM_PAGE) = 1023;
    (void)static_cast<uint16_t>(HWREGH(FPGA_MEM_WINDOW + 0x3FE));
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(FpgaModel, TheDrawingCursorWrapsAtTheFrameBufferWidthAndStepsDownInVstepMode)
{
    // One run of pixel writes: the starting cursor, the number of writes, the cells they must
    // reach, and where the cursor must stand afterwards. The end position matters because the next
    // write would continue from there.
    struct Case {
        const char *what;
        uint16_t x, y, count;
        bool vstep;
        std::vector<std::pair<unsigned, unsigned>> cells; // where the pixels land, in order
        uint16_t end_x, end_y;
    };
    // With a width of 320, four pixels from (318, 5) fill columns 318 and 319, then go on at (0,
    // 6) and (1, 6), leaving the cursor at (2, 6). In vstep mode only y moves, so column 319 does
    // not wrap.
    const Case cases[] = {
        {"along a row", 5, 7, 3, false, {{5, 7}, {6, 7}, {7, 7}}, 8, 7},
        {"over the end of a row", 318, 5, 4, false, {{318, 5}, {319, 5}, {0, 6}, {1, 6}}, 2, 6},
        {"downwards", 10, 10, 3, true, {{10, 10}, {10, 11}, {10, 12}}, 10, 13},
        {"downwards at the last column", 319, 0, 2, true, {{319, 0}, {319, 1}}, 319, 2},
    };
    constexpr uint32_t kBase = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        HWREG(FPGA_FB_ADDR) = kBase;
        HWREGH(FPGA_FB_STRIDE) = 640;
        HWREGH(FPGA_FB_WIDTH) = 320;
        HWREGH(FPGA_CTRL) = c.vstep ? FPGA_CTRL_VSTEP : 0;
        HWREGH(FPGA_CURSOR_Y) = c.y;
        HWREGH(FPGA_CURSOR_X) = c.x;
        for (uint16_t i = 0; i < c.count; ++i) {
            // Every pixel gets its own value, so the check below proves the order of the cells and
            // not just that something was stored there.
            HWREGH(FPGA_PIXEL_DATA) = static_cast<uint16_t>(0xA000 + i);
        }
        for (size_t i = 0; i < c.cells.size(); ++i) {
            // Video memory is addressed in bytes, two per pixel. For (0, 6) this is 0x1000 + 6 *
            // 640 = 0x1F00.
            uint32_t address = kBase + c.cells[i].second * 640 + 2 * c.cells[i].first;
            EXPECT_EQ(v.fpga.memory(address), 0xA000 + i) << "pixel " << i;
        }
        EXPECT_EQ(v.fpga.pixels_stored(), c.count);
        // The cursor registers read back the moved position, not the value last written to them.
        EXPECT_EQ(HWREGH(FPGA_CURSOR_X), c.end_x);
        EXPECT_EQ(HWREGH(FPGA_CURSOR_Y), c.end_y);
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

TEST(FpgaModel, ALineWriteChangesOnlyTheLinesWhoseBitsAreOne)
{
    VideoBoard v;
    std::vector<uint8_t> heard;
    // The callback gets the whole set of low lines, not just those that changed.
    v.fpga.on_lines_change([&](uint8_t low) { heard.push_back(low); });

    // In driven_low a one means the line is low, while the register reads a one for a high line.
    // The two are complements within four bits: 0x3 low reads as 0xC.
    struct Step {
        uint32_t reg;
        uint16_t value;
        uint8_t driven_low; // afterwards
        uint16_t reads;     // FPGA_LINE_SET afterwards
    };
    // From reset: touch contacts and panel reset released, backlight low.
    ASSERT_EQ(v.fpga.driven_low(), 0x8);
    const Step steps[] = {
        {FPGA_LINE_SET, 0x0008, 0x0, 0xF}, // backlight on
        {FPGA_LINE_CLR, 0x0003, 0x3, 0xC}, // both minus contacts low
        {FPGA_LINE_SET, 0x0002, 0x1, 0xE}, // Y- released, X- stays low
        {FPGA_LINE_SET, 0x0000, 0x1, 0xE}, // nothing
        {FPGA_LINE_CLR, 0x0004, 0x5, 0xA}, // panel reset low
        {FPGA_LINE_SET, 0x0004, 0x1, 0xE},
    };
    for (const Step &s : steps) {
        HWREGH(s.reg) = s.value;
        v.advance(sim::milliseconds(2)); // the panel's reset wants a pulse of 1 ms
        EXPECT_EQ(v.fpga.driven_low(), s.driven_low) << "after 0x" << std::hex << s.value;
        // Read through FPGA_LINE_SET even after a write to FPGA_LINE_CLR: both registers act on
        // the same four lines.
        EXPECT_EQ(HWREGH(FPGA_LINE_SET), s.reads);
    }
    // Six writes but five reports: the write of 0x0000 changes no line and so notifies nobody. The
    // reset state 0x8 is not reported either, as the list starts with the first change.
    EXPECT_EQ(heard, (std::vector<uint8_t>{0x0, 0x3, 0x1, 0x5, 0x1}));
    EXPECT_TRUE(v.panel.backlight());
    // The one pulse consists of the last two steps, panel reset low and then high 2 ms later.
    EXPECT_EQ(v.panel.reset_pulses(), 1u);
    EXPECT_TRUE(v.clean()) << v.errors();
}

// Runs until the camera's next frame end (and the FPGA's handling of it) has passed.
void UntilFrameEnd(VideoBoard &v) { v.board.scheduler().advance_to(v.camera.next_frame_end()); }

// Compares video memory with the camera's current frame, so it has to be called right after
// UntilFrameEnd, before another frame replaces that one. The ASSERTs leave only this helper; the
// calling test carries on.
void ExpectCaptured(VideoBoard &v, uint32_t base, unsigned stride, unsigned width, unsigned height)
{
    const sim::CameraSensor::Frame &frame = v.camera.frame();
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, height);
    unsigned wrong = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Mismatches are added up as 0 or 1 and reported once, since a wrong stride could
            // otherwise print up to 307200 failures for a VGA frame.
            wrong += v.fpga.memory(base + y * stride + 2 * x) != frame.pixels[y * width + x];
        }
    }
    EXPECT_EQ(wrong, 0u) << "pixels that differ from frame " << frame.number;
}

TEST(FpgaModel, CapturesWholeFramesThatStartWhileCaptureRuns)
{
    // The stride is in bytes: 1280 packs 640 pixels tightly, while 1536 leaves a gap of 256 bytes
    // after each line.
    struct Case {
        const char *what;
        bool qvga;
        unsigned width, height, stride;
    };
    const Case cases[] = {
        {"VGA", false, 640, 480, 1280}, {"QVGA", true, 320, 240, 640}, {"VGA, wide stride", false, 640, 480, 1536}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        // The sensor has to be set to the smaller size as well as the FPGA, because the capture
        // engine reports a mismatch. The values form 0x0140 = 320 and 0x00F0 = 240.
        if (c.qvga) {
            v.camera.set_reg(0xCC, 0x01);
            v.camera.set_reg(0xCD, 0x40);
            v.camera.set_reg(0xCE, 0x00);
            v.camera.set_reg(0xCF, 0xF0);
        }
        HWREG(FPGA_CAP_ADDR) = video_test::kCaptureBuffer;
        HWREGH(FPGA_CAP_STRIDE) = static_cast<uint16_t>(c.stride);
        // Capture is switched on last, when the address and the stride are already in place.
        HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE | (c.qvga ? FPGA_CTRL_QVGA : 0);
        // The word after the first line: in the stride's gap, or the second line's first.
        const uint32_t after_line = video_test::kCaptureBuffer + 2 * c.width;
        const uint16_t gap_before = v.fpga.memory(after_line);

        // Switched on in the middle of a frame: that frame is not stored, the next one is.
        UntilFrameEnd(v);
        EXPECT_EQ(v.fpga.frames_captured(), 0u);
        UntilFrameEnd(v);
        EXPECT_EQ(v.fpga.frames_captured(), 1u);
        ExpectCaptured(v, video_test::kCaptureBuffer, c.stride, c.width, c.height);
        // Only the wide stride has a gap to check: 1536 is more than 2 * 640. With a tight stride
        // the same word is the second line's first pixel and is meant to change.
        if (c.stride > 2 * c.width) {
            EXPECT_EQ(v.fpga.memory(after_line), gap_before) << "the gap between lines is not the frame's";
        }
        // And the next frame replaces it.
        UntilFrameEnd(v);
        EXPECT_EQ(v.fpga.frames_captured(), 2u);
        ExpectCaptured(v, video_test::kCaptureBuffer, c.stride, c.width, c.height);
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

TEST(FpgaModel, AStoppedCaptureLeavesMemoryAsItWas)
{
    VideoBoard v;
    HWREG(FPGA_CAP_ADDR) = video_test::kCaptureBuffer;
    HWREGH(FPGA_CAP_STRIDE) = 1280;
    HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE;
    UntilFrameEnd(v);
    UntilFrameEnd(v);
    ASSERT_EQ(v.fpga.frames_captured(), 1u);
    std::vector<uint16_t> held;
    // 614400 bytes are one whole VGA frame, 640 * 480 pixels of two bytes.
    for (uint32_t a = video_test::kCaptureBuffer; a < video_test::kCaptureBuffer + 614400; a += 2) {
        held.push_back(v.fpga.memory(a));
    }

    // Stopped in the middle of the next frame: it is dropped, and so is everything after.
    v.advance(sim::milliseconds(10));
    // Clearing the control register 10 ms after a frame end catches the following frame partly
    // sent. The comparison below therefore also covers the lines that had already arrived.
    HWREGH(FPGA_CTRL) = 0;
    for (int i = 0; i < 3; ++i) {
        UntilFrameEnd(v);
    }
    EXPECT_EQ(v.fpga.frames_captured(), 1u);
    unsigned changed = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        changed += v.fpga.memory(video_test::kCaptureBuffer + 2 * uint32_t(i)) != held[i];
    }
    EXPECT_EQ(changed, 0u);
    // The test scene's counter did move on: the frames came, they were not stored.
    EXPECT_GE(v.camera.frames_sent(), 4u);
}

TEST(FpgaModel, AFrameOfAnotherSizeThanTheCaptureExpectsIsAModelError)
{
    VideoBoard v;
    HWREG(FPGA_CAP_ADDR) = video_test::kCaptureBuffer;
    HWREGH(FPGA_CAP_STRIDE) = 640;
    HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE | FPGA_CTRL_QVGA; // the sensor still sends 640 x 480
    // The first frame end closes a frame that was under way when capture was switched on; the
    // second closes one that began with capture running.
    UntilFrameEnd(v);
    UntilFrameEnd(v);
    EXPECT_TRUE(v.board.errors().contains("capture of 320x240 (FPGA_CTRL_QVGA set), but the camera sends 640x480"))
        << v.errors();
}

TEST(FpgaModel, RecordsOnlyEnabledEventsAndHoldsPj6LowUntilTheyAreAcknowledged)
{
    VideoBoard v;
    sim::GpioPort &j = v.board.gpio('J');
    HWREG(FPGA_CAP_ADDR) = video_test::kCaptureBuffer;
    HWREGH(FPGA_CAP_STRIDE) = 1280;
    HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE | FPGA_CTRL_DISPLAY;
    UntilFrameEnd(v);
    UntilFrameEnd(v);
    ASSERT_EQ(v.fpga.frames_captured(), 1u);
    // Frame ends and refreshes came, but with nothing enabled nothing is pending.
    EXPECT_EQ(HWREGH(FPGA_INT_STATUS), 0u);
    EXPECT_FALSE(v.fpga.interrupt_line_low());

    // Enabling comes after a frame has already ended, so the event seen next stems from a new
    // frame end and not from an earlier one.
    HWREGH(FPGA_INT_ENABLE) = FPGA_INT_CAP_END;
    UntilFrameEnd(v);
    EXPECT_EQ(HWREGH(FPGA_INT_STATUS), FPGA_INT_CAP_END);
    EXPECT_EQ(j.external(6), sim::PinDrive::low);

    // Disabling the event releases the line; the event stays recorded until acknowledged.
    HWREGH(FPGA_INT_ENABLE) = 0;
    EXPECT_EQ(j.external(6), sim::PinDrive::released);
    // The line falls at once, without a new frame end: it follows the recorded events masked by
    // the enable bits, and the capture end is still recorded.
    HWREGH(FPGA_INT_ENABLE) = FPGA_INT_CAP_END | FPGA_INT_DISP_END;
    EXPECT_EQ(j.external(6), sim::PinDrive::low);
    // One full refresh period contains a display end wherever in the period it starts.
    v.advance(sim::Fpga::kRefreshPeriod);
    uint16_t status = HWREGH(FPGA_INT_STATUS);
    EXPECT_EQ(status, FPGA_INT_CAP_END | FPGA_INT_DISP_END);

    // Writing back one bit acknowledges that one only.
    HWREGH(FPGA_INT_STATUS) = FPGA_INT_CAP_END;
    EXPECT_EQ(HWREGH(FPGA_INT_STATUS), FPGA_INT_DISP_END);
    EXPECT_EQ(j.external(6), sim::PinDrive::low);
    HWREGH(FPGA_INT_STATUS) = FPGA_INT_DISP_END;
    EXPECT_EQ(j.external(6), sim::PinDrive::released);
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(FpgaModel, RaisesADisplayEndAtEachRefreshWithOrWithoutVideo)
{
    VideoBoard v;
    HWREGH(FPGA_INT_ENABLE) = FPGA_INT_DISP_END;
    uint64_t before = v.fpga.frames_displayed();
    v.advance(sim::kSecond);
    // The second can begin anywhere within a refresh period, so the count may be off by one.
    EXPECT_NEAR(double(v.fpga.frames_displayed() - before), 60.0, 1.0);
    EXPECT_EQ(v.fpga.video_frames_displayed(), 0u);
    // About sixty refreshes leave a single pending bit; the status register does not count events.
    EXPECT_EQ(HWREGH(FPGA_INT_STATUS), FPGA_INT_DISP_END);
    HWREGH(FPGA_CTRL) = FPGA_CTRL_DISPLAY;
    v.advance(sim::kSecond);
    EXPECT_NEAR(double(v.fpga.video_frames_displayed()), 60.0, 1.0);
}

// A frame buffer of one colour with a keyed cell at (x, y), and a video buffer whose pixel at
// (x, y) (and the 2 x 2 cell at (2x, 2y)) is known.
struct Composition {
    // The video buffer starts right behind the frame buffer, whose 320 * 240 pixels of two bytes
    // take 153600 bytes, so filling one does not spill into the other.
    static constexpr uint32_t kFb = 0, kVideo = 153600;
    static constexpr uint16_t kGraphics = 0x07E0, kKey = 0xF81F;

    // Sets up addresses, strides, key colour and memory but leaves FPGA_CTRL alone, so that each
    // case can choose its own mode.
    explicit Composition(VideoBoard &v)
    {
        HWREG(FPGA_FB_ADDR2) = kFb;
        HWREGH(FPGA_FB_STRIDE2) = 640;
        HWREG(FPGA_DISP_ADDR) = kVideo;
        HWREGH(FPGA_DISP_STRIDE) = 1280;
        HWREGH(FPGA_KEY_COLOR) = kKey;
        for (uint32_t a = kFb; a < kFb + 153600; a += 2) {
            v.fpga.set_memory(a, kGraphics);
        }
        v.fpga.set_memory(kFb + 20 * 640 + 2 * 10, kKey);
        // Without downscaling, graphics and video share coordinates, so this pixel lies behind the
        // keyed one. With downscaling, screen pixel (10, 20) comes from the cell that starts at
        // (20, 40).
        v.fpga.set_memory(kVideo + 20 * 1280 + 2 * 10, 0x1234);
        // The 2 x 2 cell at (20, 40): red 4, 8, 12, 16 (mean 10), green 1, 3, 5, 7 (mean 4),
        // blue 31 each.
        const uint16_t cell[4] = {4 << 11 | 1 << 5 | 31, 8 << 11 | 3 << 5 | 31, 12 << 11 | 5 << 5 | 31,
                                  16 << 11 | 7 << 5 | 31};
        v.fpga.set_memory(kVideo + 40 * 1280 + 2 * 20, cell[0]);
        v.fpga.set_memory(kVideo + 40 * 1280 + 2 * 21, cell[1]);
        v.fpga.set_memory(kVideo + 41 * 1280 + 2 * 20, cell[2]);
        v.fpga.set_memory(kVideo + 41 * 1280 + 2 * 21, cell[3]);
    }
};

TEST(FpgaModel, ComposesTheGraphicsOverTheVideoWhereKeyed)
{
    struct Case {
        const char *what;
        uint16_t ctrl;
        uint16_t keyed; // what shows at the keyed pixel (10, 20)
    };
    // The means of the 2 x 2 cell, packed as RGB565: (4 + 8 + 12 + 16) / 4 = 10 red, (1 + 3 + 5 +
    // 7) / 4 = 4 green, and 31 blue.
    const uint16_t kDownscaled = 10 << 11 | 4 << 5 | 31;
    const Case cases[] = {
        {"keyed, video on", FPGA_CTRL_KEY | FPGA_CTRL_DISPLAY, 0x1234},
        {"keyed, video off", FPGA_CTRL_KEY, 0x0000},
        {"not keyed", FPGA_CTRL_DISPLAY, Composition::kKey},
        {"keyed, downscaled", FPGA_CTRL_KEY | FPGA_CTRL_DISPLAY | FPGA_CTRL_DOWNSCALE, kDownscaled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        Composition setup(v);
        HWREGH(FPGA_CTRL) = c.ctrl;
        std::vector<uint16_t> shown;
        v.fpga.compose(shown);
        ASSERT_EQ(shown.size(), 320u * 240u);
        // The composed picture is stored row by row, 320 pixels each, so (10, 20) is at index
        // 6410.
        EXPECT_EQ(shown[20 * 320 + 10], c.keyed);
        // Everywhere else the graphics.
        EXPECT_EQ(shown[20 * 320 + 11], Composition::kGraphics);
        EXPECT_EQ(shown[239 * 320 + 319], Composition::kGraphics);
    }
}

TEST(FpgaModel, TheMemoryWindowShowsTheSelectedPage)
{
    VideoBoard v;
    // The last word of page 5 and the first of page 6 are neighbours in memory, so a page offset
    // wrong by one word would show.
    v.fpga.set_memory(5 * 1024 + 0x3FE, 0xBEEF);
    v.fpga.set_memory(6 * 1024, 0xCAFE);
    HWREGH(FPGA_MEM_PAGE) = 5;
    EXPECT_EQ(HWREGH(FPGA_MEM_WINDOW + 0x3FE), 0xBEEF);
    HWREGH(FPGA_MEM_PAGE) = 6;
    EXPECT_EQ(HWREGH(FPGA_MEM_WINDOW), 0xCAFE);
    EXPECT_EQ(HWREGH(FPGA_MEM_PAGE), 6);
    EXPECT_TRUE(v.clean()) << v.errors();

    // A debugger's reads, at any width: the same bytes, and nothing the model counts as the
    // firmware's. One past the window is not the window's.
    struct Look {
        uint32_t address;
        unsigned size;
        uint32_t value;
    };
    v.fpga.set_memory(6 * 1024 + 2, 0x1234);
    // Bytes are little-endian: FE CA 34 12 from the window's start. Two bytes from offset 1 are CA
    // 34, which reads as 0x34CA.
    const Look looks[] = {{FPGA_MEM_WINDOW, 2, 0xCAFE},
                          {FPGA_MEM_WINDOW, 4, 0x1234CAFE},
                          {FPGA_MEM_WINDOW + 1, 1, 0xCA},
                          {FPGA_MEM_WINDOW + 1, 2, 0x34CA}};
    uint64_t accesses = v.fpga.accesses();
    for (const Look &l : looks) {
        uint32_t value = 0;
        EXPECT_TRUE(v.board.debug_read(l.address, l.size, value)) << std::hex << l.address;
        EXPECT_EQ(value, l.value) << std::hex << l.address << " size " << l.size;
    }
    uint32_t value = 0;
    // Four bytes from 0x3FE would end at 0x402, beyond the window's 0x400 bytes, so the read is
    // refused as a whole.
    EXPECT_FALSE(v.board.debug_read(FPGA_MEM_WINDOW + 0x3FE, 4, value)) << "past the window's end";
    EXPECT_EQ(v.fpga.accesses(), accesses);
    EXPECT_TRUE(v.clean()) << v.errors();
}

TEST(FpgaModel, ResetClearsTheRegistersAndStopsTheCameraClock)
{
    VideoBoard v;
    HWREGH(FPGA_CTRL) = FPGA_CTRL_CAPTURE | FPGA_CTRL_LCD;
    // Turns the backlight on, so that driven_low has to return from 0x0 to its reset value 0x8
    // below.
    HWREGH(FPGA_LINE_SET) = 0x8;
    ASSERT_TRUE(v.camera.clock_running());
    // The GPIO data register takes a pin mask in its address bits 9 to 2: 0x40 << 2 selects pin 6
    // alone, and the port's other pins keep their level.
    v.board.poke(0x40027000 + (0x40 << 2), 0x00); // PH6 low
    EXPECT_TRUE(v.fpga.in_reset());
    EXPECT_EQ(v.fpga.ctrl(), 0u);
    EXPECT_EQ(v.fpga.driven_low(), 0x8);
    EXPECT_FALSE(v.camera.clock_running());
    EXPECT_FALSE(v.panel.driven_by_fpga());
    v.board.poke(0x40027000 + (0x40 << 2), 0x40);
    // Raising the pin is not enough: the camera clock is expected only after the FPGA's
    // configuration time has passed.
    v.advance(sim::Fpga::kConfigureTime);
    EXPECT_TRUE(v.camera.clock_running());
}

} // namespace

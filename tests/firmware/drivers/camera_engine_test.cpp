// The FPGA engine's operations on the FPGA model: single control bits, the key colour, the
// pixel read-back through the memory window, and the frame-end wait with its interrupt handler.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drivers/camera_fpga.h"
#include "platform/hwreg.h"
#include "sim/mcu/gpio.h"
#include "tests/support/video_board/video_board.h"

namespace {

using video_test::VideoBoard;

// Each case runs on a board of its own, and the expected register is built from the starting value
// and the case's two masks. Starting from zero exposes a bit set by mistake, starting from ones a
// bit cleared by mistake; neither start alone would show both.
TEST(CameraEngine, EachOperationChangesOnlyItsOwnControlBit)
{
    struct Case {
        const char *what;
        std::function<void()> operation;
        uint16_t set, cleared;
    };
    // The stop operations get true, the form that returns without waiting for a frame end. The
    // waiting form relies on the interrupt, which is not set up here.
    const Case cases[] = {
        {"capture start", CameraCaptureStart, FPGA_CTRL_CAPTURE, 0},
        {"capture stop", [] { CameraCaptureStop(true); }, 0, FPGA_CTRL_CAPTURE},
        {"display start", CameraDisplayStart, FPGA_CTRL_DISPLAY, 0},
        {"display stop", [] { CameraDisplayStop(true); }, 0, FPGA_CTRL_DISPLAY},
        {"keying on", [] { CameraDisplayChromaKeyEnable(true); }, FPGA_CTRL_KEY, 0},
        {"keying off", [] { CameraDisplayChromaKeyEnable(false); }, 0, FPGA_CTRL_KEY},
        {"downscale on", [] { CameraDisplayDownscaleSet(true); }, FPGA_CTRL_DOWNSCALE, 0},
        {"downscale off", [] { CameraDisplayDownscaleSet(false); }, 0, FPGA_CTRL_DOWNSCALE},
    };
    // From all clear and from all set, twice each: a bit set twice stays set, cleared twice
    // stays clear, and nothing else moves.
    for (const Case &c : cases) {
        for (uint16_t start : {uint16_t(0x0000), uint16_t(0x007F)}) {
            SCOPED_TRACE(testing::Message() << c.what << " from 0x" << std::hex << start);
            VideoBoard v;
            HWREGH(FPGA_CTRL) = start;
            c.operation();
            c.operation();
            EXPECT_EQ(v.fpga.ctrl(), (start | c.set) & ~c.cleared);
            EXPECT_TRUE(v.clean()) << v.errors();
        }
    }
}

TEST(CameraEngine, BufferAddressesAndTheKeyColourGoWhereTheySay)
{
    VideoBoard v;
    CameraCaptureBufferSet(153600, 1280, true);
    CameraDisplayBufferSet(179280, 1280, true);
    // The colour is given as 24-bit red, green, blue and kept as 5-6-5: red 0xFF gives 0xF800,
    // green 0 adds nothing, blue 0xFF gives 0x001F, together 0xF81F.
    CameraDisplayChromaKeySet(0x00FF00FF);
    EXPECT_EQ(v.fpga.reg("FPGA_CAP_ADDR"), 153600u);
    EXPECT_EQ(v.fpga.reg("FPGA_CAP_STRIDE"), 1280u);
    EXPECT_EQ(v.fpga.reg("FPGA_DISP_ADDR"), 179280u);
    EXPECT_EQ(v.fpga.reg("FPGA_DISP_STRIDE"), 1280u);
    EXPECT_EQ(v.fpga.reg("FPGA_KEY_COLOR"), 0xF81Fu);
    EXPECT_TRUE(v.clean()) << v.errors();
}

// Every halfword of video memory holding a value that tells where it is: line and column of a
// buffer at `base` with `stride`.
uint16_t Marker(unsigned x, unsigned y) { return static_cast<uint16_t>((y & 0x3F) << 10 | (x & 0x3FF)); }

void Mark(VideoBoard &v, uint32_t base, unsigned stride, unsigned width, unsigned height)
{
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            v.fpga.set_memory(base + y * stride + 2 * x, Marker(x, y));
        }
    }
}

TEST(CameraEngine, ReadBackContinuesOnTheNextLineAtTheLineLength)
{
    struct Case {
        const char *what;
        bool qvga, capture_buffer;
        uint16_t x, y;
        uint32_t count;
        unsigned width;
    };
    const Case cases[] = {
        {"VGA capture buffer", false, true, 630, 5, 20, 640},
        {"QVGA capture buffer", true, true, 310, 5, 20, 320},
        {"QVGA display buffer", true, false, 315, 7, 10, 320},
        {"VGA, one whole line from its start", false, true, 0, 479, 640, 640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        const uint32_t base = c.capture_buffer ? 153600 : 200000;
        const unsigned stride = c.width == 640 ? 1280 : 640;
        Mark(v, base, stride, c.width, 480);
        // The line length is not an argument of the read; the QVGA bit tells 320 from 640, so it
        // must be in place before the read starts.
        HWREGH(FPGA_CTRL) = c.qvga ? FPGA_CTRL_QVGA : 0;
        if (c.capture_buffer) {
            CameraCaptureBufferSet(base, uint16_t(stride), true);
            // The buffer that is not read gets another base and stride, so mixing up the two would
            // miss the expected markers.
            CameraDisplayBufferSet(0, 640, true);
        } else {
            CameraCaptureBufferSet(0, 640, true);
            CameraDisplayBufferSet(base, uint16_t(stride), true);
        }
        std::vector<uint16_t> out(c.count + 1, 0xDEAD);
        // Taken after the set-up, so that the difference below holds the read's own accesses: 43
        // for 20 pixels.
        uint64_t before = v.fpga.accesses();
        CameraImageDataGet(c.capture_buffer, c.x, c.y, c.count, false, out.data());
        for (uint32_t i = 0; i < c.count; ++i) {
            unsigned x = (c.x + i) % c.width, y = c.y + (c.x + i) / c.width;
            EXPECT_EQ(out[i], Marker(x, y)) << "pixel " << i;
        }
        EXPECT_EQ(out[c.count], 0xDEAD) << "nothing past the count";
        // The control register, base and stride, then a page write and a read per pixel.
        EXPECT_EQ(v.fpga.accesses() - before, 3 + 2 * c.count);
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

TEST(CameraEngine, ReadBackOfNoPixelsStoresNothing)
{
    VideoBoard v;
    // Four bytes of known content would show a stray first pixel in either output format, whether
    // it took two bytes or three.
    uint16_t out[2] = {0xDEAD, 0xBEEF};
    CameraImageDataGet(true, 0, 0, 0, false, out);
    CameraImageDataGet(true, 0, 0, 0, true, out);
    EXPECT_EQ(out[0], 0xDEAD);
    EXPECT_EQ(out[1], 0xBEEF);
}

TEST(CameraEngine, ReadBackIn24BitsGivesBlueGreenRedWithTheLowBitsClear)
{
    struct Case {
        uint16_t pixel;
        uint8_t blue, green, red;
    };
    // Five-bit red and blue move up by three places, six-bit green by two, and the vacated bits
    // stay 0: 0xFFFF gives 0xF8, 0xFC, 0xF8, not 0xFF throughout. 0x0841 holds red 1, green 2 and
    // blue 1, which all come out as 8.
    const Case cases[] = {
        {0xF81F, 0xF8, 0x00, 0xF8}, {0x07E0, 0x00, 0xFC, 0x00}, {0xFFFF, 0xF8, 0xFC, 0xF8},
        {0x0000, 0x00, 0x00, 0x00}, {0x8410, 0x80, 0x80, 0x80}, {0x0841, 0x08, 0x08, 0x08},
    };
    VideoBoard v;
    CameraCaptureBufferSet(153600, 1280, true);
    for (size_t i = 0; i < std::size(cases); ++i) {
        v.fpga.set_memory(153600 + 2 * uint32_t(i), cases[i].pixel);
    }
    uint8_t bytes[3 * std::size(cases) + 1];
    bytes[3 * std::size(cases)] = 0x5A;
    // The output parameter is a halfword pointer in both formats, hence the cast. The count stays
    // in pixels, so 6 pixels fill 18 bytes and the guard byte after them must survive.
    CameraImageDataGet(true, 0, 0, std::size(cases), true, reinterpret_cast<uint16_t *>(bytes));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(bytes[3 * i], cases[i].blue) << std::hex << cases[i].pixel;
        EXPECT_EQ(bytes[3 * i + 1], cases[i].green) << std::hex << cases[i].pixel;
        EXPECT_EQ(bytes[3 * i + 2], cases[i].red) << std::hex << cases[i].pixel;
    }
    EXPECT_EQ(bytes[3 * std::size(cases)], 0x5A);
}

// The synchronous forms, on the firmware context with the FPGA interrupt set up as the camera
// initialisation leaves it: each returns at the frame end it waits for, through the handler.
TEST(CameraEngine, SynchronousOperationsWaitForTheirFrameEndThroughTheInterrupt)
{
    struct Case {
        const char *what;
        std::function<void()> operation;
        bool capture_event;
        uint16_t ctrl_after;
    };
    const Case cases[] = {
        {"capture stop: the frame under way finishes first", [] { CameraCaptureStop(false); }, true, FPGA_CTRL_DISPLAY},
        {"capture buffer: afterwards", [] { CameraCaptureBufferSet(153600, 1280, false); }, true,
         FPGA_CTRL_CAPTURE | FPGA_CTRL_DISPLAY},
        {"display stop: switched off, then a frame without video", [] { CameraDisplayStop(false); }, false,
         FPGA_CTRL_CAPTURE},
        {"display buffer: afterwards", [] { CameraDisplayBufferSet(153600, 1280, false); }, false,
         FPGA_CTRL_CAPTURE | FPGA_CTRL_DISPLAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        ASSERT_TRUE(v.run([] {
            CameraFPGAIntInit();
            CameraCaptureBufferSet(153600, 1280, true);
            CameraCaptureStart();
            CameraDisplayStart();
        }));
        // Start in the middle of a camera frame, so that the capture must wait.
        v.board.scheduler().advance_to(v.camera.next_frame_end() + sim::milliseconds(10));
        uint64_t captured = v.fpga.frames_captured(), shown = v.fpga.frames_displayed();
        uint64_t handled = v.board.stats().by_vector[70];
        const uint16_t ctrl_before = v.fpga.ctrl();

        ASSERT_TRUE(v.run(c.operation, sim::kSecond));
        if (c.capture_event) {
            // Exactly one more: returning early would leave the count unchanged, waiting for a
            // second frame end would add two.
            EXPECT_EQ(v.fpga.frames_captured(), captured + 1);
        } else {
            EXPECT_EQ(v.fpga.frames_displayed(), shown + 1);
        }
        EXPECT_GE(v.board.stats().by_vector[70], handled + 1) << "the handler ran";
        // The handler clears the signal of each event it acknowledges, so 0 means that no wait is
        // left open.
        EXPECT_EQ(g_ulCameraSignals, 0u);
        EXPECT_EQ(v.fpga.reg("FPGA_INT_ENABLE"), 0u) << "back to the events that stay enabled";
        EXPECT_EQ(v.fpga.reg("FPGA_INT_STATUS"), 0u) << "acknowledged";
        EXPECT_FALSE(v.fpga.interrupt_line_low());
        // 0x40 is pin 6. The raw status of a level interrupt follows the line, so it falls only
        // once the FPGA has let go.
        EXPECT_EQ(v.board.gpio('J').reg("GPIORIS") & 0x40, 0u) << "the pin interrupt ends with the line released";
        EXPECT_EQ(v.fpga.ctrl(), c.ctrl_after) << "from 0x" << std::hex << ctrl_before;
        EXPECT_TRUE(v.clean()) << v.errors();
    }
}

// Mask of the last callback, with the number of callbacks beside it: a mask of 0 alone could not
// tell no call from a call that reports nothing.
uint32_t g_ulCallbackEvents;
unsigned g_uCallbacks;
void RecordEvents(uint32_t ulEvents)
{
    g_ulCallbackEvents = ulEvents;
    ++g_uCallbacks;
}

TEST(CameraEngine, TheHandlerAcknowledgesTheFpgaAndCallsTheCallbackOnlyForItsEvents)
{
    struct Case {
        const char *what;
        uint32_t events;
        tCameraCallback callback;
        unsigned calls;
        uint32_t reported;
    };
    // The mask reported is what is both pending and kept. In the last row two events are kept but
    // only the capture end is pending, so that bit alone arrives.
    const Case cases[] = {
        {"no callback", FPGA_INT_CAP_END, nullptr, 0, 0},
        {"no events kept", 0, RecordEvents, 0, 0},
        {"an event that is not pending", FPGA_INT_DISP_END, RecordEvents, 0, 0},
        {"the pending event", FPGA_INT_CAP_END | FPGA_INT_DISP_END, RecordEvents, 1, FPGA_INT_CAP_END},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VideoBoard v;
        g_ulCallbackEvents = 0;
        g_uCallbacks = 0;
        // The interrupt is not set up: the handler is called here, not taken.
        ASSERT_TRUE(v.run([] {
            CameraCaptureBufferSet(153600, 1280, true);
            CameraCaptureStart();
        }));
        HWREGH(FPGA_INT_ENABLE) = FPGA_INT_CAP_END;
        // Capture was started at some point within a camera frame. The second frame end closes a
        // whole frame, which leaves the capture-end event pending for the handler.
        v.board.scheduler().advance_to(v.camera.next_frame_end());
        v.board.scheduler().advance_to(v.camera.next_frame_end());
        ASSERT_EQ(v.fpga.reg("FPGA_INT_STATUS"), FPGA_INT_CAP_END);
        // 0x0100 lies outside the acknowledged events and must come through the handler untouched.
        g_ulCameraSignals = FPGA_INT_CAP_END | 0x0100;
        g_ulCameraEvents = c.events;
        g_pfnCameraCallback = c.callback;

        ASSERT_TRUE(v.run(CameraFPGAIntHandler));
        EXPECT_EQ(v.fpga.reg("FPGA_INT_STATUS"), 0u);
        EXPECT_EQ(g_ulCameraSignals, 0x0100u) << "only the acknowledged events' signals are cleared";
        EXPECT_EQ(g_uCallbacks, c.calls);
        EXPECT_EQ(g_ulCallbackEvents, c.reported);
        EXPECT_FALSE(v.fpga.interrupt_line_low());
        // Put back because these globals outlive the board, and a left-over callback could be run
        // by a later test's interrupt.
        g_ulCameraEvents = 0;
        g_pfnCameraCallback = nullptr;
    }
}

TEST(CameraEngine, InterruptSetUpMakesPj6ALowLevelInterruptWithAPullUp)
{
    VideoBoard v;
    // Set beforehand so that the 0 below is the work of the set-up and not the starting state.
    HWREGH(FPGA_INT_ENABLE) = FPGA_INT_CAP_END;
    ASSERT_TRUE(v.run(CameraFPGAIntInit));
    EXPECT_EQ(v.fpga.reg("FPGA_INT_ENABLE"), 0u);
    sim::PinConfig pin = v.board.gpio('J').config(6);
    EXPECT_FALSE(pin.output);
    EXPECT_FALSE(pin.hardware);
    EXPECT_TRUE(pin.pull_up);
    EXPECT_TRUE(pin.digital);
    EXPECT_EQ(pin.milliamps, 2);
    // Interrupt registers of GPIO port J, bit 6 for PJ6: sense at 0x404, event at 0x40C, mask at
    // 0x410. With sense 1, event 0 selects the low level.
    EXPECT_EQ(v.board.peek(0x4003D000 + 0x404) & 0x40, 0x40u) << "level sensitive";
    EXPECT_EQ(v.board.peek(0x4003D000 + 0x40C) & 0x40, 0x00u) << "low level";
    EXPECT_EQ(v.board.peek(0x4003D000 + 0x410) & 0x40, 0x40u) << "pin interrupt enabled";
    // The second interrupt enable register of the NVIC covers 32 to 63, so interrupt 54 is bit 22.
    // Behind the 16 system exceptions it becomes vector 70, the one counted in the synchronous
    // test.
    EXPECT_EQ(v.board.peek(0xE000E104) & (1u << (54 - 32)), 1u << (54 - 32)) << "interrupt 54 enabled";
    EXPECT_TRUE(v.clean()) << v.errors();
}

} // namespace

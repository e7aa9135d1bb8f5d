// The video widget on the models: its camera initialisation, its paint in the key colour, drag
// scrolling with its clamping and anchor rules, downscale, freeze and blank, and the frame
// read-back.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/camera.h"
#include "drivers/kitronix320x240x16_fpga.h"
#include "drivers/vidwidget.h"
#include "platform/hwreg.h"
#include "tests/support/video_board/video_board.h"

namespace {

using video_test::VideoBoard;

struct Scroll {
    tWidget *widget;
    int16_t x, y;
};
// The callback is a plain function pointer and carries no state, so it records here; each new
// Widget empties the list.
std::vector<Scroll> g_sScrolls;
void OnScroll(tWidget *pWidget, int16_t sX, int16_t sY) { g_sScrolls.push_back({pWidget, sX, sY}); }

// A full-screen widget as the system's, with a scroll callback, on a board whose camera it has
// initialised.
struct Widget : VideoBoard {
    // Zeroed, because the tests that expect no anchor or no offset compare with 0.
    tVideoInst inst{};
    // The widget points at inst in the same object, so a copy of a Widget would still use the
    // original's instance.
    tVideoWidget widget = {
        {sizeof(tVideoWidget),
         nullptr,
         nullptr,
         nullptr,
         &g_sKitronix320x240x16_FPGA,
         {0, 0, 319, 239},
         VideoWidgetMsgProc},
        VIDEO_STYLE_VGA,
        0x00FF00FF,
        0x00FFFFFF,
        0,
        OnScroll,
        &inst,
    };

    // The style has to be in place before VideoWidgetCameraInit, which takes the capture size and
    // control bits from it. ADD_FAILURE is used because a fatal assertion returns from its
    // function and cannot be used in a constructor.
    explicit Widget(uint32_t style = VIDEO_STYLE_VGA)
    {
        widget.ulStyle = style;
        g_sScrolls.clear();
        if (!run([this] { VideoWidgetCameraInit(&widget, video_test::kCaptureBuffer); })) {
            ADD_FAILURE() << "the camera initialisation did not return";
        }
    }
    tWidget *base() { return &widget.sBase; }
    int32_t message(uint32_t msg, int32_t x, int32_t y)
    {
        // Negative positions travel as two's complement in the unsigned parameters: -50 is sent as
        // 0xFFFFFFCE, and the anchor later reads 0xFFCE.
        return VideoWidgetMsgProc(base(), msg, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
};

TEST(VideoWidget, CameraInitialisationSetsTheGeometryAndStartsCapture)
{
    struct Case {
        const char *what;
        uint32_t style;
        uint16_t cap_w, cap_h, stride, disp_w, disp_h;
        uint16_t ctrl;
    };
    // The stride is two bytes per captured pixel, 640 * 2 = 1280, whatever is shown: downscaling
    // halves the display size alone. FPGA_CTRL_DISPLAY is in no row, so the picture stays off
    // until it is unblanked.
    const Case cases[] = {
        {"VGA", VIDEO_STYLE_VGA, 640, 480, 1280, 640, 480, FPGA_CTRL_CAPTURE | FPGA_CTRL_KEY},
        {"QVGA", 0, 320, 240, 640, 320, 240, FPGA_CTRL_CAPTURE | FPGA_CTRL_KEY | FPGA_CTRL_QVGA},
        // Made downscaled: the FPGA shows it so, as the geometry says.
        {"VGA downscaled", VIDEO_STYLE_VGA | VIDEO_STYLE_DOWNSCALE, 640, 480, 1280, 320, 240,
         FPGA_CTRL_CAPTURE | FPGA_CTRL_KEY | FPGA_CTRL_DOWNSCALE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Widget w(c.style);
        EXPECT_EQ(w.inst.ulCapAddr, video_test::kCaptureBuffer);
        EXPECT_EQ(w.inst.usCapWidth, c.cap_w);
        EXPECT_EQ(w.inst.usCapHeight, c.cap_h);
        EXPECT_EQ(w.inst.usStride, c.stride);
        EXPECT_EQ(w.inst.usDispWidth, c.disp_w);
        EXPECT_EQ(w.inst.usDispHeight, c.disp_h);
        EXPECT_EQ(w.inst.sXOffset, 0);
        EXPECT_EQ(w.inst.sYOffset, 0);
        EXPECT_EQ(w.fpga.ctrl(), c.ctrl);
        // The widget's key 0xFF00FF in 5-6-5 bits: red 31, green 0, blue 31.
        EXPECT_EQ(w.fpga.reg("FPGA_KEY_COLOR"), 0xF81Fu);
        EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), video_test::kCaptureBuffer);
        EXPECT_EQ(w.fpga.reg("FPGA_DISP_STRIDE"), c.stride);
        EXPECT_EQ(w.fpga.reg("FPGA_CAP_STRIDE"), c.stride);
        EXPECT_EQ(w.camera.output_width(), c.cap_w);
        EXPECT_TRUE(w.clean()) << w.errors();
    }
}

TEST(VideoWidget, PaintsItsRectangleInTheKeyColourInsideItsOutline)
{
    Widget w;
    // The display driver has to be initialised before painting; its screen memory is then read
    // from address 0 with 640 bytes a row.
    ASSERT_TRUE(w.run([] { Kitronix320x240x16_FPGAInit(0); }));
    w.widget.sBase.sPosition = {10, 20, 19, 29};
    w.widget.ulStyle |= VIDEO_STYLE_OUTLINE;
    w.widget.ucBorderWidth = 2;
    EXPECT_EQ(w.message(WIDGET_MSG_PAINT, 0, 0), 1);
    // The scan reaches two pixels beyond the rectangle on each side, so painting outside it is
    // caught too. The limits are inclusive: with a border of 2, columns 10, 11, 18 and 19 are
    // outline.
    for (unsigned y = 18; y < 32; ++y) {
        for (unsigned x = 8; x < 22; ++x) {
            bool inside = x >= 10 && x <= 19 && y >= 20 && y <= 29;
            bool border = inside && (x < 12 || x > 17 || y < 22 || y > 27);
            uint16_t expected = !inside ? 0x0000 : border ? 0xFFFF : 0xF81F;
            ASSERT_EQ(w.fpga.memory(y * 640 + 2 * x), expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(w.clean()) << w.errors();
}

TEST(VideoWidget, DraggingMovesThePictureWithTheFingerWithinTheFrame)
{
    struct Move {
        int32_t x, y;
        // Whether the picture must move, not what the message returns.
        int32_t result;
        int16_t x_offset, y_offset; // afterwards
        // Anchors are the low 16 bits of the position, even outside the widget: -220 is 0xFF24.
        uint16_t x_anchor, y_anchor;
    };
    struct Case {
        const char *what;
        int32_t down_x, down_y;
        std::vector<Move> moves;
    };
    // The offset grows by anchor minus position and is clamped to 0..320 and 0..240, the 640x480
    // frame less the 320x240 display. In the second case x goes 0 + 100 - 60 = 40, then 40 + 60 -
    // 200 = -100, clamped to 0, while y goes 20, then 20 + 80 - 90 = 10.
    const Case cases[] = {
        {"the example: down at (100, 100), to (60, 80)", 100, 100, {{60, 80, true, 40, 20, 60, 80}}},
        {"the picture follows back, and stops at 0",
         100,
         100,
         {{60, 80, true, 40, 20, 60, 80}, {200, 90, true, 0, 10, 200, 90}}},
        {"at most 320 columns and 240 rows",
         300,
         230,
         {{0, 0, true, 300, 230, 0, 0}, {-50, -50, true, 320, 240, 0xFFCE, 0xFFCE}}},
        // The limits themselves are reached, and one past them is clamped back to them.
        {"exactly 320 columns and 240 rows, then one past",
         100,
         100,
         {{-220, -140, true, 320, 240, 0xFF24, 0xFF74}, {-221, -141, false, 320, 240, 0xFF23, 0xFF73}}},
        {"exactly back to 0, then one past",
         100,
         100,
         {{90, 90, true, 10, 10, 90, 90}, {100, 100, true, 0, 0, 100, 100}, {101, 101, false, 0, 0, 101, 101}}},
        {"nothing changes after clamping: false, but the anchor moves", 10, 10, {{50, 50, false, 0, 0, 50, 50}}},
        {"a move to the anchor itself changes nothing",
         100,
         100,
         {{60, 80, true, 40, 20, 60, 80}, {60, 80, false, 40, 20, 60, 80}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Widget w;
        EXPECT_EQ(w.message(WIDGET_MSG_PTR_DOWN, c.down_x, c.down_y), 1);
        EXPECT_EQ(w.inst.sXStart, c.down_x);
        EXPECT_EQ(w.inst.sYStart, c.down_y);
        size_t scrolls = 0;
        for (const Move &m : c.moves) {
            SCOPED_TRACE(testing::Message() << "to (" << m.x << ", " << m.y << ")");
            // Taken before the message, since the instance holds just the current offsets.
            int16_t x_before = w.inst.sXOffset, y_before = w.inst.sYOffset;
            // The move's result is whether it lies inside the widget; the scroll's shows in
            // the callback.
            EXPECT_EQ(w.message(WIDGET_MSG_PTR_MOVE, m.x, m.y), m.x >= 0 && m.x < 320 && m.y >= 0 && m.y < 240);
            EXPECT_EQ(w.inst.sXOffset, m.x_offset);
            EXPECT_EQ(w.inst.sYOffset, m.y_offset);
            EXPECT_EQ(w.inst.sXStart, m.x_anchor);
            EXPECT_EQ(w.inst.sYStart, m.y_anchor);
            EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"),
                      video_test::kCaptureBuffer + uint32_t(m.y_offset) * 1280 + 2 * uint32_t(m.x_offset));
            bool moved = m.x_offset != x_before || m.y_offset != y_before;
            // Guards the table itself: its result column must agree with the offsets it lists.
            EXPECT_EQ(moved, bool(m.result));
            if (moved) {
                // Exactly one callback for each move; fatal, because back() needs an entry.
                ASSERT_EQ(g_sScrolls.size(), ++scrolls);
                EXPECT_EQ(g_sScrolls.back().widget, w.base());
                EXPECT_EQ(g_sScrolls.back().x, m.x_offset);
                EXPECT_EQ(g_sScrolls.back().y, m.y_offset);
            } else {
                EXPECT_EQ(g_sScrolls.size(), scrolls) << "no callback without a move";
            }
        }
        EXPECT_TRUE(w.clean()) << w.errors();
    }
}

TEST(VideoWidget, TheExampleDragPlacesTheDisplayBuffer25680BytesIn)
{
    Widget w;
    w.message(WIDGET_MSG_PTR_DOWN, 100, 100);
    w.message(WIDGET_MSG_PTR_MOVE, 60, 80);
    // 20 rows of 1280 bytes and 40 pixels of 2 bytes are 25680, on top of a buffer at 153600. The
    // literal checks the address without the expression used in the drag test.
    EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), 179280u);
    EXPECT_EQ(w.fpga.reg("FPGA_DISP_STRIDE"), 1280u);
    // The pointer up is one more position taken into account.
    EXPECT_EQ(w.message(WIDGET_MSG_PTR_UP, 50, 80), 1);
    // 40 + 60 - 50: the anchor left by the move is 60, so ten more columns, 20 bytes, are added.
    EXPECT_EQ(w.inst.sXOffset, 50);
    EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), 179280u + 20);
}

TEST(VideoWidget, PointerRulesOutsideTheWidgetWithoutDragAndDownscaled)
{
    {
        SCOPED_TRACE("a pointer down outside records no anchor");
        Widget w;
        // Shrunk so that (200, 50), still on the screen, lies outside.
        w.widget.sBase.sPosition = {0, 0, 159, 119};
        EXPECT_EQ(w.message(WIDGET_MSG_PTR_DOWN, 200, 50), 0);
        EXPECT_EQ(w.inst.sXStart, 0);
        EXPECT_EQ(w.inst.sYStart, 0);
    }
    {
        SCOPED_TRACE("with VIDEO_STYLE_NO_DRAG nothing happens");
        Widget w(VIDEO_STYLE_VGA | VIDEO_STYLE_NO_DRAG);
        EXPECT_EQ(w.message(WIDGET_MSG_PTR_DOWN, 100, 100), 0);
        EXPECT_EQ(w.message(WIDGET_MSG_PTR_MOVE, 60, 80), 0);
        EXPECT_EQ(w.inst.sXStart, 0);
        EXPECT_EQ(w.inst.sXOffset, 0);
        EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), video_test::kCaptureBuffer);
    }
    {
        SCOPED_TRACE("downscaled, no drag moves the picture");
        Widget w;
        // Downscaled, the 320x240 picture just fills the display, so the clamping range is 0 in
        // both directions.
        ASSERT_TRUE(w.run([&w] { VideoWidgetDownscaleSet(w.base(), true); }));
        w.message(WIDGET_MSG_PTR_DOWN, 100, 100);
        w.message(WIDGET_MSG_PTR_MOVE, 60, 80);
        w.message(WIDGET_MSG_PTR_MOVE, 300, 200);
        EXPECT_EQ(w.inst.sXOffset, 0);
        EXPECT_EQ(w.inst.sYOffset, 0);
        EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), video_test::kCaptureBuffer);
        EXPECT_TRUE(g_sScrolls.empty());
    }
    {
        SCOPED_TRACE("other messages go to the default procedure");
        Widget w;
        EXPECT_EQ(w.message(0x55, 1, 2), 0);
    }
}

TEST(VideoWidget, DownscaleShowsTheWholeFrameAndZoomingInStartsAtTheTopLeft)
{
    Widget w;
    w.message(WIDGET_MSG_PTR_DOWN, 300, 200);
    w.message(WIDGET_MSG_PTR_MOVE, 100, 100);
    // Without a real offset here, the zeros expected after downscaling would prove nothing.
    ASSERT_EQ(w.inst.sXOffset, 200);
    size_t scrolls = g_sScrolls.size();

    ASSERT_TRUE(w.run([&w] { VideoWidgetDownscaleSet(w.base(), true); }));
    EXPECT_TRUE(w.widget.ulStyle & VIDEO_STYLE_DOWNSCALE);
    EXPECT_TRUE(w.fpga.ctrl() & FPGA_CTRL_DOWNSCALE);
    EXPECT_EQ(w.inst.usDispWidth, 320);
    EXPECT_EQ(w.inst.usDispHeight, 240);
    EXPECT_EQ(w.inst.sXOffset, 0);
    EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), video_test::kCaptureBuffer);

    ASSERT_TRUE(w.run([&w] { VideoWidgetDownscaleSet(w.base(), false); }));
    EXPECT_FALSE(w.widget.ulStyle & VIDEO_STYLE_DOWNSCALE);
    EXPECT_FALSE(w.fpga.ctrl() & FPGA_CTRL_DOWNSCALE);
    EXPECT_EQ(w.inst.usDispWidth, 640);
    EXPECT_EQ(w.inst.sXOffset, 0);
    EXPECT_EQ(w.inst.sYOffset, 0);
    EXPECT_EQ(w.fpga.reg("FPGA_DISP_ADDR"), video_test::kCaptureBuffer);
    EXPECT_EQ(g_sScrolls.size(), scrolls) << "the reset of the offsets is not a scroll";
}

TEST(VideoWidget, FreezeAndBlankSwitchCaptureAndDisplay)
{
    Widget w;
    tWidget *base = w.base();
    // Initialisation leaves the display bit clear, so this call turns it on. The freeze and the
    // final blank check the other bit as well, since freezing must not blank and blanking must not
    // stop capture.
    ASSERT_TRUE(w.run([base] { VideoWidgetBlankSet(base, false); }));
    EXPECT_TRUE(w.fpga.ctrl() & FPGA_CTRL_DISPLAY);
    ASSERT_TRUE(w.run([base] { VideoWidgetFreezeSet(base, true); }));
    EXPECT_FALSE(w.fpga.ctrl() & FPGA_CTRL_CAPTURE);
    EXPECT_TRUE(w.fpga.ctrl() & FPGA_CTRL_DISPLAY);
    ASSERT_TRUE(w.run([base] { VideoWidgetFreezeSet(base, false); }));
    EXPECT_TRUE(w.fpga.ctrl() & FPGA_CTRL_CAPTURE);
    ASSERT_TRUE(w.run([base] { VideoWidgetBlankSet(base, true); }));
    EXPECT_FALSE(w.fpga.ctrl() & FPGA_CTRL_DISPLAY);
    EXPECT_TRUE(w.fpga.ctrl() & FPGA_CTRL_CAPTURE);
}

TEST(VideoWidget, ReadsTheFramesLastLineIn24BitsWhateverPartIsShown)
{
    Widget w;
    w.message(WIDGET_MSG_PTR_DOWN, 100, 100);
    w.message(WIDGET_MSG_PTR_MOVE, 0, 0); // another part shown: the coordinates stay the frame's
    // 97 * 639 = 61983 fits in 16 bits, so each column has its own value and a shifted or repeated
    // pixel shows.
    for (unsigned x = 0; x < 640; ++x) {
        w.fpga.set_memory(video_test::kCaptureBuffer + 479 * 1280 + 2 * x, static_cast<uint16_t>(x * 97));
    }
    // 640 pixels of 3 bytes take 1920; the extra byte is a guard against writing past the end.
    std::vector<uint8_t> bytes(1920 + 1, 0x5A);
    tWidget *base = w.base();
    ASSERT_TRUE(
        w.run([&] { VideoWidgetImageDataGet(base, 0, 479, 640, reinterpret_cast<uint16_t *>(bytes.data()), true); }));
    for (unsigned x = 0; x < 640; ++x) {
        uint16_t p = static_cast<uint16_t>(x * 97);
        // The bytes come in the order blue, green, red, each field shifted to the top of its byte
        // with zeros below. For x = 100, p = 9700 gives 32, 188, 32.
        ASSERT_EQ(bytes[3 * x], (p & 0x1F) << 3) << x;
        ASSERT_EQ(bytes[3 * x + 1], ((p >> 5) & 0x3F) << 2) << x;
        ASSERT_EQ(bytes[3 * x + 2], ((p >> 11) & 0x1F) << 3) << x;
    }
    EXPECT_EQ(bytes[1920], 0x5A);
}

TEST(VideoWidget, PictureControlsReachTheSensor)
{
    Widget w;
    tWidget *base = w.base();
    ASSERT_TRUE(w.run([base] {
        VideoWidgetCameraFlipSet(base, true);
        VideoWidgetCameraMirrorSet(base, true);
        VideoWidgetBrightnessSet(base, 0xFF);
        VideoWidgetSaturationSet(base, 0x40);
        VideoWidgetContrastSet(base, 0x80);
    }));
    // Flip and mirror are the two top bits; the mask ignores the others in that register.
    EXPECT_EQ(w.camera.reg(0x0C) & 0xC0, 0xC0);
    EXPECT_EQ(w.camera.reg(0x24), 0xB8);
    EXPECT_EQ(w.camera.reg(0xD8), 0x20);
    EXPECT_EQ(w.camera.reg(0xD4), 0x20);
    EXPECT_TRUE(w.clean()) << w.errors();
}

} // namespace

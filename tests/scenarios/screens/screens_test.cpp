// The whole firmware on the board, touched through the touch panel: the screens of controls as
// they look over the picture, the captions that follow the picture's state, the switching
// between screens, the camera controls and the message box's timeout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/screens.h"
#include "drivers/camera_fpga.h"
#include "tests/support/png_image.h"
#include "tests/support/viewer/viewer.h"

namespace {

using app_test::Point;
using app_test::Viewer;
using test_support::matches_reference;

std::string Reference(const std::string &name) { return "tests/scenarios/screens/reference/" + name + ".png"; }

using app_test::MessageShown;

TEST(Screens, StartUpShowsScreen0WithNoSDCardFoundForThreeSeconds)
{
    Viewer v({.startup_ms = 0});
    sim::Time shown = 0;
    while (v.board.now() < sim::milliseconds(2500) && !MessageShown(v.screen())) {
        v.run_ms(10);
    }
    shown = v.board.now();
    ASSERT_TRUE(MessageShown(v.screen())) << "no message by " << sim::to_milliseconds(shown) << " ms";
    // The box is up; on the Arm processor its text may still be on its way onto the panel.
    v.run_ms(10);
    EXPECT_TRUE(matches_reference(v.screen(), Reference("no_card")));

    while (v.board.now() < shown + sim::milliseconds(3500) && MessageShown(v.screen())) {
        v.run_ms(10);
    }
    // Thirty ticks of 100 ms, the first of them partly gone when the message was set.
    double lasted = sim::to_milliseconds(v.board.now() - shown);
    EXPECT_GE(lasted, 2900.0);
    EXPECT_LE(lasted, 3020.0);
    EXPECT_TRUE(matches_reference(v.screen(), Reference("screen0")));
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulErrMessageTimer), 0u);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

TEST(Screens, WithACardScreen0ShowsNoMessage)
{
    Viewer v({.card = app_test::EmptyCard()});
    EXPECT_TRUE(matches_reference(v.screen(), Reference("screen0")));
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

// Scale and Freeze toggle; their captions, and Freeze's partner's, name what the next press
// does.
TEST(Screens, CaptionsFollowThePictureState)
{
    struct Step {
        Point tap;
        const char *screen;
        uint16_t ctrl; // the FPGA's capture and downscale bits
    };
    const uint16_t live = FPGA_CTRL_CAPTURE;
    const Step steps[] = {
        {app_test::kScale, "zoom", live | FPGA_CTRL_DOWNSCALE},
        {app_test::kScale, "screen0", live},
        {app_test::kFreeze, "frozen", 0},
        {app_test::kScale, "frozen_zoom", FPGA_CTRL_DOWNSCALE},
        {app_test::kFreeze, "zoom", live | FPGA_CTRL_DOWNSCALE},
        {app_test::kScale, "screen0", live},
    };
    Viewer v({.card = app_test::EmptyCard()});
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string("then ") + step.screen);
        v.tap(step.tap);
        EXPECT_EQ(v.fpga.ctrl() & (FPGA_CTRL_CAPTURE | FPGA_CTRL_DOWNSCALE), step.ctrl);
        EXPECT_TRUE(matches_reference(v.screen(), Reference(step.screen)));
    }
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

// "Controls" while live leaves screen 0 and takes the message with it; while frozen the same
// button saves, here without a card, and screen 0 stays.
TEST(Screens, ControlsOrSaveByThePictureState)
{
    Viewer v;
    ASSERT_TRUE(MessageShown(v.screen())) << "No SDCard found";
    v.tap(app_test::kControlsSave);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulScreenIndex), 1u);
    EXPECT_TRUE(matches_reference(v.screen(), Reference("screen1")));
    v.tap(app_test::kMain);
    EXPECT_LT(v.board.now(), sim::milliseconds(3000)) << "the start-up message would still show";
    EXPECT_TRUE(matches_reference(v.screen(), Reference("screen0")));

    v.tap(app_test::kFreeze);
    v.tap(app_test::kControlsSave);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulScreenIndex), 0u);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulCommandFlags), 0u) << "the save command is cleared when the save ends";
    EXPECT_TRUE(matches_reference(v.screen(), Reference("save_no_card")));
    // The report stays two seconds.
    v.run_ms(1700);
    EXPECT_TRUE(MessageShown(v.screen()));
    v.run_ms(300);
    EXPECT_TRUE(matches_reference(v.screen(), Reference("frozen")));
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

// Each case is a test of its own: the firmware's statics are fresh only in a new process.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }

struct HiddenCase {
    const char *name;
    std::vector<Point> to_the_screen;
    uint32_t index;
    const char *screen;
};

void PrintTo(const HiddenCase &c, std::ostream *out) { *out << c.name; }

class HideAndMenu : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HideAndMenu, MenuBringsBackTheScreenThatWasHidden)
{
    const HiddenCase &c = GetParam();
    Viewer v({.card = app_test::EmptyCard()});
    for (Point tap : c.to_the_screen) {
        v.tap(tap);
    }
    ASSERT_EQ(FIRMWARE_VARIABLE(v.board, g_ulScreenIndex), c.index);
    v.tap(c.index == 0 ? app_test::kHide : app_test::kPictureHide);
    EXPECT_TRUE(matches_reference(v.screen(), Reference("hidden")));
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulScreenIndex), c.index);
    v.tap(app_test::kMenu);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulScreenIndex), c.index);
    EXPECT_TRUE(matches_reference(v.screen(), Reference(c.screen)));
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

INSTANTIATE_TEST_SUITE_P(Screens, HideAndMenu,
                         ::testing::Values(HiddenCase{"Screen0", {}, 0, "screen0"},
                                           HiddenCase{"Screen1", {app_test::kControlsSave}, 1, "screen1"}),
                         CaseName<HiddenCase>);

// Flip and mirror are the sensor's: the picture turns, and a second press turns it back.
struct TurnCase {
    const char *name;
    Point button;
    uint8_t bit; // of the sensor's register 0x0C
};

void PrintTo(const TurnCase &c, std::ostream *out) { *out << c.name; }

class FlipAndMirror : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FlipAndMirror, TwiceReturnThePictureAndTheSensor)
{
    const TurnCase &c = GetParam();
    Viewer v({.card = app_test::EmptyCard()});
    v.tap(app_test::kControlsSave);
    const uint8_t reg = v.camera.reg(0x0C);
    const sim::Image before = v.screen();
    v.tap(c.button);
    v.run_ms(100); // a frame of the new picture captured and shown
    EXPECT_EQ(v.camera.reg(0x0C), reg | c.bit);
    EXPECT_NE(v.screen(), before);
    v.tap(c.button);
    v.run_ms(100);
    EXPECT_EQ(v.camera.reg(0x0C), reg);
    EXPECT_EQ(v.screen(), before);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

INSTANTIATE_TEST_SUITE_P(Screens, FlipAndMirror,
                         ::testing::Values(TurnCase{"Flip", app_test::kFlip, 0x80},
                                           TurnCase{"Mirror", app_test::kMirror, 0x40}),
                         CaseName<TurnCase>);

// A slider dragged past its ends gives 254 (the last pixel's share of the range) and 0, and
// the camera receives the same.
struct CameraRegs {
    std::vector<std::pair<uint8_t, uint8_t>> values;     // registers and their values
    std::vector<std::pair<uint8_t, uint8_t>> bits_set;   // registers and bits that must be set
    std::vector<std::pair<uint8_t, uint8_t>> bits_clear; // and clear
};

struct SliderCase {
    const char *name;
    int32_t y;
    const tSliderWidget *slider;
    CameraRegs right, left;
};

void PrintTo(const SliderCase &c, std::ostream *out) { *out << c.name; }

class Sliders : public ::testing::TestWithParam<SliderCase> {};

TEST_P(Sliders, DraggedToTheirEndsSetTheCamera)
{
    const SliderCase &c = GetParam();
    Viewer v({.card = app_test::EmptyCard()});
    v.tap(app_test::kControlsSave);
    // The slider's own value is read on the PC only (its record holds pointers, laid out
    // differently in the board image); on both, the camera's registers show what it gave.
    const bool pc = !test_support::OnArm();
    if (pc) {
        ASSERT_EQ(c.slider->lValue, 128);
    }
    auto check = [&](const CameraRegs &regs) {
        for (auto [reg, value] : regs.values) {
            EXPECT_EQ(v.camera.reg(reg), value) << "register 0x" << std::hex << int(reg);
        }
        for (auto [reg, bits] : regs.bits_set) {
            EXPECT_EQ(v.camera.reg(reg) & bits, bits) << "register 0x" << std::hex << int(reg);
        }
        for (auto [reg, bits] : regs.bits_clear) {
            EXPECT_EQ(v.camera.reg(reg) & bits, 0) << "register 0x" << std::hex << int(reg);
        }
    };
    v.drag({130, c.y}, {319, c.y});
    if (pc) {
        EXPECT_EQ(c.slider->lValue, 254);
    }
    check(c.right);
    v.drag({app_test::kSliderRight, c.y}, {0, c.y});
    if (pc) {
        EXPECT_EQ(c.slider->lValue, 0);
    }
    check(c.left);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
}

// The rows of the brightness and contrast tables for 254 and 0; saturation is half the value.
INSTANTIATE_TEST_SUITE_P(
    Screens, Sliders,
    ::testing::Values(SliderCase{"Brightness",
                                 app_test::kBrightnessY,
                                 &g_sBrightness,
                                 {{{0x24, 0xB8}, {0x25, 0xB0}, {0x26, 0xF8}}, {}, {}},
                                 {{{0x24, 0x30}, {0x25, 0x28}, {0x26, 0x61}}, {}, {}}},
                      SliderCase{"Saturation",
                                 app_test::kSaturationY,
                                 &g_sSaturation,
                                 {{{0xD8, 127}, {0xD9, 127}}, {{0xD2, 0x02}, {0x81, 0x33}}, {}},
                                 {{{0xD8, 0}, {0xD9, 0}}, {{0xD2, 0x02}, {0x81, 0x33}}, {}}},
                      SliderCase{
                          "Contrast",
                          app_test::kContrastY,
                          &g_sContrast,
                          {{{0xD4, 0x30}, {0xD3, 0x00}, {0xD5, 0x20}}, {{0xD2, 0x04}, {0x81, 0x33}}, {{0xDC, 0x04}}},
                          {{{0xD4, 0x10}, {0xD3, 0xD0}, {0xD5, 0x20}}, {{0xD2, 0x04}, {0xDC, 0x04}}, {}}}),
    CaseName<SliderCase>);

} // namespace

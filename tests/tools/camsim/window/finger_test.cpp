// The window's mouse as the finger on the touch panel model: window pixels map through the
// zoom to panel pixels, a drag out of the window stays on the panel's edge, and the finger
// always lifts, whether the button comes up or the window loses the mouse.

#include <gtest/gtest.h>

#include <vector>

#include "sim/board/board.h"
#include "sim/parts/touch_panel.h"
#include "tools/camsim/window.h"

namespace {

enum class Mouse { down, motion, up, lost };

struct Step {
    Mouse what;
    int x, y;       // window pixels
    bool touched;   // the panel afterwards
    int32_t px, py; // where it is touched
};

struct Case {
    const char *name;
    unsigned zoom;
    std::vector<Step> steps;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class FingerOnPanel : public ::testing::TestWithParam<Case> {};

TEST_P(FingerOnPanel, FollowsTheMouse)
{
    const Case &c = GetParam();
    sim::Board board;
    sim::TouchPanel &panel = board.touch_panel();
    const auto &set = sim::TouchPanel::calibration_for(panel.wiring());
    camsim::Finger finger(&panel, c.zoom);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.what) {
        case Mouse::down: finger.button_down(step.x, step.y); break;
        case Mouse::motion: finger.motion(step.x, step.y); break;
        case Mouse::up: finger.button_up(); break;
        case Mouse::lost: finger.lost(); break;
        }
        ASSERT_EQ(panel.touched(), step.touched);
        if (step.touched) {
            sim::TouchPanel::Raw expected = sim::TouchPanel::raw_for(set, step.px, step.py);
            EXPECT_EQ(panel.raw().x, expected.x);
            EXPECT_EQ(panel.raw().y, expected.y);
        }
    }
}

const Case kCases[] = {
    {"press_drag_lift_at_zoom_2",
     2,
     {{Mouse::motion, 50, 50, false, 0, 0}, // moving without the button touches nothing
      {Mouse::down, 201, 101, true, 100, 50},
      {Mouse::motion, 120, 161, true, 60, 80},
      {Mouse::up, 120, 161, false, 0, 0},
      {Mouse::motion, 300, 300, false, 0, 0}}},
    {"every_window_pixel_of_a_panel_pixel_at_zoom_3",
     3,
     {{Mouse::down, 0, 0, true, 0, 0},
      {Mouse::motion, 2, 2, true, 0, 0},
      {Mouse::motion, 3, 5, true, 1, 1},
      {Mouse::motion, 959, 719, true, 319, 239},
      {Mouse::up, 0, 0, false, 0, 0}}},
    {"dragged_out_of_the_window_it_stays_on_the_edge",
     2,
     {{Mouse::down, 600, 400, true, 300, 200},
      {Mouse::motion, 5000, 400, true, 319, 200},
      {Mouse::motion, 600, 481, true, 300, 239},
      {Mouse::motion, -40, -1, true, 0, 0},
      {Mouse::up, -40, -1, false, 0, 0}}},
    {"the_window_losing_the_mouse_lifts_it",
     1,
     {{Mouse::down, 10, 20, true, 10, 20},
      {Mouse::lost, 0, 0, false, 0, 0},
      {Mouse::motion, 30, 30, false, 0, 0},
      {Mouse::up, 30, 30, false, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Mouse, FingerOnPanel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(FingerOnPanel, TheMouseTakesOverAFingerAScriptPutDown)
{
    sim::Board board;
    sim::TouchPanel &panel = board.touch_panel();
    const auto &set = sim::TouchPanel::calibration_for(panel.wiring());
    panel.press(10, 10); // a script's press
    camsim::Finger finger(&panel, 2);
    finger.button_down(100, 100);
    ASSERT_TRUE(panel.touched());
    EXPECT_EQ(panel.raw().x, sim::TouchPanel::raw_for(set, 50, 50).x);
    // The script lifts it meanwhile: the mouse's drag then touches nothing, and its release
    // is harmless.
    panel.release();
    finger.motion(120, 120);
    EXPECT_FALSE(panel.touched());
    finger.button_up();
    EXPECT_FALSE(panel.touched());
}

} // namespace

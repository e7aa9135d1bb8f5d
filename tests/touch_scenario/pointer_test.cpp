// The whole firmware on the FPGA board: a touch reaches the widget tree as a pointer down at the
// touched point, about seven readings after the finger comes down.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/touch.h"
#include "drivers/vidwidget.h"
#include "graphics/widget.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board.h"
#include "sim/touch_panel.h"

extern tVideoWidget g_sBackground; // app/main.cpp

namespace {

struct Delivered {
    uint32_t message;
    int32_t x, y;
    sim::Time at;
};

sim::Board *g_board;
std::vector<Delivered> g_delivered;

// A widget that sees every pointer message the root delivers and claims none, so that the
// widgets of the system get them as well.
int32_t ProbeMsgProc(tWidget *, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2)
{
    if (ulMsg >= WIDGET_MSG_PTR_DOWN && ulMsg <= WIDGET_MSG_PTR_UP) {
        g_delivered.push_back(
            Delivered{ulMsg, static_cast<int32_t>(ulParam1), static_cast<int32_t>(ulParam2), g_board->now()});
    }
    return 0;
}

tWidget g_sProbe = {sizeof(tWidget), 0, 0, 0, 0, {0, 0, 0, 0}, ProbeMsgProc};

TEST(TouchScenario, APressReachesTheWidgetTreeAtItsPointAboutSevenReadingsLater)
{
    rom::install();
    sim::Board board;
    g_board = &board;
    // Linked before start-up, the probe is the root's first child: post-order delivery reaches
    // it before the video widget, which start-up adds after it.
    WidgetAdd(&g_sRoot, &g_sProbe);
    board.start(__vector_table);
    board.run_ms(1500);
    ASSERT_FALSE(board.halted()) << board.halt_reason();
    EXPECT_EQ(g_pfnTSHandler, WidgetPointerMessage);

    sim::TouchPanel &panel = board.touch_panel();
    panel.set_noise(1.0);
    struct Case {
        int32_t x, y;
    };
    // Points on the video, clear of the controls (which would claim the pointer from the root).
    const Case cases[] = {{100, 100}, {20, 200}, {305, 225}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        g_delivered.clear();
        panel.press(c.x, c.y);
        sim::Time touched = board.now();
        board.run_ms(100);
        // The video widget claims the pointer down, so the moves and the up that follow go to
        // it directly (the drag test follows them to the picture); the root delivers the down.
        EXPECT_EQ(g_pPointerWidget, &g_sBackground.sBase);
        panel.release();
        board.run_ms(100);

        ASSERT_EQ(g_delivered.size(), 1u);
        const Delivered &down = g_delivered.front();
        EXPECT_EQ(down.message, uint32_t{WIDGET_MSG_PTR_DOWN});
        EXPECT_NEAR(down.x, c.x, 1);
        EXPECT_NEAR(down.y, c.y, 1);
        // Seven readings of 4 ms; the first may complete up to a cycle after the touch.
        double after = sim::to_milliseconds(down.at - touched);
        EXPECT_GE(after, 24.0);
        EXPECT_LE(after, 32.0);
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

} // namespace

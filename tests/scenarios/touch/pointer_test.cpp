// The whole firmware on the FPGA board: a touch reaches the widget tree as a pointer down at the
// touched point, about seven readings after the finger comes down.

#include <gtest/gtest.h>

#include <memory>

#include "drivers/touch.h"
#include "drivers/vidwidget.h"
#include "graphics/widget.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/processor.h"

extern tVideoWidget g_sBackground; // app/main.cpp

namespace {

// Where the board lays out the video widget (4-byte pointers): its working data's pointer after
// the widget (32 bytes), three colours and style words, the border width's word and the scroll
// callback.
constexpr uint32_t kVideoInstOnBoard = 32 + 5 * 4;

// Whether the video widget holds the pointer: it claimed the last pointer-down.
bool VideoHoldsPointer(const sim::Board &board)
{
    return test_support::FirmwarePointer(board, "g_pPointerWidget", 0, g_pPointerWidget) ==
           test_support::FirmwareAddress(board, "g_sBackground", &g_sBackground.sBase);
}

// The video widget's working data: the drag anchor is the point of the last pointer message.
tVideoInst VideoInst(const sim::Board &board)
{
    return test_support::FirmwareRecord<tVideoInst>(
        board, test_support::FirmwarePointer(board, "g_sBackground", kVideoInstOnBoard, g_sBackground.psVideoInst));
}

TEST(TouchScenario, APressReachesTheWidgetTreeAtItsPointAboutSevenReadingsLater)
{
    rom::install();
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard();
    sim::Board &board = *fitted;
    board.start(__vector_table);
    board.run_ms(1500);
    ASSERT_FALSE(board.halted()) << board.halt_reason();
    EXPECT_EQ(test_support::FirmwarePointer(board, "g_pfnTSHandler", 0, reinterpret_cast<const void *>(g_pfnTSHandler)),
              test_support::FirmwareFunction(board, "WidgetPointerMessage", WidgetPointerMessage));

    sim::TouchPanel &panel = board.touch_panel();
    panel.set_noise(1.0);
    struct Case {
        int32_t x, y;
    };
    // Points on the video, clear of the controls (which would claim the pointer from the root).
    // The video widget claims the pointer-down the root delivers and takes its point as the
    // drag's anchor, so the claim says when the down arrived and the anchor where. The moves
    // and the up that follow go to the claimant directly (the drag test follows them to the
    // picture), and the up ends the claim.
    const Case cases[] = {{100, 100}, {20, 200}, {305, 225}};
    // The claim is looked for every 0.1 ms: it shows within that of the down's arrival.
    const sim::Time step = sim::microseconds(100);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        ASSERT_FALSE(VideoHoldsPointer(board));
        panel.press(c.x, c.y);
        const sim::Time touched = board.now();
        sim::Time claimed = 0;
        tVideoInst at_claim{};
        bool given_up = false;
        while (board.now() < touched + sim::milliseconds(100)) {
            board.run_for(step);
            bool holds = VideoHoldsPointer(board);
            if (holds && claimed == 0) {
                claimed = board.now();
                at_claim = VideoInst(board);
            }
            given_up |= claimed != 0 && !holds;
        }
        EXPECT_FALSE(given_up) << "an up, and another down, while the finger stayed down";
        panel.release();
        board.run_ms(100);
        EXPECT_FALSE(VideoHoldsPointer(board)) << "no up after the release";

        ASSERT_NE(claimed, 0u) << "no pointer-down reached the video widget";
        EXPECT_NEAR(at_claim.sXStart, c.x, 1);
        EXPECT_NEAR(at_claim.sYStart, c.y, 1);
        // Seven readings of 4 ms; the first may complete up to a cycle after the touch.
        double after = sim::to_milliseconds(claimed - touched);
        EXPECT_GE(after, 24.0);
        EXPECT_LE(after, 32.0 + sim::to_milliseconds(step));
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

} // namespace

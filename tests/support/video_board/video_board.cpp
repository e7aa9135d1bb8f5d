/*
 * Starts a simulated board with the firmware's own clock and pin set-up, then runs test jobs on it
 * and reports a halt or a timeout as a failed assertion.
 */
#include "tests/support/video_board/video_board.h"

#include "drivers/set_pinout.h"
#include "periph/rom.h"
#include "platform/vector.h"
#include "rom/host/install.h"

namespace video_test {

namespace {

// Passes the board through so that rom::install() runs inside the initialiser list, ahead of the
// constructor body's first ROM call.
sim::Board &installed(sim::Board &board)
{
    rom::install();
    return board;
}

} // namespace

VideoBoard::VideoBoard(sim::BoardConfig config)
    : board(config), fpga(*installed(board).fpga()), panel(*fpga.panel()), camera(*fpga.camera())
{
    bool done = board.call([] {
        ROM_SysCtlClockSet(0x01C00540);
        PinoutSet();
    });
    // ADD_FAILURE does not stop the constructor, so the test goes on with the board as it is.
    if (!done || !fpga.ready() || !board.errors().empty()) {
        ADD_FAILURE() << "the board did not come up: " << errors();
    }
}

::testing::AssertionResult VideoBoard::run(const std::function<void()> &job, sim::Time limit)
{
    if (board.call(job, limit, __vector_table)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (board.halted() ? "halted: " + board.halt_reason()
                                                            : std::string("still running at the limit"));
}

std::string VideoBoard::errors() const { return "\n" + board.errors().lines("  "); }

} // namespace video_test

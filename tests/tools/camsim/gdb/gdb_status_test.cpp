// What the window's title and the script's status say while GDB holds the processor.
#include <gtest/gtest.h>

#include "tools/camsim/run.h"

namespace {

TEST(CamsimGdbStatus, SaysWhoHoldsTheProcessor)
{
    camsim::Status status;
    status.video = camsim::Status::Video::live;
    EXPECT_EQ(camsim::describe(status), "running, live, no card");
    status.debugger = "stopped in GDB";
    EXPECT_EQ(camsim::describe(status), "stopped in GDB, live, no card");
    status.debugger = "waiting for GDB on 127.0.0.1:3333";
    EXPECT_EQ(camsim::describe(status), "waiting for GDB on 127.0.0.1:3333, live, no card");
    // A halt stays in view.
    status.debugger = "stopped in GDB";
    status.halted = true;
    status.halt_reason = "FaultISR";
    EXPECT_EQ(camsim::describe(status), "stopped in GDB, halted (FaultISR), live, no card");
}

} // namespace

// The message box and the 10 Hz tick, on a fake core that takes the tick wherever the firmware
// could be interrupted: a message stays for its number of ticks (or for ever with 0), and a tick
// that comes in the middle of SetErrorMessage never leaves the box half old, half new.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/screens.h"
#include "graphics/widget.h"
#include "tests/support/fake_core.h"

extern "C" void SysTickIntHandler(void);

namespace {

using test_support::FakeCore;

constexpr uint32_t kWhite = 0xFFFFFF, kSeeThrough = 0xFF00FF;
constexpr uint32_t kFpga = 0xA0000000; // the daughter board's window: painting writes there

// Writes to the FPGA since the log was last cleared: the box was painted when there are some.
unsigned PaintWrites(const FakeCore &core)
{
    unsigned writes = 0;
    for (const FakeCore::Access &a : core.log_of(FakeCore::Kind::write)) {
        writes += (a.addr & 0xF0000000) == kFpga;
    }
    return writes;
}

TEST(MessageBox, AMessageStaysForItsTicksAndTheExpiryPaintsTheBoxSeeThrough)
{
    struct Case {
        const char *text;
        uint32_t timeout;
        unsigned cleared_at; // the tick that clears it, 0: none within the ticks run
    };
    const Case cases[] = {
        {"No SDCard found", 30, 30},
        {"Bitmap saved", 1, 1},
        {"Writing image...", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FakeCore core;
        SetErrorMessage(c.text, c.timeout, true);
        ASSERT_EQ(g_sErrorMessage.ulFillColor, kWhite);
        for (unsigned tick = 1; tick <= 50; ++tick) {
            core.clear_log();
            SysTickIntHandler();
            WidgetMessageQueueProcess();
            bool idle = tick >= c.cleared_at && c.cleared_at != 0;
            ASSERT_EQ(g_sErrorMessage.ulFillColor, idle ? kSeeThrough : kWhite) << "tick " << tick;
            ASSERT_EQ(std::string(g_sErrorMessage.pcText), idle ? "" : c.text) << "tick " << tick;
            ASSERT_EQ(PaintWrites(core) != 0, tick == c.cleared_at) << "tick " << tick;
        }
    }
}

// The previous message is due to expire at the very next tick, a button's paint is pending
// (so that the delivery SetErrorMessage begins with has work to do, as it has when touches
// came during a save), and the tick comes before the n-th access of SetErrorMessage, for each
// n: whatever it expired, the box ends showing the new message with its own timeout (one tick
// down if the tick came after that was stored), and nothing is left to paint.
TEST(MessageBox, ATickAnywhereInSetErrorMessageLeavesTheNewMessageWhole)
{
    struct Case {
        const char *text;
        uint32_t timeout;
        uint32_t fill;
    };
    const Case cases[] = {
        {"Bitmap saved", 20, kWhite},
        {"Writing image...", 0, kWhite},
        {"", 0, kSeeThrough},
    };
    auto before = [] {
        SetErrorMessage("No SDCard found", 1, true);
        WidgetMessageQueueAdd(&g_sHideButton.sBase, WIDGET_MSG_PAINT, 0, 0, false, false);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // A run without the tick: how many accesses there are, and where the pending paint's
        // end and the box's stores lie (just before the queue's lock is taken for its paint).
        unsigned points = 0, stores = 0;
        {
            FakeCore core;
            before();
            core.clear_log();
            SetErrorMessage(c.text, c.timeout, true);
            const std::vector<FakeCore::Access> &log = core.log();
            points = static_cast<unsigned>(log.size());
            while (stores < points && log[stores].kind != FakeCore::Kind::exclusive) {
                ++stores;
            }
        }
        ASSERT_GT(stores, 100u) << "the pending paint's accesses come first";
        ASSERT_LT(stores, points);
        std::vector<unsigned> sample;
        for (unsigned n = 1; n <= points + 1; ++n) {
            if (n <= 32 || (n + 64 >= stores && n <= stores + 64) || n > points - 32 || n % 97 == 0) {
                sample.push_back(n);
            }
        }
        for (unsigned n : sample) {
            SCOPED_TRACE("tick before access " + std::to_string(n) + " of " + std::to_string(points));
            FakeCore core;
            before();
            core.interrupt_before(FakeCore::Kind::any, n, [] { SysTickIntHandler(); });
            SetErrorMessage(c.text, c.timeout, true);
            ASSERT_EQ(core.interrupts_taken(), n <= points ? 1u : 0u);
            if (n > points) {
                SysTickIntHandler(); // after the call: the tick that would come next
            }
            EXPECT_EQ(g_sErrorMessage.ulFillColor, c.fill);
            EXPECT_EQ(std::string(g_sErrorMessage.pcText), c.text);
            EXPECT_TRUE(g_ulErrMessageTimer == c.timeout || (c.timeout != 0 && g_ulErrMessageTimer == c.timeout - 1))
                << "timer " << g_ulErrMessageTimer;
            core.clear_log();
            WidgetMessageQueueProcess();
            EXPECT_EQ(PaintWrites(core), 0u) << "a paint was left over";
        }
    }
}

} // namespace

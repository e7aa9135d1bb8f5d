// Timer 1: periods of its modes, the ADC trigger outputs, time-out interrupts, and the uses of
// it the model reports.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/mcu/core_peripherals.h"
#include "sim/mcu/gp_timer.h"

namespace {

using sim::GpTimer;

// Bit 17 stands for timer 1 in both of these registers: set in kRcgc1 it gives the timer its
// clock, set and cleared in kSrcr1 it resets it.
constexpr uint32_t kRcgc1 = 0x400FE104;
constexpr uint32_t kSrcr1 = 0x400FE044;
constexpr uint32_t kTimer = 0x40031000;
// Offsets from kTimer; set() and get() add the base.
constexpr uint32_t kCfg = 0x000, kTamr = 0x004, kTbmr = 0x008, kCtl = 0x00C, kImr = 0x018, kRis = 0x01C, kMis = 0x020,
                   kIcr = 0x024, kTailr = 0x028, kTbilr = 0x02C, kTapr = 0x038, kTar = 0x048;
// Timer B's bits are timer A's shifted left by eight: 0x0001 becomes 0x0100, 0x0020 becomes
// 0x2000.
constexpr uint32_t kTaen = 0x0001, kTaote = 0x0020, kTben = 0x0100, kTbote = 0x2000;

// The board runs at its reset clock, 16 MHz: 16000 cycles are a millisecond.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock comes first, since with the gate off nothing counts.
        board.poke(kRcgc1, 1u << 17);
        // The listener is not told which half pulsed, so tests that tell A from B ask
        // timer.adc_triggers() instead.
        board.timer1().on_adc_trigger([this] {
            ++triggers;
            pulses.push_back(board.now());
        });
    }
    void set(uint32_t offset, uint32_t value) { board.poke(kTimer + offset, value); }
    uint32_t get(uint32_t offset) { return board.peek(kTimer + offset); }

    sim::Board board;
    // Must stay below board: members are initialised in the order of their declaration, and this
    // reference is taken from it.
    GpTimer &timer = board.timer1();
    // A running total that no reset pulse sets back; tests compare it with the sum so far.
    unsigned triggers = 0;
    std::vector<sim::Time> pulses; // when each trigger pulse came
};

TEST_F(TimerTest, PeriodsFollowModeLoadAndPrescaler)
{
    struct Case {
        const char *what;
        uint32_t cfg, tamr, tailr, tapr;
        uint64_t timeouts_in_10ms;
        bool still_enabled;
    };
    // A period is the load value plus one, in cycles. 15999 gives 16000 cycles, 1 ms, so 10
    // time-outs; a prescaler of 1 divides by two, so 5; 39999 gives 40000 cycles, 2.5 ms, so 4.
    const Case cases[] = {
        {"16-bit periodic, 1 ms", 4, 0x22, 15999, 0, 10, true},
        {"16-bit periodic, prescaler halves the rate", 4, 0x02, 15999, 1, 5, true},
        {"32-bit periodic, 2.5 ms", 0, 0x02, 39999, 0, 4, true},
        {"16-bit one-shot stops after one period", 4, 0x01, 15999, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pulse stops a half left running and clears its registers. Without it, writing
        // GPTMCFG for the next case would be reported as an error, and the exact counts below
        // would include earlier time-outs.
        board.poke(kSrcr1, 1u << 17); // a reset pulse between cases
        board.poke(kSrcr1, 0);
        set(kCfg, c.cfg);
        set(kTamr, c.tamr);
        set(kTailr, c.tailr);
        set(kTapr, c.tapr);
        set(kCtl, kTaen);
        // The last time-out of a 1 ms period falls exactly on the end of this run and is expected
        // to count.
        board.run_ms(10);
        EXPECT_EQ(timer.timeouts(GpTimer::a), c.timeouts_in_10ms);
        // A one-shot half clears its own enable bit at the time-out; a periodic one keeps it.
        EXPECT_EQ((get(kCtl) & kTaen) != 0, c.still_enabled);
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(TimerTest, CurrentCountRunsDownFromTheLoadValue)
{
    set(kCfg, 4);
    set(kTamr, 0x02);
    set(kTailr, 15999);
    EXPECT_EQ(get(kTar), 15999u) << "a stopped half shows its load value";
    set(kCtl, kTaen);
    board.run_for(sim::microseconds(250)); // 4000 cycles
    EXPECT_EQ(get(kTar), 15999u - 4000u);
    // 1000 us are 16000 cycles, exactly load value plus one, so the count passes zero, reloads and
    // comes back to 11999.
    board.run_for(sim::microseconds(1000)); // one more period: the same point of the next one
    EXPECT_EQ(get(kTar), 15999u - 4000u);
}

TEST_F(TimerTest, EachTriggerOutputPulsesAtItsHalfsTimeouts)
{
    struct Case {
        const char *what;
        uint32_t ctl;
        uint32_t tbilr;
        uint64_t a_pulses, b_pulses; // in 10 ms
        size_t instants;             // distinct times among all pulses
    };
    // B's load of 7999 is 8000 cycles, 0.5 ms, hence 20 pulses in 10 ms. In the last case 30
    // pulses are heard, but A's 10 coincide with B's, which leaves 20 distinct times.
    const Case cases[] = {
        {"no trigger output enabled", kTaen | kTben, 15999, 0, 0, 0},
        {"timer A's alone", kTaen | kTben | kTaote, 7999, 10, 0, 10},
        {"timer B's alone, at its own rate", kTaen | kTben | kTbote, 7999, 0, 20, 20},
        {"both, enabled by one write and loaded alike: in step", kTaen | kTben | kTaote | kTbote, 15999, 10, 10, 10},
        {"both, B at twice A's rate: every other B pulse meets A's", kTaen | kTben | kTaote | kTbote, 7999, 10, 20, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board.poke(kSrcr1, 1u << 17);
        board.poke(kSrcr1, 0);
        // The list belongs to the fixture, so the reset pulse does not empty it.
        pulses.clear();
        set(kCfg, 4);
        set(kTamr, 0x22);
        set(kTbmr, 0x22);
        set(kTailr, 15999);
        set(kTbilr, c.tbilr);
        set(kCtl, c.ctl);
        board.run_ms(10);
        EXPECT_EQ(timer.adc_triggers(GpTimer::a), c.a_pulses);
        EXPECT_EQ(timer.adc_triggers(GpTimer::b), c.b_pulses);
        EXPECT_EQ(pulses.size(), c.a_pulses + c.b_pulses) << "listeners hear every pulse of either output";
        // The set merges pulses of equal time: 20 pulses in step leave 10 entries.
        EXPECT_EQ(std::set<sim::Time>(pulses.begin(), pulses.end()).size(), c.instants);
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

// Each half on its own: its time-out raises its own line once unmasked, and only that one.
TEST(TimerInterrupts, TimeoutInterruptsAreRaisedMaskedAndClearedOnEachHalfsOwnLine)
{
    struct Case {
        const char *half;
        uint32_t mode_register, load_register, enable, timeout; // timeout: its RIS, IMR and ICR bit
        unsigned line, other_line;
    };
    const Case cases[] = {
        {"A", kTamr, kTailr, kTaen, 0x001, sim::irq::timer1a, sim::irq::timer1b},
        {"B", kTbmr, kTbilr, kTben, 0x100, sim::irq::timer1b, sim::irq::timer1a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.half);
        // A new board for each half, so no status or mask from A's case can show up in B's.
        sim::Board board;
        board.poke(kRcgc1, 1u << 17);
        auto set = [&](uint32_t offset, uint32_t value) { board.poke(kTimer + offset, value); };
        auto get = [&](uint32_t offset) { return board.peek(kTimer + offset); };
        set(kCfg, 4);
        set(c.mode_register, 0x02);
        set(c.load_register, 15999);
        set(kCtl, c.enable);
        // Exactly one period, so one time-out is latched while the interrupt is still masked.
        board.run_ms(1);
        EXPECT_EQ(get(kRis), c.timeout);
        EXPECT_EQ(get(kMis), 0u);
        EXPECT_FALSE(board.core().line(c.line));
        set(kImr, c.timeout);
        EXPECT_EQ(get(kMis), c.timeout);
        // Unmasking raises the line at once for a time-out that had already happened; no new one
        // is needed.
        EXPECT_TRUE(board.core().line(c.line));
        EXPECT_FALSE(board.core().line(c.other_line));
        set(kIcr, c.timeout);
        // No time passes after the clear, so a further time-out cannot set the bit again. The line
        // falls although the mask bit is still set.
        EXPECT_EQ(get(kRis), 0u);
        EXPECT_FALSE(board.core().line(c.line));
        EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
    }
}

TEST_F(TimerTest, ResetPulseAndClockGateStopTheCount)
{
    set(kCfg, 4);
    set(kTamr, 0x02);
    set(kTailr, 15999);
    set(kCtl, kTaen | kTaote);
    board.run_ms(3);
    EXPECT_TRUE(timer.running(GpTimer::a));

    board.poke(kRcgc1, 0); // clock off: nothing counts
    board.run_ms(3);
    EXPECT_EQ(triggers, 3u);
    // kCtl is not written again: the enable bit outlasts the gated time. Pulses come 1 ms and 2 ms
    // from here, taking the total from 3 to 5.
    board.poke(kRcgc1, 1u << 17); // back on: the enabled half starts a fresh period
    board.run_ms(2);
    EXPECT_EQ(triggers, 5u);

    board.poke(kSrcr1, 1u << 17);
    board.poke(kSrcr1, 0);
    EXPECT_FALSE(timer.running(GpTimer::a));
    EXPECT_EQ(get(kCtl), 0u);
    EXPECT_EQ(get(kTailr), 0xFFFFFFFFu);
    // Two more periods would have added two pulses had the half still been running.
    board.run_ms(2);
    EXPECT_EQ(triggers, 5u);
}

TEST_F(TimerTest, UsesOutsideTheModelAreReported)
{
    struct Step {
        uint32_t offset, value;
    };
    struct Case {
        // A fragment of the message is enough, which is why some of these start or stop in the
        // middle of a phrase.
        const char *expected;
        std::vector<Step> steps;
    };
    // The last step of each case is the one reported; those before it are legal preparation.
    // Rewriting the same value counts too, as with kCfg 4 over 4. 0x10000 is the first load value
    // that does not fit in 16 bits.
    const Case cases[] = {
        {"GPTMCFG written (0x4) while a half runs", {{kCfg, 4}, {kTamr, 2}, {kCtl, kTaen}, {kCfg, 4}}},
        {"only 0 (32-bit timer) and 4 (two 16-bit halves) are modelled", {{kCfg, 1}}},
        {"timer A: capture mode is not modelled", {{kTamr, 0x03}}},
        {"bits 0x10 (capture, PWM, counting up", {{kTamr, 0x12}}},
        {"timer A's mode register written (0x02) while timer A runs",
         {{kCfg, 4}, {kTamr, 2}, {kCtl, kTaen}, {kTamr, 2}}},
        {"timer A is a 16-bit half (GPTMCFG 4), bits 31..16 are lost", {{kCfg, 4}, {kTailr, 0x10000}}},
        {"timer B enabled in 32-bit mode", {{kCfg, 0}, {kTbmr, 2}, {kCtl, kTben}}},
        {"timer A enabled with mode register 0x00", {{kCfg, 4}, {kCtl, kTaen}}},
        {"only the time-out interrupts are modelled", {{kImr, 0x0002}}},
        {"the real-time clock and PWM output are not modelled", {{kCtl, 0x0010}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        board.poke(kSrcr1, 1u << 17);
        board.poke(kSrcr1, 0);
        // Cleared after the pulse, so that only the steps below can add messages.
        board.errors().clear();
        for (const Step &step : c.steps) {
            set(step.offset, step.value);
        }
        EXPECT_TRUE(board.errors().contains(c.expected));
        // Exactly one message: the preparing steps must be silent and the last one reported once.
        EXPECT_EQ(board.errors().messages().size(), 1u);
    }
}

} // namespace

// The simulator core: bus faults, register checks, run control, SysTick and interrupts, the
// exclusive monitor, halts and deadlocks, idle fast-forward and the bit-band aliases.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/host/host_core.h"
#include "platform/hwreg.h"
#include "sim/board/board.h"
#include "sim/mcu/adc.h"
#include "sim/mcu/epi.h"
#include "sim/mcu/gp_timer.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "tests/support/misuse.h"
#include "tests/support/vector_table.h"

namespace {

using sim::Board;

// Bit 0 gates port A's clock; a test that touches port A's registers sets it first, or the access
// is a bus fault.
constexpr uint32_t kRcgc2 = 0x400FE108;
constexpr uint32_t kGpioA = 0x40004000;
constexpr uint32_t kStCtrl = 0xE000E010;
constexpr uint32_t kStReload = 0xE000E014;
constexpr uint32_t kEn0 = 0xE000E100;
constexpr uint32_t kPend0 = 0xE000E200;

// Handlers of a test vector table record when they ran.
std::vector<sim::Time> g_tick_times;
std::vector<unsigned> g_irq_order;
Board *g_board = nullptr;
// Volatile because FlagHandler changes it behind the back of the loop that polls it.
volatile uint32_t g_flag;

void TickHandler() { g_tick_times.push_back(g_board->now()); }
void Irq0Handler() { g_irq_order.push_back(0); }
void Irq5Handler() { g_irq_order.push_back(5); }
void FlagHandler() { HWREGBITW(&g_flag, 0) = 1; }

// Entry 15 is SysTick and interrupt n sits at entry 16 + n, so entry 21 is interrupt 5. Tests that
// need another handler overwrite an entry of their own copy.
struct Vectors : test_support::VectorTable {
    Vectors() : VectorTable({{15, TickHandler}, {16, Irq0Handler}, {21, Irq5Handler}}) {}
};

// The handlers are plain functions without a context argument, so they reach the current board and
// its records through globals. SetUp resets these for each test because they outlive the fixture.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_board = &board;
        g_tick_times.clear();
        g_irq_order.clear();
        g_flag = 0;
    }
    // The board dies with the fixture, so the pointer must not outlast it.
    void TearDown() override { g_board = nullptr; }

    Board board;
    Vectors vectors;
};

// A bus fault ends the firmware's run: call returns false, the board is halted, and the reason is
// found both in the halt text and in the error list.
TEST_F(CoreTest, FaultingAccessesStopTheRunAndNameTheAddress)
{
    struct Case {
        const char *what;
        std::function<void()> access;
        const char *reason;
    };
    const Case cases[] = {
        {"unmapped", [] { (void)static_cast<uint32_t>(HWREG(0x50000000)); },
         "read of 4 bytes at 0x50000000: nothing is mapped"},
        {"unaligned", [] { HWREG(0x400FE102) = 1; }, "write of 4 bytes at 0x400FE102: not aligned"},
        {"clock off", [] { (void)static_cast<uint32_t>(HWREG(kGpioA + 0x400)); },
         "gpio.A: read at offset 0x400 with the port's clock off"},
        {"wrong aperture",
         [] {
             // The port's clock is turned on first, so that the refusal comes from the aperture
             // and not from a gated clock.
             HWREG(kRcgc2) = 1;
             (void)static_cast<uint32_t>(HWREG(0x40058000 + 0x400));
         },
         "through the high-performance bus aperture, but the port is on the peripheral bus"},
        {"SRAM alias by address", [] { HWREG(0x22000000) = 1; }, "write of 4 bytes at 0x22000000: nothing is mapped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A halted board is of no use to the next case, so each one gets its own.
        Board fresh;
        bool after = false;
        EXPECT_FALSE(fresh.call([&] {
            c.access();
            // Reached only if the access returns to the firmware, so a false flag proves that the
            // job was abandoned at the faulting access.
            after = true;
        }));
        EXPECT_TRUE(fresh.halted());
        EXPECT_NE(fresh.halt_reason().find("bus fault"), std::string::npos) << fresh.halt_reason();
        EXPECT_NE(fresh.halt_reason().find(c.reason), std::string::npos) << fresh.halt_reason();
        EXPECT_FALSE(after) << "the firmware went on after the fault";
        EXPECT_TRUE(fresh.errors().contains(c.reason));
    }
}

// Unlike a bus fault, a wrong use of a register that does exist is only recorded: call still
// returns true and the board is not halted.
TEST_F(CoreTest, RegisterMisuseIsAModelErrorAndTheRunGoesOn)
{
    const std::vector<test_support::Misuse> cases = {
        {"reserved bits", [] { HWREG(kGpioA + 0x400) = 0x100; }, "GPIODIR changes reserved bits 0x00000100"},
        {"width", [] { (void)static_cast<uint16_t>(HWREGH(kGpioA + 0x400)); }, "2-byte read of GPIODIR"},
        {"read-only", [] { HWREG(kGpioA + 0x414) = 1; }, "read-only register GPIORIS"},
        {"write-only", [] { (void)static_cast<uint32_t>(HWREG(kGpioA + 0x41C)); }, "write-only register GPIOICR"},
        {"no register", [] { HWREG(kGpioA + 0x600) = 0; }, "offset 0x600: no register there"},
    };
    test_support::ExpectEachRecorded(cases, [](const test_support::Misuse &c) {
        Board fresh;
        // Without port A's clock each of these accesses would fault before the register rules were
        // looked at.
        fresh.poke(kRcgc2, 1);
        EXPECT_TRUE(fresh.errors().empty());
        EXPECT_TRUE(fresh.call(c.misuse));
        EXPECT_FALSE(fresh.halted());
        // An exact count catches a misuse that is reported twice or that sets off a second error.
        EXPECT_EQ(fresh.errors().messages().size(), 1u) << "one error, the misuse's\n" << fresh.errors().lines("  ");
        return fresh.errors();
    });
}

TEST_F(CoreTest, RunsForSpansOfSimulatedTimeAndRunsOn)
{
    // At the reset clock of 16 MHz a count of 16000 is 3 ms.
    uint64_t loops = 0;
    board.call(
        [&] {
            for (;;) {
                // 3 ms at 16 MHz is 48000 cycles, so the delay costs 3 cycles a count.
                CoreDelayLoop(16000);
                ++loops;
            }
        },
        0);
    // With a span of 0 call comes back before any simulated time has passed and leaves the job
    // unfinished. The run_ms calls below carry on the same endless loop, which is why loops adds
    // up across them.
    EXPECT_EQ(board.now(), 0u);
    board.run_ms(30);
    EXPECT_EQ(board.now(), sim::milliseconds(30));
    // Nine delays end at 27 ms. The tenth would end exactly at 30 ms, and the run stops before the
    // firmware gets to count it.
    EXPECT_EQ(loops, 9u); // the tenth delay is under way at 30 ms
    board.run_ms(31);
    EXPECT_EQ(board.now(), sim::milliseconds(61));
    // 61 ms hold 20 whole delays of 3 ms, with 1 ms of the next one spent.
    EXPECT_EQ(loops, 20u);
    EXPECT_FALSE(board.halted());
}

TEST_F(CoreTest, SysTickInterruptsAtItsPeriodWhileUnmasked)
{
    bool done = board.call(
        [] {
            // The counter passes through 0 as well, so a reload of N gives a period of N + 1
            // cycles.
            HWREG(kStReload) = 16000 - 1; // 1 ms at 16 MHz
            HWREG(kStCtrl) = 7;           // processor clock, interrupt, enable
            CoreInterruptsEnable();
            for (;;) {
                CoreWaitForInterrupt();
            }
        },
        sim::milliseconds(5) + sim::kMicrosecond, vectors.table);
    // The job never returns, so it is the time limit that ends the call. The extra microsecond
    // leaves room for the fifth tick, which is recorded 14 cycles, or 875 ns, after 5 ms.
    EXPECT_FALSE(done);
    ASSERT_EQ(g_tick_times.size(), 5u);
    for (size_t i = 0; i < g_tick_times.size(); ++i) {
        // The counter started when the enabling write completed (2 cycles after the reload
        // write); each wrap is taken with the 12 cycles of exception entry.
        EXPECT_EQ(g_tick_times[i], sim::milliseconds(i + 1) + (2 + 12) * 62500) << i;
    }
    EXPECT_EQ(board.stats().by_vector[15], 5u);
}

// Pending interrupts wait while masked, and unmasking lets them in by vector number. The 99 is
// logged between the wait and the unmasking, so its place at the front shows both that the wait
// returned and that no handler had run by then.
TEST_F(CoreTest, MaskedInterruptsWaitAndAreTakenInVectorOrderWhenUnmasked)
{
    board.call(
        [] {
            CoreInterruptsDisable();
            HWREG(kEn0) = (1u << 0) | (1u << 5);
            // One write pends both, so neither is older and only the vector number can decide
            // their order.
            HWREG(kPend0) = (1u << 5) | (1u << 0);
            CoreWaitForInterrupt(); // wakes at once: something enabled is pending
            (void)static_cast<uint32_t>(HWREG(kEn0));
            g_irq_order.push_back(99);
            CoreInterruptsEnable();
        },
        sim::milliseconds(1), vectors.table);
    EXPECT_EQ(g_irq_order, (std::vector<unsigned>{99, 0, 5}));
}

TEST_F(CoreTest, AnInterruptBetweenExclusiveLoadAndStoreMakesTheStoreFail)
{
    volatile uint8_t lock = 0;
    // 9 is neither of the expected results, so a store that never ran cannot pass for one that
    // did.
    uint32_t first = 9, second = 9;
    board.call(
        [&] {
            HWREG(kEn0) = 1;
            CoreInterruptsEnable();
            (void)CoreExclusiveLoadByte(&lock);
            // Taking an exception clears the exclusive monitor, so the store that follows returns
            // 1 and writes nothing. The second pair runs undisturbed, returns 0 and sets the lock.
            HWREG(kPend0) = 1; // taken at the store's interrupt point
            first = CoreExclusiveStoreByte(&lock, 1);
            (void)CoreExclusiveLoadByte(&lock);
            second = CoreExclusiveStoreByte(&lock, 1);
        },
        sim::milliseconds(1), vectors.table);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(lock, 1);
    // A single entry shows that the interrupt came in once, during the first pair and not again in
    // the second.
    EXPECT_EQ(g_irq_order, (std::vector<unsigned>{0}));
}

TEST_F(CoreTest, HaltsAndDeadlocksAreReportedAndTheModelsRunOn)
{
    struct Case {
        const char *what;
        std::function<void()> job;
        const char *reason;
    };
    const Case cases[] = {
        {"halt", [] { CoreHalt("stopped here"); }, "stopped here"},
        {"wait with nothing scheduled", [] { CoreWaitForInterrupt(); },
         "deadlock: wait for interrupt with nothing scheduled"},
        {"wait masked",
         [] {
             // No interrupt is enabled and pending here, which sets this wait apart from the
             // masked one that wakes at once in the test above.
             CoreInterruptsDisable();
             CoreWaitForInterrupt();
         },
         "deadlock: wait for interrupt with interrupts masked"},
        {"null vector",
         [] {
             // Bit 1 is interrupt 1, which is exception 16 + 1 = 17, the entry set to null below.
             HWREG(kEn0) = 1u << 1;
             HWREG(kPend0) = 1u << 1;
             (void)static_cast<uint32_t>(HWREG(kEn0));
         },
         "exception 17 taken, but its vector table entry is 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board fresh;
        Vectors table;
        // This clears the entry in the case's own table. The other cases never raise exception 17,
        // so it does not matter to them.
        table.table[17].pfnHandler = nullptr;
        EXPECT_FALSE(fresh.call(c.job, sim::milliseconds(10), table.table));
        EXPECT_TRUE(fresh.halted());
        EXPECT_NE(fresh.halt_reason().find(c.reason), std::string::npos) << fresh.halt_reason();
        fresh.run_ms(20);
        // Holds for a time from 20 ms up to just under 21 ms: the remainder allows for the part of
        // a millisecond the job may have used before it halted. At 21 ms the remainder is 0 and
        // the check fails.
        EXPECT_EQ(fresh.now(), sim::milliseconds(20) + fresh.now() % sim::milliseconds(1))
            << "time runs on after a halt";
    }
}

TEST_F(CoreTest, AnIdlePollIsFastForwardedToTheNextEvent)
{
    // The main loop's shape: spin on a bit-band read of a RAM word that an interrupt sets.
    vectors.table[15].pfnHandler = FlagHandler;
    sim::Time seen = 0;
    board.call(
        [&] {
            // 1600000 cycles at 16 MHz are 100 ms.
            HWREG(kStReload) = 1600000 - 1; // 100 ms
            HWREG(kStCtrl) = 7;
            CoreInterruptsEnable();
            // There is no wait instruction in this loop, so the simulator has to notice by itself
            // that the polls change nothing and skip ahead to the SysTick event.
            while (HWREGBITW(&g_flag, 0) == 0) {}
            seen = g_board->now();
        },
        sim::kSecond, vectors.table);
    EXPECT_GE(seen, sim::milliseconds(100));
    // The upper bound leaves a millisecond for exception entry, the handler and the last poll, yet
    // fails if the skip overshoots the event by more.
    EXPECT_LT(seen, sim::milliseconds(101));
    EXPECT_GE(board.stats().fast_forwards, 1u);
    // Spinning for 100 ms at 16 MHz unskipped would be over a million polls.
    EXPECT_LT(board.stats().memory_polls, 1000u);
}

TEST_F(CoreTest, PeripheralBitBandAliasChangesOneBitAtomically)
{
    board.poke(kRcgc2, 1);
    // Each bit of the peripheral region has a word of its own in the alias region: 32 bytes of
    // alias for a byte, 4 for a bit. GPIODIR at 0x40004400, bit 3, gives 0x42000000 + 0x88000 +
    // 0xC = 0x4208800C.
    auto alias = [](uint32_t addr, unsigned bit) { return 0x42000000 + (addr - 0x40000000) * 32 + bit * 4; };
    uint32_t read_bit3 = 9, read_bit4 = 9;
    board.call([&] {
        HWREG(kGpioA + 0x400) = 0x81;
        HWREGBITW(kGpioA + 0x400, 3) = 1;
        HWREGBITW(kGpioA + 0x400, 7) = 0;
        read_bit3 = HWREG(alias(kGpioA + 0x400, 3));
        read_bit4 = HWREG(alias(kGpioA + 0x400, 4));
    });
    // 0x81 becomes 0x89 when bit 3 is set and 0x09 when bit 7 is cleared; bit 0 must come through
    // both writes untouched.
    EXPECT_EQ(board.gpio('A').reg("GPIODIR"), 0x09u);
    EXPECT_EQ(read_bit3, 1u);
    EXPECT_EQ(read_bit4, 0u);
    // The message is evaluated only when the check fails, and then the list has a first entry to
    // index.
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

// The peripheral-reset pulse (SRCRn bit b rising) puts each register back to its own reset
// value, not to 0, and leaves the register as written until then.
TEST_F(CoreTest, APeripheralResetPutsEachRegisterBackToItsResetValue)
{
    struct Case {
        const char *name;
        // gate picks the clock and reset registers of a group, four bytes apart, and bit the
        // peripheral within it. Gate 2 gives 0x400FE108 for the clock and 0x400FE048 for the
        // reset.
        unsigned gate, bit;
        uint32_t address, written, reset;
        // Each case runs on a new board, so the device is looked up through a function. The
        // lambdas spell out the reference return type; a deduced one would return a copy, and the
        // reference made from it would dangle.
        std::function<const sim::RegisterDevice &(Board &)> device;
    };
    const Case cases[] = {
        // Port C's debug pins are locked to their function: the write keeps them.
        {"GPIOAFSEL", 2, 2, 0x40006420, 0x3F, 0x0F,
         [](Board &b) -> const sim::RegisterDevice & { return b.gpio('C'); }},
        {"GPIOPCTL", 2, 2, 0x4000652C, 0x00113333, 0x3333,
         [](Board &b) -> const sim::RegisterDevice & { return b.gpio('C'); }},
        {"GPIODR2R", 2, 0, 0x40004500, 0x00, 0xFF, [](Board &b) -> const sim::RegisterDevice & { return b.gpio('A'); }},
        {"GPTMTAILR", 1, 17, 0x40031028, 1234, 0xFFFFFFFF,
         [](Board &b) -> const sim::RegisterDevice & { return b.timer1(); }},
        {"GPTMTBMATCHR", 1, 17, 0x40031034, 5, 0xFFFF,
         [](Board &b) -> const sim::RegisterDevice & { return b.timer1(); }},
        {"ADCSSPRI", 0, 16, 0x40038020, 0x0123, 0x3210,
         [](Board &b) -> const sim::RegisterDevice & { return b.adc0(); }},
        {"I2CMTPR", 1, 12, 0x4002000C, 9, 1, [](Board &b) -> const sim::RegisterDevice & { return b.i2c0(); }},
        {"EPIBAUD", 1, 30, 0x400D0004, 0x00010001, 0, [](Board &b) -> const sim::RegisterDevice & { return b.epi(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        const uint32_t rcgc = 0x400FE100 + 4 * c.gate, srcr = 0x400FE040 + 4 * c.gate;
        // The clock must run before the registers can be reached, and the bits already set are
        // kept.
        b.poke(rcgc, b.peek(rcgc) | 1u << c.bit);
        EXPECT_EQ(c.device(b).reg(c.name), c.reset) << "from power-up";
        b.poke(c.address, c.written);
        // Seeing the written value first proves that the later reset value comes from the pulse
        // and not from a write that was lost.
        EXPECT_EQ(c.device(b).reg(c.name), c.written);
        // The pulse needs both writes: 1 puts the peripheral into reset and 0 lets it out again,
        // so that the bus can read it below.
        b.poke(srcr, 1u << c.bit);
        b.poke(srcr, 0);
        EXPECT_EQ(c.device(b).reg(c.name), c.reset);
        EXPECT_EQ(b.peek(c.address), c.reset) << "as the bus reads it";
        EXPECT_TRUE(b.errors().empty()) << b.errors().messages()[0];
    }
}

// A register whose reads are worked out holds no value to ask for by name.
TEST_F(CoreTest, OnlyRegistersThatHoldAValueAreReadByName)
{
    // The first two names belong to real registers whose reads are computed, the last to none;
    // asking by name throws for both kinds alike, so a mistyped name cannot pass as a 0.
    EXPECT_THROW(board.adc0().reg("ADCSSFIFO3"), std::logic_error);
    EXPECT_THROW(board.gpio('A').reg("GPIOMIS"), std::logic_error);
    EXPECT_THROW(board.gpio('A').reg("NO_SUCH_REGISTER"), std::logic_error);
}

// peek goes around the firmware and costs no simulated time. A bad address is recorded as an error
// but does not halt the board, as the same access inside call would.
TEST_F(CoreTest, AlwaysOnDevicesAnswerTheHarnessWithoutTime)
{
    EXPECT_EQ(board.peek(0x400FE000), 0x10010101u);
    EXPECT_EQ(board.now(), 0u);
    board.peek(0x50000000);
    EXPECT_TRUE(board.errors().contains("bus fault: read of 4 bytes at 0x50000000"));
    EXPECT_FALSE(board.halted());
}

} // namespace

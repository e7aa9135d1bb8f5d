// AIRCR.SYSRESETREQ on the PC processor: the firmware that wrote it never runs on, the
// microcontroller's peripherals and the core go back to their reset state, and the reset entry
// runs again, time going on. What the test keeps in its own statics (not the firmware's) stands
// for what SRAM keeps.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/core.h"
#include "platform/hwreg.h"
#include "sim/board/board.h"
#include "sim/mcu/gpio.h"
#include "tests/support/vector_table.h"

namespace {

constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kStCtrl = 0xE000E010;
constexpr uint32_t kStReload = 0xE000E014;
constexpr uint32_t kEn0 = 0xE000E100;
constexpr uint32_t kPend0 = 0xE000E200;
constexpr uint32_t kPri0 = 0xE000E400;
constexpr uint32_t kRcgc2 = 0x400FE108;
constexpr uint32_t kResc = 0x400FE05C;
constexpr uint32_t kGpioFDir = 0x40025400;
constexpr uint32_t kResetRequest = 0x05FA0004;

// Where the reset is asked for on the first start.
enum class From { thread, interrupt_handler };

From g_from = From::thread;
unsigned g_starts = 0;
unsigned g_irq0_taken = 0;
sim::Board *g_board = nullptr;
sim::Time g_requested_at = 0;
sim::Time g_started_again_at = 0;
// What the second start reads, by register.
struct Seen {
    uint32_t en0, pend0, pri0, st_ctrl, aircr, rcgc2, resc, gpio_f_dir;
};
Seen g_seen{};

void RequestReset()
{
    // Interrupt 1 enabled and pending, held off by the mask or the handler running.
    HWREG(kEn0) = 1u << 1 | 1u;
    HWREG(kPend0) = 1u << 1;
    g_requested_at = g_board->now();
    HWREG(kAircr) = kResetRequest;
    CoreHalt("went on after the reset request");
}

void Irq0Handler()
{
    ++g_irq0_taken;
    if (g_starts == 1 && g_from == From::interrupt_handler) {
        RequestReset();
    }
}

void SysTickHandler() { CoreHalt("SysTick kept running through the reset"); }

void ResetEntry()
{
    ++g_starts;
    if (g_starts == 1) {
        // Everything the reset must put back, set otherwise.
        HWREG(kRcgc2) = 1u << 5;
        (void)static_cast<uint32_t>(HWREG(kRcgc2));
        HWREG(kGpioFDir) = 0x0F;
        HWREG(kPri0) = 0x80;
        HWREG(kStReload) = 1000;
        HWREG(kStCtrl) = 0x7; // running, interrupting, on the processor clock
        HWREG(kAircr) = 0x05FA0300;
        if (g_from == From::thread) {
            CoreInterruptsDisable();
            RequestReset();
        }
        HWREG(kEn0) = 1u;
        HWREG(kPend0) = 1u; // interrupt 0's handler asks for the reset
        (void)static_cast<uint32_t>(HWREG(kEn0));
        CoreHalt("interrupt 0 was not taken");
    }
    g_started_again_at = g_board->now();
    g_seen = {HWREG(kEn0), HWREG(kPend0), HWREG(kPri0), HWREG(kStCtrl), HWREG(kAircr), HWREG(kRcgc2), HWREG(kResc), 0};
    HWREG(kRcgc2) = 1u << 5;
    (void)static_cast<uint32_t>(HWREG(kRcgc2));
    g_seen.gpio_f_dir = HWREG(kGpioFDir);
    // Interrupts are taken again: the mask and the handler of the first start are gone.
    unsigned taken = g_irq0_taken;
    HWREG(kEn0) = 1u;
    HWREG(kPend0) = 1u;
    (void)static_cast<uint32_t>(HWREG(kEn0));
    CoreHalt(g_irq0_taken == taken + 1 ? "done" : "interrupt 0 not taken after the reset");
}

struct Vectors : test_support::VectorTable {
    Vectors() : VectorTable({{1, ResetEntry}, {15, SysTickHandler}, {16, Irq0Handler}}) {}
};

class PcSystemReset : public ::testing::TestWithParam<From> {};

TEST_P(PcSystemReset, StartsTheFirmwareAgainWithTheMicrocontrollerAsOutOfReset)
{
    g_from = GetParam();
    g_starts = 0;
    g_irq0_taken = 0;
    g_seen = {};
    sim::Board board;
    g_board = &board;
    Vectors vectors;
    board.start(vectors.table);
    board.run_ms(5);
    g_board = nullptr;

    EXPECT_EQ(board.halt_reason(), "done");
    EXPECT_EQ(g_starts, 2u) << "the reset entry ran again";
    EXPECT_GE(g_started_again_at, g_requested_at) << "time goes on through the reset";
    EXPECT_GT(g_requested_at, 0u);
    struct Expected {
        uint32_t Seen::*field;
        uint32_t value;
        const char *what;
    };
    const Expected expected[] = {
        {&Seen::en0, 0, "NVIC enables"},
        {&Seen::pend0, 0, "NVIC pending: the interrupt held off went with the reset"},
        {&Seen::pri0, 0, "NVIC priorities"},
        {&Seen::st_ctrl, 0, "SysTick stopped"},
        {&Seen::aircr, 0xFA050000, "AIRCR: PRIGROUP 0"},
        {&Seen::rcgc2, 0, "RCGC2: port F's clock off"},
        {&Seen::resc, 0x10, "RESC: the software reset"},
        {&Seen::gpio_f_dir, 0, "port F's direction register"},
    };
    for (const Expected &e : expected) {
        EXPECT_EQ(g_seen.*e.field, e.value) << std::hex << e.what;
    }
    EXPECT_TRUE(board.errors().messages().empty()) << board.errors().messages().front();
}

// A reset asked for from outside the firmware (a debugger's write, a test's poke) comes before
// the next run, and ends the halt the firmware was in.
TEST(PcSystemResetFromOutside, ComesBeforeTheNextRun)
{
    g_from = From::thread;
    g_starts = 0;
    sim::Board board;
    g_board = &board;
    Vectors vectors;
    board.start(vectors.table);
    board.run_ms(5);
    ASSERT_EQ(board.halt_reason(), "done");
    board.poke(kAircr, kResetRequest);
    board.run_ms(5);
    g_board = nullptr;
    EXPECT_EQ(board.halt_reason(), "done");
    EXPECT_EQ(g_starts, 3u) << "the reset entry ran a third time";
    EXPECT_EQ(g_seen.resc, 0x10u);
}

INSTANTIATE_TEST_SUITE_P(From, PcSystemReset, ::testing::Values(From::thread, From::interrupt_handler),
                         [](const auto &info) { return info.param == From::thread ? "Thread" : "InterruptHandler"; });

} // namespace

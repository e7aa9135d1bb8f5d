// Our ROM library against the models: the interrupt controller, SysTick, GPIO pin interrupts and
// timer 1's halves as the firmware drives them through the ROM tables.

#include <gtest/gtest.h>

#include "periph/registers.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/mcu/gp_timer.h"
#include "sim/mcu/gpio.h"
#include "sim/pc/pc_processor.h"

namespace {

// Each test gets its own fixture object and so a fresh board at reset state, with the 16 MHz clock
// the periods below are worked out from. The board is built before SetUp installs the ROM tables,
// and the test body runs after both, so ROM_ calls can be made from its first line.
class RomTest : public ::testing::Test {
protected:
    void SetUp() override { rom::install(); }
    sim::Board board;
};

TEST_F(RomTest, InterruptOperationsNameInterruptsByVector)
{
    struct Case {
        uint32_t vector;
        unsigned interrupt;
    };
    // A vector is the interrupt number plus 16, the first 16 being the core's own exceptions. 47
    // and 48 stand on either side of a register boundary: interrupt 31 is the last bit of the
    // first 32-bit enable register, 32 the first bit of the second.
    const Case cases[] = {{16, 0}, {33, 17}, {47, 31}, {48, 32}, {70, 54}};
    for (const Case &c : cases) {
        ROM_IntEnable(c.vector);
        EXPECT_TRUE(board.core().enabled(c.interrupt)) << c.vector;
        ROM_IntDisable(c.vector);
        EXPECT_FALSE(board.core().enabled(c.interrupt)) << c.vector;
    }
    ROM_IntEnable(33);
    ROM_IntEnable(70);
    ROM_IntDisable(70);
    EXPECT_TRUE(board.core().enabled(17)) << "a disable leaves the other interrupts enabled";
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(RomTest, SysTickRunsAtThePeriodAndInterruptsWhenAskedTo)
{
    ROM_SysTickPeriodSet(16000);
    // The counter passes through zero, so a period of 16000 cycles needs a reload value of 15999.
    EXPECT_EQ(board.core().systick_reload(), 15999u);
    ROM_SysTickEnable();
    EXPECT_TRUE(board.core().systick_running());
    board.scheduler().advance(sim::milliseconds(3));
    EXPECT_EQ(board.core().systick_wraps(), 3u); // 16000 cycles at 16 MHz: every millisecond
    EXPECT_EQ(board.core().pending_vector(), -1) << "no interrupt before it is enabled";
    ROM_SysTickIntEnable();
    // One more period, hence one more wrap, this time with the interrupt enabled. SysTick is
    // exception 15, just below the vectors of the peripheral interrupts.
    board.scheduler().advance(sim::milliseconds(1));
    EXPECT_EQ(board.core().pending_vector(), 15);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(RomTest, MasterEnableReportsTheMaskItFound)
{
    // 9 is a value the ROM call is not expected to give; left in second it would fail the check
    // for false.
    tBoolean first = 9, second = 9;
    ASSERT_TRUE(board.call([&] {
        CoreInterruptsDisable();
        // The first call finds interrupts masked, returns true and unmasks them; the second finds
        // nothing masked and returns false. A caller can use the result to restore the state it
        // met.
        first = ROM_IntMasterEnable();
        second = ROM_IntMasterEnable();
    }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(board.processor().interrupts_masked());
}

TEST_F(RomTest, ALowLevelPinInterruptFollowsTheLineAndIsCleared)
{
    ROM_SysCtlPeripheralEnable(0x20000100); // port J
    sim::GpioPort &j = board.gpio('J');
    // The line is high before the interrupt is set up, since a low level would assert as soon as
    // it was configured and the first status check would not read 0.
    j.drive(6, sim::PinDrive::high);
    ROM_GPIODirModeSet(GPIO_PORTJ_BASE, 0x40, 0);
    // This gives pin 6 (mask 0x40) the pull-up that raises the line once it is released at the
    // end.
    ROM_GPIOPadConfigSet(GPIO_PORTJ_BASE, 0x40, 1, 0x0A);
    ROM_GPIOIntTypeSet(GPIO_PORTJ_BASE, 0x40, 2);
    ROM_GPIOPinIntEnable(GPIO_PORTJ_BASE, 0x40);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, true), 0u);

    j.drive(6, sim::PinDrive::low);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, true), 0x40u);
    EXPECT_TRUE(board.core().line(sim::irq::gpio_j));
    ROM_GPIOPinIntClear(GPIO_PORTJ_BASE, 0x40);
    // With false the status is the raw one, before the enable mask. Clearing cannot silence a
    // level interrupt while its cause lasts, so a handler has to have the line released first.
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, false), 0x40u) << "a level that holds asserts again";

    j.drive(6, sim::PinDrive::released); // the pull-up takes the line high
    // The clear comes after the release; in the other order the low level would assert again, as
    // it did above.
    ROM_GPIOPinIntClear(GPIO_PORTJ_BASE, 0x40);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, false), 0u);
    EXPECT_FALSE(board.core().line(sim::irq::gpio_j));
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(RomTest, TimerSelectorPicksTheHalvesAndBothStartInStep)
{
    using sim::GpTimer;
    constexpr uint32_t kTar = 0x048, kTbr = 0x04C; // the halves' current counts
    GpTimer &timer = board.timer1();
    struct Case {
        const char *what;
        uint32_t selector;
        bool a, b;
    };
    // The low four bits of the selector stand for timer A and the next four for timer B, so each
    // half is expected to change only when its own four bits are set.
    const Case cases[] = {
        {"0xFF: both halves", 0xFF, true, true},
        {"0x0F: timer A", 0x0F, true, false},
        {"0xF0: timer B", 0xF0, false, true},
        {"bits above the low byte select nothing", 0xFF00, false, false},
    };
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The board is shared by all rows, so the reset is what takes the previous row's load
        // values, enables and trigger outputs away.
        ROM_SysCtlPeripheralReset(SYSCTL_PERIPH_TIMER1);
        ROM_TimerConfigure(TIMER1_BASE, 0x04002222);
        ROM_TimerLoadSet(TIMER1_BASE, c.selector, 15999); // 1 ms at the reset clock
        ROM_TimerControlTrigger(TIMER1_BASE, c.selector, true);
        ROM_TimerEnable(TIMER1_BASE, c.selector);
        // A half that was not selected still reads 0xFFFF, its full 16-bit range, which shows that
        // the load did not spill over.
        EXPECT_EQ(board.peek(TIMER1_BASE + TIMER_O_TAILR), c.a ? 15999u : 0xFFFFu);
        EXPECT_EQ(board.peek(TIMER1_BASE + TIMER_O_TBILR), c.b ? 15999u : 0xFFFFu);
        uint32_t a_bits = TIMER_CTL_TAEN | TIMER_CTL_TAOTE, b_bits = TIMER_CTL_TBEN | TIMER_CTL_TBOTE;
        // The whole control register is compared, so a stray bit for the other half fails too.
        EXPECT_EQ(timer.reg("GPTMCTL"), (c.a ? a_bits : 0) | (c.b ? b_bits : 0));

        // Ten periods of 1 ms and a quarter more: the counts are read well inside a period, where
        // one trigger too many or too few cannot be put down to the edge.
        board.scheduler().advance(sim::milliseconds(10) + sim::microseconds(250));
        EXPECT_EQ(timer.adc_triggers(GpTimer::a), c.a ? 10u : 0u);
        EXPECT_EQ(timer.adc_triggers(GpTimer::b), c.b ? 10u : 0u);
        if (c.a && c.b) {
            // Equal counts need both halves to be enabled by a single register write; two writes
            // would leave one of them behind.
            EXPECT_EQ(board.peek(TIMER1_BASE + kTar), board.peek(TIMER1_BASE + kTbr))
                << "halves enabled together count in step";
        }

        // Turning the selected outputs off leaves the other half's alone.
        ROM_TimerControlTrigger(TIMER1_BASE, 0xFF, true);
        ROM_TimerControlTrigger(TIMER1_BASE, c.selector, false);
        // With both outputs on first, selector 0x0F leaves only timer B's, 0xFF leaves neither,
        // and 0xFF00 leaves both.
        EXPECT_EQ(timer.reg("GPTMCTL") & (TIMER_CTL_TAOTE | TIMER_CTL_TBOTE),
                  (c.a ? 0 : TIMER_CTL_TAOTE) | (c.b ? 0 : TIMER_CTL_TBOTE));
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

} // namespace

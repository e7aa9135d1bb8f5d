// Our ROM library against the models: the interrupt controller, SysTick and GPIO pin
// interrupts as the firmware drives them through the ROM tables.

#include <gtest/gtest.h>

#include "periph/registers.h"
#include "periph/rom.h"
#include "rom/host/install.h"
#include "sim/board.h"
#include "sim/gpio.h"

namespace {

// Calls the ROM functions directly and checks the modelled hardware after each step, with no
// firmware started. Each test gets a fresh board from the fixture, and SetUp installs the ROM
// before the test body makes its first ROM call.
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
    // The ROM takes vector numbers, and the first 16 vectors are the core's own exceptions, so
    // vector 33 is interrupt 17. Vectors 47 and 48 fall either side of the step from one 32-bit
    // enable register to the next.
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
    // The message is evaluated only when the check fails, so an empty list is never indexed.
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(RomTest, SysTickRunsAtThePeriodAndInterruptsWhenAskedTo)
{
    ROM_SysTickPeriodSet(16000);
    // The counter passes through zero as well, so a period of N cycles needs a reload of N - 1.
    EXPECT_EQ(board.core().systick_reload(), 15999u);
    ROM_SysTickEnable();
    EXPECT_TRUE(board.core().systick_running());
    board.scheduler().advance(sim::milliseconds(3));
    EXPECT_EQ(board.core().systick_wraps(), 3u); // 16000 cycles at 16 MHz: every millisecond
    EXPECT_EQ(board.core().pending_vector(), -1) << "no interrupt before it is enabled";
    ROM_SysTickIntEnable();
    board.scheduler().advance(sim::milliseconds(1));
    EXPECT_EQ(board.core().pending_vector(), 15);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(RomTest, MasterEnableReportsTheMaskItFound)
{
    tBoolean first = 9, second = 9;
    ASSERT_TRUE(board.call([&] {
        CoreInterruptsDisable();
        // This call finds interrupts masked and unmasks them, which is why the next one must
        // report false.
        first = ROM_IntMasterEnable();
        second = ROM_IntMasterEnable();
    }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(board.interrupts_masked());
}

TEST_F(RomTest, ALowLevelPinInterruptFollowsTheLineAndIsCleared)
{
    ROM_SysCtlPeripheralEnable(0x20000100); // port J
    sim::GpioPort &j = board.gpio('J');
    // Taken high before the interrupt is enabled, since a low line would assert at once and break
    // the zero status expected below.
    j.drive(6, sim::PinDrive::high);
    ROM_GPIODirModeSet(GPIO_PORTJ_BASE, 0x40, 0);
    ROM_GPIOPadConfigSet(GPIO_PORTJ_BASE, 0x40, 1, 0x0A);
    ROM_GPIOIntTypeSet(GPIO_PORTJ_BASE, 0x40, 2);
    ROM_GPIOPinIntEnable(GPIO_PORTJ_BASE, 0x40);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, true), 0u);

    j.drive(6, sim::PinDrive::low);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, true), 0x40u);
    EXPECT_TRUE(board.core().line(sim::irq::gpio_j));
    // The clear cannot last while the line is still low; the same call works below once the line
    // is high.
    ROM_GPIOPinIntClear(GPIO_PORTJ_BASE, 0x40);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, false), 0x40u) << "a level that holds asserts again";

    j.drive(6, sim::PinDrive::released); // the pull-up takes the line high
    ROM_GPIOPinIntClear(GPIO_PORTJ_BASE, 0x40);
    EXPECT_EQ(ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, false), 0u);
    EXPECT_FALSE(board.core().line(sim::irq::gpio_j));
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

} // namespace

// The compiled peripheral operations against the models (and, for the serial port, against the
// recording fake core): the clock rules, the serial port's rate, pin configuration on both bus
// apertures, pads and pin writes, the I2C error query.

#include <gtest/gtest.h>

#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/registers.h"
#include "periph/rom.h"
#include "periph/ssi.h"
#include "periph/sysctl.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "sim/parts/id_eeprom.h"
#include "tests/support/fake_core.h"

namespace {

// RCC2 can take over from RCC, so the clock cases below set both registers and never just one.
constexpr uint32_t kRcc = SYSCTL_BASE + SYSCTL_O_RCC;
constexpr uint32_t kRcc2 = SYSCTL_BASE + SYSCTL_O_RCC2;

TEST(SysCtlClockGet, FollowsTheClockRegistersAsTheModelDoes)
{
    // Two expected rates per case, because what the function computes and what the board runs at
    // can differ: in the last row the function reports 0 while the model stays at 16 MHz.
    struct Case {
        const char *what;
        uint32_t rcc, rcc2;
        uint32_t hz;       // what SysCtlClockGet reports
        uint32_t model_hz; // what the board runs at
    };
    // The divided rows start from 200 MHz for the PLL (200 / 4 = 50, 200 / 5 = 40), from 400 MHz
    // where the row says so (400 / 8 = 50), and from 16 MHz for the crystal and the internal
    // oscillator (16 / 2 = 8, 16 / 4 = 4).
    const Case cases[] = {
        {"reset: internal oscillator", 0x078E3AD1, 0x07C06810, 16000000, 16000000},
        {"start-up word: PLL / 4", 0x01C00540, 0x07C06810, 50000000, 50000000},
        {"PLL / 5", 0x02400540, 0x07C06810, 40000000, 40000000},
        {"crystal bypassed, / 2", 0x00C02D40, 0x07C06810, 8000000, 8000000},
        {"internal oscillator / 4", 0x078E2D61, 0x07C06810, 4000000, 4000000},
        {"RCC2: 400 MHz / 8", 0x00000540, 0xC1C00000, 50000000, 50000000},
        {"RCC2: PLL / 5", 0x00000540, 0x82000000, 40000000, 40000000},
        {"RCC2: 30 kHz oscillator", 0x00000540, 0x80002830, 30000, 30000},
        {"RCC2: 32.768 kHz oscillator", 0x00000540, 0x80002870, 32768, 32768},
        {"crystal field without a crystal", 0x00002EC0, 0x07C06810, 0, 16000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, so that neither a locked PLL nor a recorded error carries
        // over from the row before.
        sim::Board board;
        // Power the PLL up behind the bypass and let it lock before it is used.
        board.poke(kRcc, c.rcc | 0x800);
        // The bypass bit is set in RCC2 as well, since a row that hands control to RCC2 would
        // otherwise switch to the PLL before it has locked.
        board.poke(kRcc2, c.rcc2 | 0x800);
        board.scheduler().advance(sim::milliseconds(1));
        board.poke(kRcc, c.rcc);
        board.poke(kRcc2, c.rcc2);
        EXPECT_EQ(SysCtlClockGet(), c.hz);
        EXPECT_EQ(board.cpu_hz(), c.model_hz);
        // The message is read only when the expectation fails, that is when the list has a first
        // entry; gtest does not evaluate the streamed part on success.
        EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
    }
}

TEST(SysCtlClockGet, StartUpWordThroughTheRomGives50MHz)
{
    // The ROM tables have to be in place before the first ROM_ call.
    rom::install();
    sim::Board board;
    // The same word as the PLL / 4 row above, this time written by the ROM's own clock sequence
    // instead of by pokes. It is asserted because both rates below mean nothing if the call
    // failed.
    ASSERT_TRUE(board.call([] { ROM_SysCtlClockSet(0x01C00540); }));
    EXPECT_EQ(SysCtlClockGet(), 50000000u);
    EXPECT_EQ(board.cpu_hz(), 50000000u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

// The bit rate is clock / (prescale * (1 + scr)), with an even prescale and scr at most 255. For
// 400000: 50000000 / 400000 = 125, halved and rounded down to 62, so scr is 61 and the real rate
// is 50000000 / 124, slightly above the one asked for.
TEST(SSIConfigSetExpClk, PicksThePrescalerAndRate)
{
    struct Case {
        uint32_t clock, rate, mode;
        uint32_t prescale, scr, cr1;
    };
    // For 50000 a prescaler of 2 would need scr 499, which does not fit; 4 gives 1000 / 4 - 1 =
    // 249. The two unreachable rates end at the limits: 50000000 / 2 = 25 Mbit/s, and 50000000 /
    // (254 * 256), about 769 bit/s.
    const Case cases[] = {
        {50000000, 400000, SSI_MODE_MASTER, 2, 61, 0x00},  // about 403 kbit/s
        {50000000, 12500000, SSI_MODE_MASTER, 2, 1, 0x00}, // exactly 12.5 Mbit/s
        {50000000, 100000, SSI_MODE_MASTER, 2, 249, 0x00},
        {50000000, 50000, SSI_MODE_MASTER, 4, 249, 0x00},  // the first prescaler whose scr fits
        {50000000, 50000000, SSI_MODE_MASTER, 2, 0, 0x00}, // beyond reach: the fastest, no hang
        {50000000, 100, SSI_MODE_MASTER, 254, 255, 0x00},  // below reach: the slowest, no hang
        {50000000, 400000, SSI_MODE_SLAVE, 2, 61, 0x04},
        {50000000, 400000, SSI_MODE_SLAVE_OD, 2, 61, 0x0C},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        test_support::FakeCore core;
        SSIConfigSetExpClk(SSI0_BASE, c.clock, SSI_FRF_MOTO_MODE_0, c.mode, c.rate, 8);
        EXPECT_EQ(core.Read(SSI0_BASE + SSI_O_CPSR, 4), c.prescale);
        // CR0 holds scr from bit 8 up and the frame size less one in its low four bits, so 8 data
        // bits read as 7.
        EXPECT_EQ(core.Read(SSI0_BASE + SSI_O_CR0, 4), (c.scr << 8) | 7);
        EXPECT_EQ(core.Read(SSI0_BASE + SSI_O_CR1, 4), c.cr1);
    }
    // The loop keeps to mode 0 and 8 bits; this call covers the other fields of CR0. Mode 3 adds
    // 0xC0 and 16 bits read as 15, which gives 0x3DCF in all.
    test_support::FakeCore core;
    SSIConfigSetExpClk(SSI0_BASE, 50000000, SSI_FRF_MOTO_MODE_3, SSI_MODE_MASTER, 400000, 16);
    EXPECT_EQ(core.Read(SSI0_BASE + SSI_O_CR0, 4), (61u << 8) | 0xC0 | 15);
}

// A pin word holds the port number from bit 16 up, the shift of the pin's field in the next byte
// and the function in the low byte: 0x00071808 is port 7 (H), shift 0x18 = 24, function 8.
TEST(GPIOPinConfigure, WritesThePortControlFieldOnTheBusThePortIsOn)
{
    sim::Board board;
    board.poke(SYSCTL_BASE + 0x108, 0x1FF);
    GPIOPinConfigure(0x00071808); // PH6, function 8, on the peripheral bus
    // Bit 7 is port H, counting from A as 0. From here on the function has to reach the port
    // through its other aperture, so it must look at this register on each call.
    board.poke(SYSCTL_BASE + SYSCTL_O_GPIOHBCTL, 1u << 7);
    GPIOPinConfigure(0x00071C09); // PH7, function 9, on the high-performance bus
    GPIOPinConfigure(0x00070008); // PH0 too
    // 9 at shift 28, 8 at shift 24 and 8 at shift 0. The field written before the bus changed is
    // still there: both apertures lead to the same register, and each call replaces only its own
    // four bits.
    EXPECT_EQ(board.gpio('H').reg("GPIOPCTL"), 0x98000008u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST(GPIOPadConfigSet, SetsStrengthTypeAndAnalogMode)
{
    sim::Board board;
    board.poke(SYSCTL_BASE + 0x108, 0x1FF);
    sim::GpioPort &e = board.gpio('E');
    GPIOPadConfigSet(GPIO_PORTE_BASE, 0xC0, GPIO_STRENGTH_8MA, GPIO_PIN_TYPE_STD_WPU);
    EXPECT_EQ(e.config(6).milliamps, 8);
    EXPECT_TRUE(e.config(7).digital && e.config(7).pull_up && !e.config(7).analog);
    // Pin 7 alone changes, from a pulled-up digital pad to an analog one, so the digital enable,
    // the pull-up and the 8 mA drive all have to be undone and not merely added to.
    GPIOPadConfigSet(GPIO_PORTE_BASE, 0x80, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_ANALOG);
    EXPECT_TRUE(e.config(7).analog);
    EXPECT_FALSE(e.config(7).digital);
    EXPECT_FALSE(e.config(7).pull_up);
    EXPECT_EQ(e.config(7).milliamps, 2);
    EXPECT_TRUE(e.config(6).digital) << "pins outside ucPins keep their pads";
    // The way back: a digital type must also clear the analog mode set above.
    GPIOPadConfigSet(GPIO_PORTE_BASE, 0x80, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    EXPECT_FALSE(e.config(7).analog);

    GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, 0x0C);
    GPIOPinWrite(GPIO_PORTE_BASE, 0x0C, 0x00);
    // Pins 2 and 3 are both low at this point. The mask 0x04 lets only bit 2 of 0xFF through, so
    // pin 2 rises, pin 3 stays low and the data reads 0x04.
    GPIOPinWrite(GPIO_PORTE_BASE, 0x04, 0xFF); // bits outside ucPins change nothing
    EXPECT_EQ(e.output(2), sim::PinDrive::high);
    EXPECT_EQ(e.output(3), sim::PinDrive::low);
    EXPECT_EQ(e.data(), 0x04u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST(I2CMasterErr, ReportsNothingWhileBusyThenTheTransfersOutcome)
{
    struct Case {
        const char *what;
        bool slave;
        bool lose_arbitration;
        uint32_t error;
    };
    const Case cases[] = {
        {"acknowledged", true, false, I2C_MASTER_ERR_NONE},
        {"no slave", false, false, I2C_MASTER_ERR_ADDR_ACK},
        {"arbitration lost", true, true, I2C_MASTER_ERR_ARB_LOST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::BoardConfig config;
        // The EEPROM is what acknowledges address 0x50; with none fitted the address goes
        // unanswered.
        config.eeprom = c.slave ? sim::EepromContent::fpga : sim::EepromContent::none;
        sim::Board board(config);
        board.poke(SYSCTL_BASE + 0x104, 1u << 12);
        board.poke(SYSCTL_BASE + 0x108, 0x1FF);
        board.poke(GPIO_PORTB_BASE + GPIO_O_AFSEL, 0x0C);
        board.poke(I2C0_MASTER_BASE + I2C_O_MCR, I2C_MCR_MFE);
        // The period is 2 * (1 + 7) * 10 = 160 cycles, 100 kbit/s at 16 MHz.
        board.poke(I2C0_MASTER_BASE + I2C_O_MTPR, 7); // 160 cycles per bit
        if (c.lose_arbitration) {
            board.i2c0().inject_arbitration_loss();
        }
        // The address sits above the direction bit, which is left 0 for a write.
        board.poke(I2C0_MASTER_BASE + I2C_O_MSA, 0x50 << 1);
        board.poke(I2C0_MASTER_BASE + I2C_O_MDR, 0);
        // START and RUN without STOP. This starts the transfer, so the address, the data and any
        // injected fault have to be set up before it.
        board.poke(I2C0_MASTER_BASE + I2C_O_MCS, 0x03);
        // Start, address and one byte: 19 bit times at the reset clock of 16 MHz.
        sim::Time transfer = 19 * 160 * board.scheduler().cycle_time();
        // Stops one unit of simulated time short of the end (1 + 9 + 9 bits, 3040 cycles), so that
        // the single step below pins down the moment the transfer finishes.
        board.scheduler().advance(transfer - 1);
        EXPECT_TRUE(board.i2c0().busy());
        // Even in the cases that will fail, the error stays hidden while the master is busy; a
        // caller has to wait before asking.
        EXPECT_EQ(I2CMasterErr(I2C0_MASTER_BASE), I2C_MASTER_ERR_NONE);
        board.scheduler().advance(1);
        EXPECT_FALSE(board.i2c0().busy());
        EXPECT_EQ(I2CMasterErr(I2C0_MASTER_BASE), c.error);
        EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
    }
}

// Here the recorded errors are the expected result: the model has to notice a driver that breaks
// the order of the protocol.
TEST(I2cMaster, RecordsCommandsOutOfTheProtocol)
{
    struct Case {
        const char *what;
        uint32_t mcr;
        std::vector<uint32_t> commands;
        const char *error;
    };
    const Case cases[] = {
        {"master disabled", 0, {0x03}, "with the master function disabled"},
        {"command while busy", I2C_MCR_MFE, {0x03, 0x01}, "while the master is busy"},
        {"run without start", I2C_MCR_MFE, {0x01}, "RUN without START"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board;
        board.poke(SYSCTL_BASE + 0x104, 1u << 12);
        board.poke(SYSCTL_BASE + 0x108, 0x1FF);
        board.poke(GPIO_PORTB_BASE + GPIO_O_AFSEL, 0x0C);
        board.poke(I2C0_MASTER_BASE + I2C_O_MCR, c.mcr);
        board.poke(I2C0_MASTER_BASE + I2C_O_MSA, 0x50 << 1);
        // No simulated time passes between commands, so in the busy case the second one arrives
        // while the first transfer is still under way.
        for (uint32_t command : c.commands) {
            board.poke(I2C0_MASTER_BASE + I2C_O_MCS, command);
        }
        EXPECT_TRUE(board.errors().contains(c.error));
    }
}

} // namespace

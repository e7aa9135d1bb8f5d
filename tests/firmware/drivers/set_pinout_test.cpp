// Board pin-out and daughter-board identification: the bus arithmetic against its worked
// examples, and PinoutSet on every daughter board the models offer.

#include <gtest/gtest.h>

#include <vector>

#include "drivers/set_pinout.h"
#include "periph/rom.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/mcu/epi.h"
#include "sim/mcu/gpio.h"
#include "sim/mcu/i2c.h"
#include "sim/parts/fpga.h"
#include "sim/parts/id_eeprom.h"

namespace {

TEST(EPIDividerFromRate, RoundsTheRatioDownToEvenAndRewritesThePeriod)
{
    struct Case {
        uint16_t wanted;
        uint32_t clock_ns;
        uint16_t divider;
        uint16_t obtained;
    };
    // Each row keeps obtained = clock_ns * (divider + 1). For 50 ns on a 20 ns clock the ratio 2
    // gives divider 1 and a period of 40 ns, shorter than asked; 10 ns is below one clock, so
    // divider 0 gives 20 ns.
    const Case cases[] = {
        {50, 20, 1, 40}, {80, 20, 3, 80}, {20, 20, 0, 20}, {10, 20, 0, 20}, {41, 20, 1, 40}, {1000, 20, 49, 1000},
    };
    for (const Case &c : cases) {
        uint16_t period = c.wanted;
        EXPECT_EQ(EPIDividerFromRate(&period, c.clock_ns), c.divider) << c.wanted;
        EXPECT_EQ(period, c.obtained) << c.wanted;
    }
}

TEST(SDRAMConfigGet, AddsTheClockBandAndComputesTheRefresh)
{
    struct Case {
        uint32_t hz;
        uint32_t word;
        uint32_t refresh;
    };
    // The refresh count is truncated, and the 16 MHz row fixes where: 16000000 / 4096 truncates to
    // 3906, and 3906 * 64 / 1000 gives 249, whereas dividing by the rows last would give exactly
    // 250.
    const Case cases[] = {
        {50000000, 0xC0000000, 781},
        {30000000, 0x80000000, 468},
        {16000000, 0x40000000, 249},
        {12000000, 0x00000000, 187},
    };
    for (const Case &c : cases) {
        tDaughterIDInfo info = {};
        info.usNumRows = 4096;
        info.ucRefreshInterval = 64;
        info.ulConfigFlags = 0x3;
        uint32_t refresh = 0;
        EXPECT_EQ(SDRAMConfigGet(&info, c.hz, &refresh), c.word | 0x3) << c.hz;
        EXPECT_EQ(refresh, c.refresh) << c.hz;
    }
}

TEST(HB8ConfigGet, AddsWaitStatesBeyondFourBusPeriods)
{
    struct Case {
        uint16_t read_ns, write_ns;
        uint32_t config;
    };
    // Bus period 40 ns: four periods cover 160 ns; each wait state is two periods.
    const Case cases[] = {
        {160, 160, 0x100}, {100, 0, 0x100},   {161, 161, 0x150},
        {241, 200, 0x160}, {400, 320, 0x1B0}, {2000, 2000, 0x1F0},
    };
    // Excess time rounds up to whole wait states: 241 ns is 81 ns over 160, so two 80 ns states,
    // 0x20 in bits 4 and 5; 200 ns needs one, 0x40 in bits 6 and 7. Each field stops at 3, as the
    // 2000 ns row shows.
    for (const Case &c : cases) {
        tDaughterIDInfo info = {};
        info.usRate0nS = 40;
        info.ucReadAccTime = c.read_ns;
        info.ucWriteAccTime = c.write_ns;
        info.ulConfigFlags = 0x100;
        EXPECT_EQ(HB8ConfigGet(&info), c.config) << c.read_ns << " " << c.write_ns;
    }
}

// Where bus signal n comes out.
struct SignalPin {
    char port;
    unsigned pin;
};
// Indexed by signal number, so the order must match the bits of Variant::pins. PH6, the line that
// resets the FPGA board, is entry 26, which no variant's mask claims for the bus.
const SignalPin kSignals[32] = {{'H', 3}, {'H', 2}, {'C', 4}, {'C', 5}, {'C', 6}, {'C', 7}, {'H', 0}, {'H', 1},
                                {'E', 0}, {'E', 1}, {'H', 4}, {'H', 5}, {'F', 4}, {'G', 0}, {'G', 1}, {'F', 5},
                                {'J', 0}, {'J', 1}, {'J', 2}, {'J', 3}, {'D', 2}, {'D', 3}, {'B', 5}, {'B', 4},
                                {'E', 2}, {'E', 3}, {'H', 6}, {'H', 7}, {'J', 4}, {'J', 5}, {'J', 6}, {'G', 7}};

struct PinEvent {
    sim::Time when;
    sim::PinDrive drive;
};

struct Variant {
    const char *what;
    sim::EepromContent eeprom;
    bool mode_zero; // the block with its bus mode cleared
    tDaughterBoard kind;
    // Bit n set means that signal n must be handed to the bus. 0xF00FFFFF is signals 0 to 19 and
    // 28 to 31; the FPGA board's 0xB00FFFFF lacks bit 30, PJ6.
    uint32_t pins;
    // A cfg of 0 means that the bus must stay unconfigured; the other three are then not compared.
    uint32_t cfg, baud, mode, addrmap;
};

class PinoutSetTest : public ::testing::TestWithParam<Variant> {};

TEST_P(PinoutSetTest, IdentifiesTheBoardAndSetsUpPinsAndBus)
{
    const Variant &v = GetParam();
    rom::install();
    sim::BoardConfig config;
    config.eeprom = v.eeprom;
    sim::Board board(config);
    if (v.mode_zero) {
        sim::IdEeprom::Contents block = board.id_eeprom()->contents();
        // Only this byte changes, so the board must still be identified by kind and get its pins,
        // while the bus is left alone.
        block[7] = 0;
        board.id_eeprom()->load(block);
    }
    // Seeded with the released state, so back() is valid at the first change and a size of 1 means
    // that the line was not driven.
    std::vector<PinEvent> reset_line{{0, sim::PinDrive::released}};
    board.gpio('H').on_change([&](sim::GpioPort &port, unsigned pin) {
        // The callback can report other pins of the port too, so these and repeats of the same
        // drive are dropped; what remains is one entry per edge.
        if (pin == 6 && reset_line.back().drive != port.output(6)) {
            reset_line.push_back({board.now(), port.output(6)});
        }
    });

    // As at start-up: the clock first.
    ASSERT_TRUE(board.call([] {
        ROM_SysCtlClockSet(0x01C00540);
        PinoutSet();
    }));
    EXPECT_EQ(g_eDaughterType, v.kind);
    // messages()[0] is evaluated just when the expectation fails, so an empty list is not indexed.
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];

    for (unsigned signal = 0; signal < 32; ++signal) {
        if ((v.pins >> signal) & 1) {
            sim::PinConfig pin = board.gpio(kSignals[signal].port).config(kSignals[signal].pin);
            EXPECT_TRUE(pin.hardware && pin.digital) << "signal " << signal;
            EXPECT_EQ(pin.function, signal == 31 ? 9 : 8) << "signal " << signal;
            EXPECT_EQ(pin.milliamps, 8) << "signal " << signal;
        } else if (kSignals[signal].port == 'J' || kSignals[signal].port == 'G' || kSignals[signal].port == 'H') {
            // Pins of these ports have no fixed function: only the bus could have taken them.
            sim::PinConfig pin = board.gpio(kSignals[signal].port).config(kSignals[signal].pin);
            EXPECT_FALSE(pin.hardware) << "signal " << signal;
        }
    }

    sim::Epi &epi = board.epi();
    if (v.cfg == 0) {
        EXPECT_FALSE(epi.configured());
    } else {
        EXPECT_EQ(epi.reg("EPICFG"), v.cfg);
        EXPECT_EQ(epi.reg("EPIBAUD"), v.baud);
        EXPECT_EQ(epi.reg("EPIMODECFG"), v.mode);
        EXPECT_EQ(epi.reg("EPIADDRMAP"), v.addrmap);
    }

    sim::Fpga *fpga = board.fpga();
    if (v.kind == DAUGHTER_FPGA) {
        ASSERT_NE(fpga, nullptr);
        // PH6 driven low, then high; 0.6 s later FPGA_GLOBAL written 0, once.
        ASSERT_EQ(reset_line.size(), 3u);
        EXPECT_EQ(reset_line[1].drive, sim::PinDrive::low);
        EXPECT_EQ(reset_line[2].drive, sim::PinDrive::high);
        // PinoutSet has returned by now, so this spans the 0.6 s wait and the write after it;
        // under 1 ms is left for the latter.
        sim::Time wait = board.now() - reset_line[2].when;
        EXPECT_GE(wait, sim::milliseconds(600));
        EXPECT_LT(wait, sim::milliseconds(601));
        EXPECT_EQ(fpga->reset_pulses(), 1u);
        EXPECT_EQ(fpga->accesses(), 1u);
        EXPECT_EQ(fpga->reg("FPGA_GLOBAL"), 0u);
        EXPECT_TRUE(fpga->ready());
    } else {
        EXPECT_EQ(reset_line.size(), 1u) << "PH6 is touched only for the FPGA board";
        if (fpga != nullptr) {
            EXPECT_EQ(fpga->accesses(), 0u);
        }
    }
}

// The flaky row expects the same as the fpga row because a retry must lead to the same set-up, and
// nomarker the same as none because a block without its marker counts as no board. The name taken
// from what must be unique and alphanumeric for the test framework.
INSTANTIATE_TEST_SUITE_P(
    EveryBoard, PinoutSetTest,
    ::testing::Values(
        Variant{"fpga", sim::EepromContent::fpga, false, DAUGHTER_FPGA, 0xB00FFFFF, 0x10, 0x00000000, 0x11, 0x50},
        Variant{"none", sim::EepromContent::none, false, DAUGHTER_NONE, 0xF00FFFFF, 0x11, 0x00000000, 0xC30D0000, 0x0D},
        Variant{"nomarker", sim::EepromContent::nomarker, false, DAUGHTER_NONE, 0xF00FFFFF, 0x11, 0x00000000,
                0xC30D0000, 0x0D},
        Variant{"sram", sim::EepromContent::sram, false, DAUGHTER_SRAM_FLASH, 0xF00FFFFF, 0x12, 0x00010001, 0x50, 0x0D},
        Variant{"flaky", sim::EepromContent::flaky, false, DAUGHTER_FPGA, 0xB00FFFFF, 0x10, 0x00000000, 0x11, 0x50},
        Variant{"mode0", sim::EepromContent::sram, true, DAUGHTER_SRAM_FLASH, 0xF00FFFFF, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.what); });

TEST(PinoutSet, ABoardWhoseFirstReadFailsIsFoundByTheSecond)
{
    rom::install();
    sim::BoardConfig config;
    config.eeprom = sim::EepromContent::flaky;
    sim::Board board(config);
    ASSERT_TRUE(board.call(PinoutSet));
    EXPECT_EQ(g_eDaughterType, DAUGHTER_FPGA);
    EXPECT_EQ(board.id_eeprom()->reads_started(), 1u); // the second attempt's
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST(PinoutSet, ArbitrationLostResetsTheMasterAndTheSecondReadFindsTheBoard)
{
    rom::install();
    sim::Board board;
    // The loss hits the first read; the default board carries the FPGA daughter board, so the
    // second one has something to find.
    board.i2c0().inject_arbitration_loss();
    ASSERT_TRUE(board.call(PinoutSet));
    EXPECT_EQ(g_eDaughterType, DAUGHTER_FPGA);
    EXPECT_EQ(board.i2c0().resets(), 2u); // at identification, then after the lost arbitration
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST(PinoutSet, TwoFailedReadsGiveNoBoardAndTheDefaults)
{
    rom::install();
    sim::Board board;
    // Both attempts fail here. A third would succeed and report DAUGHTER_FPGA, so the result also
    // bounds the number of retries.
    board.id_eeprom()->fail_next(2);
    ASSERT_TRUE(board.call(PinoutSet));
    EXPECT_EQ(g_eDaughterType, DAUGHTER_NONE);
    EXPECT_EQ(board.epi().reg("EPICFG"), 0x11u);
    EXPECT_EQ(board.epi().reg("EPIADDRMAP"), 0x0Du);
    EXPECT_EQ(board.fpga()->reset_pulses(), 0u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

} // namespace

// The external bus and the FPGA behind it: what the bus refuses, and what the FPGA demands of
// its reset and its register widths.

#include <gtest/gtest.h>

#include <functional>

#include "platform/hwreg.h"
#include "sim/board/board.h"
#include "sim/mcu/gpio.h"
#include "sim/parts/fpga.h"

namespace {

// Base of the bus controller's own registers; the window it opens for the FPGA is at 0xA0000000.
constexpr uint32_t kEpi = 0x400D0000;

// The FPGA board's set-up done by hand: bus clock on, data lines 0 to 15 handed to the bus,
// 16-bit general-purpose mode, the peripheral window at 0xA0000000 (64 KB).
void SetUpBus(sim::Board &board, uint32_t cfg = 0x10, uint32_t mode = 0x11, uint32_t map = 0x50)
{
    // The clocks of the bus controller and of the GPIO ports come first, since the writes below go
    // to registers that refuse access while their clock is off.
    board.poke(0x400FE104, 1u << 30);
    board.poke(0x400FE108, 0x1FF);
    // Base address and pin mask of each port that carries data lines: 6 + 4 + 2 + 2 + 2 pins make
    // up the 16 signals.
    static const struct {
        uint32_t base;
        uint32_t pins;
    } kDataPorts[] = {
        {0x40027000, 0x3F}, {0x40006000, 0xF0}, {0x40024000, 0x03}, {0x40025000, 0x30}, {0x40026000, 0x03}};
    for (const auto &port : kDataPorts) {
        // PC0 to PC3 stay the debug port's (locked) pins.
        uint32_t kept = port.base == 0x40006000 ? 0x0F : 0x00;
        board.poke(port.base + 0x420, port.pins | kept);
        board.poke(port.base + 0x51C, port.pins | kept);
        // Each pin has a 4-bit function field, and 8 hands it to the bus. For pins 4 to 7 of port
        // C this gives 0x88880000 on top of the kept 0x3333, so 0x88883333.
        uint32_t pctl = kept ? 0x3333 : 0;
        for (unsigned pin = 0; pin < 8; ++pin) {
            if ((port.pins >> pin) & 1) {
                pctl |= 8u << (4 * pin);
            }
        }
        board.poke(port.base + 0x52C, pctl);
    }
    board.poke(kEpi + 0x000, cfg);
    board.poke(kEpi + 0x010, mode);
    board.poke(kEpi + 0x01C, map);
}

// Resets the FPGA through PH6 and waits until it has configured itself.
void ResetFpga(sim::Board &board)
{
    board.poke(0x40027000 + 0x400, 0x40);
    // Port H also carries data lines on pins 0 to 5, so their enable bits are written again along
    // with that of PH6.
    board.poke(0x40027000 + 0x51C, 0x40 | 0x3F);
    // The data register takes its pin mask from the address: offset 0x40 << 2 reaches PH6 alone.
    // Going low and then high is the reset, and configuration starts from the rising edge.
    board.poke(0x40027000 + (0x40 << 2), 0x00);
    board.poke(0x40027000 + (0x40 << 2), 0x40);
    board.scheduler().advance(sim::Fpga::kConfigureTime);
}

TEST(ExternalBus, RefusesWhatItsConfigurationDoesNotCarry)
{
    struct Case {
        const char *what;
        uint32_t cfg, mode, map;
        std::function<void()> access;
        const char *fault;
    };
    // The window of 64 KB ends at 0xA000FFFF, so 0xA0010000 is the first address outside it.
    const Case cases[] = {
        {"mode not set", 0x00, 0x11, 0x50, [] { HWREGH(0xA0000000) = 0; }, "before its mode is set"},
        {"outside the window", 0x10, 0x11, 0x50, [] { HWREGH(0xA0010000) = 0; }, "no external-bus window covers it"},
        {"no window at all", 0x10, 0x11, 0x00, [] { HWREGH(0xA0000000) = 0; }, "no external-bus window covers it"},
        {"byte on the 16-bit bus", 0x10, 0x11, 0x50, [] { HWREGB(0xA0000000) = 0; },
         "a 8-bit access, but the bus carries 16-bit"},
        {"nothing in the RAM window", 0x10, 0x11, 0x5D, [] { HWREGH(0x60000000) = 0; },
         "nothing on the daughter board answers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board;
        SetUpBus(board, c.cfg, c.mode, c.map);
        // The FPGA is made ready in every case, so a refusal can only come from the bus.
        ResetFpga(board);
        EXPECT_FALSE(board.call(c.access));
        EXPECT_NE(board.halt_reason().find(c.fault), std::string::npos) << board.halt_reason();
        // The count shows that the bus stopped the access before it reached the FPGA.
        EXPECT_EQ(board.fpga()->accesses(), 0u);
    }
}

TEST(ExternalBus, ForwardsInsideTheWindowAtTheBusCost)
{
    sim::Board board;
    SetUpBus(board);
    ResetFpga(board);
    // Taken after the reset, which itself moves the clock on by the configuration time.
    sim::Time before = board.now();
    ASSERT_TRUE(board.call([] { HWREGH(0xA0000000) = 0x1234; }));
    // Two cycles into the controller, one bus clock at divider 0, at the 16 MHz reset clock.
    EXPECT_EQ(board.now() - before, 3 * board.scheduler().cycle_time());
    EXPECT_EQ(board.fpga()->reg("FPGA_GLOBAL"), 0x1234u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST(ExternalBus, DataLinesNotHandedToTheBusAreAModelError)
{
    sim::Board board;
    SetUpBus(board);
    ResetFpga(board);
    // Clearing the alternate-function bits takes both pins from the bus although their function
    // fields still say 8. Each missing line is reported on its own.
    board.poke(0x40026000 + 0x420, 0x00); // PG0 and PG1: signals 13 and 14
    board.call([] { HWREGH(0xA0000000) = 0; });
    EXPECT_TRUE(board.errors().contains("data signal 13 (PG0) is not handed to the external bus"));
    EXPECT_TRUE(board.errors().contains("data signal 14 (PG1) is not handed to the external bus"));
}

TEST(Fpga, AnswersOnlyAfterItsResetAndConfigurationAt16Bits)
{
    struct Case {
        const char *what;
        // Brings the FPGA to the state under test, after the bus has been set up and before the
        // access.
        std::function<void(sim::Board &)> before;
        std::function<void()> access;
        const char *error; // nullptr: none
    };
    const Case cases[] = {
        {"never reset", [](sim::Board &) {}, [] { HWREGH(0xA0000000) = 0; }, "before the FPGA was reset through PH6"},
        {"held in reset",
         [](sim::Board &b) {
             b.poke(0x40027000 + 0x400, 0x40);
             b.poke(0x40027000 + 0x51C, 0x7F);
             b.poke(0x40027000 + (0x40 << 2), 0x00);
         },
         [] { HWREGH(0xA0000000) = 0; }, "while PH6 holds the FPGA in reset"},
        {"still configuring",
         [](sim::Board &b) {
             // The FPGA is fully configured first and then reset again. The old configuration no
             // longer counts: 100 ms after the second pulse it is still loading.
             ResetFpga(b);
             b.poke(0x40027000 + (0x40 << 2), 0x00);
             b.poke(0x40027000 + (0x40 << 2), 0x40);
             b.scheduler().advance(sim::milliseconds(100));
         },
         [] { HWREGH(0xA0000000) = 0; }, "while the FPGA still loads its configuration"},
        {"32-bit access of a 16-bit register", ResetFpga, [] { HWREG(0xA0000000) = 0; }, "4-byte write of FPGA_GLOBAL"},
        {"ready", ResetFpga, [] { HWREGH(0xA0000000) = 0; }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board board;
        SetUpBus(board);
        c.before(board);
        // The bus accepts these accesses, so even the wrong ones let the firmware run to its end.
        // What the FPGA objects to is recorded as a model error and does not halt the board.
        EXPECT_TRUE(board.call(c.access));
        if (c.error == nullptr) {
            EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
        } else {
            // This check can fail with an empty list, so the message must not index it unguarded.
            EXPECT_TRUE(board.errors().contains(c.error))
                << (board.errors().empty() ? "" : board.errors().messages()[0]);
        }
    }
}

} // namespace

// The GPIO port model: masked data access, pin levels seen from outside, pin interrupts, the
// commit lock and the change notifications other devices are wired through.

#include <gtest/gtest.h>

#include <vector>

#include "platform/core.h"
#include "platform/hwreg.h"
#include "sim/board/board.h"
#include "sim/mcu/gpio.h"
#include "tests/support/vector_table.h"

namespace {

using sim::PinDrive;

constexpr uint32_t kPortJ = 0x4003D000;
constexpr uint32_t kDir = 0x400, kIs = 0x404, kIbe = 0x408, kIev = 0x40C, kIm = 0x410, kRis = 0x414, kMis = 0x418,
                   kIcr = 0x41C, kAfsel = 0x420, kOdr = 0x50C, kPur = 0x510, kDen = 0x51C;

class GpioTest : public ::testing::Test {
protected:
    void SetUp() override { board.poke(0x400FE108, 0x1FF); }
    void set(uint32_t offset, uint32_t value) { board.poke(kPortJ + offset, value); }
    uint32_t get(uint32_t offset) { return board.peek(kPortJ + offset); }

    sim::Board board;
    sim::GpioPort &port = board.gpio('J');
};

TEST_F(GpioTest, DataAccessesSeeOnlyThePinsTheirAddressSelects)
{
    set(kDen, 0xFF);
    set(kDir, 0xFF);
    struct Case {
        uint32_t mask;
        uint32_t value;
        uint32_t data_after;
    };
    // Each write starts from all pins low.
    const Case cases[] = {
        {0xFF, 0xA5, 0xA5}, // all pins
        {0x0F, 0xFF, 0x0F}, // only the low four change
        {0x40, 0xBF, 0x00}, // PJ6 selected, but the value's bit 6 is 0
        {0x00, 0xFF, 0x00}, // no pins selected: nothing changes
    };
    for (const Case &c : cases) {
        set(0x3FC, 0);
        set(c.mask << 2, c.value);
        EXPECT_EQ(port.data(), c.data_after) << std::hex << c.mask;
        EXPECT_EQ(get(0x3FC), c.data_after);
        EXPECT_EQ(get(c.mask << 2), c.data_after & c.mask);
    }
    EXPECT_TRUE(board.errors().empty());
}

TEST_F(GpioTest, PinLevelsFollowDirectionDriveAndPads)
{
    std::vector<unsigned> changes;
    port.on_change([&](sim::GpioPort &, unsigned pin) { changes.push_back(pin); });
    set(kDen, 0xFF);
    changes.clear();

    // An input floats low, follows an outside drive, and a pull-up holds it high when released.
    EXPECT_FALSE(port.level(6));
    port.drive(6, PinDrive::high);
    EXPECT_EQ(get(0x100), 0x40u);
    set(kPur, 0x40);
    port.drive(6, PinDrive::released);
    EXPECT_TRUE(port.level(6));

    // An output drives its data bit; open drain only pulls low.
    set(kDir, 0x01);
    set(0x004, 0x01);
    EXPECT_EQ(port.output(0), PinDrive::high);
    set(kOdr, 0x01);
    EXPECT_EQ(port.output(0), PinDrive::released);
    set(0x004, 0x00);
    EXPECT_EQ(port.output(0), PinDrive::low);
    // Handed to a peripheral, the pin is no longer the port's to drive.
    set(kAfsel, 0x01);
    EXPECT_EQ(port.output(0), PinDrive::released);
    EXPECT_TRUE(port.config(0).hardware);

    EXPECT_EQ(changes, (std::vector<unsigned>{6, 6, 6, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(board.errors().empty());

    // Driving against the port is contention.
    set(kAfsel, 0);
    set(kOdr, 0);
    port.drive(0, PinDrive::high);
    EXPECT_TRUE(board.errors().contains("pin PJ0: the port drives it low while a device drives it high"));
}

TEST_F(GpioTest, PinInterruptsDetectLevelsAndEdges)
{
    struct Case {
        const char *what;
        uint32_t is, ibe, iev;
        std::vector<PinDrive> sequence; // outside drive of PJ6: the first before the detector is armed
        uint32_t ris_after;
        bool cleared_by_icr;
    };
    const Case cases[] = {
        {"low level", 1, 0, 0, {PinDrive::low}, 0x40, false},
        {"low level gone", 1, 0, 0, {PinDrive::low, PinDrive::high}, 0x00, true},
        {"rising edge", 0, 0, 1, {PinDrive::low, PinDrive::high}, 0x40, true},
        {"rising edge, no rise", 0, 0, 1, {PinDrive::high, PinDrive::low}, 0x00, true},
        {"falling edge", 0, 0, 0, {PinDrive::high, PinDrive::low}, 0x40, true},
        {"both edges", 0, 1, 0, {PinDrive::low, PinDrive::high}, 0x40, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Board fresh;
        fresh.poke(0x400FE108, 0x1FF);
        sim::GpioPort &j = fresh.gpio('J');
        j.drive(6, c.sequence[0]);
        fresh.poke(kPortJ + kDen, 0x40);
        fresh.poke(kPortJ + kIs, c.is << 6);
        fresh.poke(kPortJ + kIbe, c.ibe << 6);
        fresh.poke(kPortJ + kIev, c.iev << 6);
        fresh.poke(kPortJ + kIcr, 0xFF);
        fresh.poke(kPortJ + kIm, 0x40);
        for (size_t i = 1; i < c.sequence.size(); ++i) {
            j.drive(6, c.sequence[i]);
        }
        EXPECT_EQ(fresh.peek(kPortJ + kRis), c.ris_after);
        EXPECT_EQ(fresh.peek(kPortJ + kMis), c.ris_after);
        EXPECT_EQ(fresh.core().line(sim::irq::gpio_j), c.ris_after != 0);
        fresh.poke(kPortJ + kIcr, 0x40);
        EXPECT_EQ(fresh.peek(kPortJ + kRis) == 0, c.cleared_by_icr || c.ris_after == 0);
        EXPECT_TRUE(fresh.errors().empty());
    }
}

// A level interrupt keeps coming back until its cause is gone.
int g_entries;
sim::Board *g_level_board;
void LevelHandler()
{
    if (++g_entries == 3) {
        g_level_board->gpio('J').drive(6, PinDrive::high);
    }
    HWREG(kPortJ + kIcr) = 0x40;
}

TEST_F(GpioTest, ALevelInterruptIsTakenAgainUntilTheLineIsReleased)
{
    g_entries = 0;
    g_level_board = &board;
    const test_support::VectorTable vectors({{16 + sim::irq::gpio_j, LevelHandler}});
    port.drive(6, PinDrive::high);
    board.call(
        [&] {
            HWREG(kPortJ + kDen) = 0x40;
            HWREG(kPortJ + kIs) = 0x40; // low level
            HWREG(kPortJ + kIm) = 0x40;
            HWREG(0xE000E104) = 1u << (sim::irq::gpio_j - 32);
            g_level_board->gpio('J').drive(6, PinDrive::low);
            for (int i = 0; i < 10; ++i) {
                (void)static_cast<uint32_t>(HWREG(kPortJ + kRis));
            }
        },
        sim::milliseconds(1), vectors.table);
    EXPECT_EQ(g_entries, 3);
    EXPECT_TRUE(board.errors().empty());
}

TEST_F(GpioTest, LockedPinsKeepTheirSettingsUntilCommitted)
{
    constexpr uint32_t kPortB = 0x40005000;
    board.poke(kPortB + kDen, 0xFF);
    EXPECT_EQ(board.peek(kPortB + kDen), 0x7Fu);
    EXPECT_TRUE(board.errors().contains("GPIODEN: pins 0x80 are locked by the commit register"));
    board.errors().clear();
    board.poke(kPortB + 0x520, 0x4C4F434B);
    board.poke(kPortB + 0x524, 0xFF);
    board.poke(kPortB + kDen, 0xFF);
    EXPECT_EQ(board.peek(kPortB + kDen), 0xFFu);
    EXPECT_TRUE(board.errors().empty());
}

} // namespace

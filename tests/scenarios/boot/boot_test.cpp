// Start-up of the whole firmware on the board: the clock, the daughter board, the 10 Hz tick.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "drivers/set_pinout.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "tests/support/processor.h"

namespace {

// Boots the firmware from its vector table and judges it by simulated time, the core's registers
// and the firmware's own variables. With the default board the clock and the periodic tick must
// come up; with the other EEPROM contents the firmware must identify the board, halt and leave
// every interrupt source off. In both tests the ROM is installed before the board is made and
// started.
constexpr uint32_t kEn0 = 0xE000E100;
constexpr uint32_t kEn1 = 0xE000E104;

// A running total since the start, so callers compare two readings to count the ticks in a window.
uint64_t ticks(const sim::Board &board) { return board.stats().by_vector[sim::kSysTickVector]; }

TEST(Boot, TheFpgaBoardRunsTheTickAt10HzOfSimulatedTime)
{
    rom::install();
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard();
    sim::Board &board = *fitted;
    board.start(__vector_table);
    // The first tick comes 100 ms after the end of PinoutSet, which waits 0.6 s for the FPGA.
    while (ticks(board) == 0 && board.now() < sim::milliseconds(2000)) {
        // Steps of 1 ms stop the loop close behind the first tick; if none comes, the 2000 ms
        // limit ends it and the upper bound below fails.
        board.run_ms(1);
    }
    // 600 ms of waiting plus one 100 ms period gives 700; the other 20 ms allow for the rest of
    // start-up.
    EXPECT_GE(board.now(), sim::milliseconds(700));
    EXPECT_LE(board.now(), sim::milliseconds(720));
    EXPECT_EQ(board.cpu_hz(), 50000000u);
    EXPECT_EQ(FIRMWARE_VARIABLE(board, g_eDaughterType), DAUGHTER_FPGA);
    // 50000000 / 10 - 1 is 4999999, which fits SysTick's 24-bit reload register.
    EXPECT_EQ(board.core().systick_reload(), 50000000u / 10 - 1);

    for (int second = 0; second < 3; ++second) {
        uint64_t before = ticks(board);
        board.run_ms(1000);
        EXPECT_EQ(ticks(board) - before, 10u) << "second " << second;
    }
    EXPECT_FALSE(board.halted()) << board.halt_reason();
    EXPECT_FALSE(board.processor().interrupts_masked());
    EXPECT_TRUE(board.errors().empty()) << board.errors().lines();
}

// Each board kind is a case of its own: a fresh process, so a fresh firmware, on each processor.
struct OtherBoard {
    sim::EepromContent eeprom;
    tDaughterBoard kind;
};

void PrintTo(const OtherBoard &board, std::ostream *out) { *out << sim::eeprom_content_name(board.eeprom); }

class AnyOtherBoard : public ::testing::TestWithParam<OtherBoard> {};

TEST_P(AnyOtherBoard, HaltsWithNothingEnabled)
{
    rom::install();
    sim::BoardConfig config;
    config.eeprom = GetParam().eeprom;
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard(config);
    sim::Board &board = *fitted;
    board.start(__vector_table);
    // Well past the 700 to 720 ms at which the FPGA board first ticks, so a tick wrongly started
    // would show.
    board.run_ms(3000);
    EXPECT_EQ(FIRMWARE_VARIABLE(board, g_eDaughterType), GetParam().kind);
    EXPECT_TRUE(board.halted());
    EXPECT_EQ(board.halt_reason(), "the daughter board is not the FPGA board");
    EXPECT_EQ(board.stats().exceptions, 0u);
    EXPECT_FALSE(board.core().systick_running());
    EXPECT_EQ(board.peek(kEn0) | board.peek(kEn1), 0u);
    // Simulated time runs on to the full 3000 ms even though the firmware has halted.
    EXPECT_EQ(board.now(), sim::milliseconds(3000));
    EXPECT_TRUE(board.errors().empty()) << board.errors().lines();
}

const OtherBoard kOtherBoards[] = {
    {sim::EepromContent::none, DAUGHTER_NONE},
    {sim::EepromContent::nomarker, DAUGHTER_NONE},
    {sim::EepromContent::sram, DAUGHTER_SRAM_FLASH},
};

INSTANTIATE_TEST_SUITE_P(Boot, AnyOtherBoard, ::testing::ValuesIn(kOtherBoards),
                         [](const ::testing::TestParamInfo<OtherBoard> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only characters GoogleTest accepts there.
                             return std::string(sim::eeprom_content_name(info.param.eeprom));
                         });

} // namespace

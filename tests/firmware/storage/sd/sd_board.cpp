/*
 * Builds a simulated board around a card store and runs test jobs on it as firmware code. The
 * constructor installs the ROM functions and creates the board; the first run also sets the clock,
 * the pins and the tick before its job, and later runs go straight to the job. During each call
 * the vector table leads the tick to the disk timer, which the driver's timeouts count on.
 */
#include "tests/firmware/storage/sd/sd_board.h"

#include <gtest/gtest.h>

#include "periph/gpio.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "platform/core.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "storage/diskio.h"
#include "tests/support/vector_table.h"

namespace sd_test {
namespace {

void Tick() { disk_timerproc(); }

// Exception 15 is SysTick on a Cortex-M.
const test_support::VectorTable g_vectors({{15, Tick}});

// What start-up does before the card is first used.
void bring_up()
{
    ROM_SysCtlClockSet(0x01C00540);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    for (uint32_t pin_config : {0x00000801u, 0x00000C01u, 0x00001001u, 0x00001401u}) {
        GPIOPinConfigure(pin_config);
    }
    // A tenth of the clock rate: 50 MHz gives 5000000 cycles, or 100 ms, which fits SysTick's
    // 24-bit counter.
    ROM_SysTickPeriodSet(ROM_SysCtlClockGet() / 10);
    ROM_SysTickEnable();
    ROM_SysTickIntEnable();
    ROM_IntMasterEnable();
}

} // namespace

SdBoard::SdBoard(std::shared_ptr<sim::BlockStore> store, sim::CardConfig card)
{
    rom::install();
    sim::BoardConfig config;
    config.sd_store = std::move(store);
    config.sd_card = card;
    board_ = std::make_unique<sim::Board>(config);
}

SdBoard::~SdBoard() = default;

void SdBoard::run(const std::function<void()> &job, sim::Time limit)
{
    bool first = !set_up_;
    set_up_ = true;
    bool returned = board_->call(
        [&] {
            if (first) {
                bring_up();
            }
            job();
        },
        limit, g_vectors.table);
    ASSERT_TRUE(returned) << "the firmware did not return within " << sim::to_milliseconds(limit) << " ms"
                          << (board_->halted() ? ": " + board_->halt_reason() : "");
}

std::string SdBoard::errors() const { return board_->errors().lines(); }

} // namespace sd_test

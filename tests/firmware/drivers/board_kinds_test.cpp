// The driver on the board models, for each kind of daughter board: its threshold and calibration
// set, which pins and registers switch the plates in each sampling phase, a touch reported where
// it was made, and a timer that already runs left alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/set_pinout.h"
#include "drivers/touch.h"
#include "graphics/widget.h"
#include "periph/rom.h"
#include "platform/core.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/mcu/adc.h"
#include "sim/mcu/gp_timer.h"
#include "sim/mcu/gpio.h"
#include "sim/parts/fpga.h"
#include "sim/parts/sram_board.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/vector_table.h"

namespace {

using sim::PinDrive;

struct Event {
    uint32_t message;
    int32_t x, y;
    sim::Time at;
};

sim::Board *g_board;
std::vector<Event> g_events;

int32_t Record(uint32_t ulMessage, int32_t lX, int32_t lY)
{
    g_events.push_back(Event{ulMessage, lX, lY, g_board->now()});
    return 0;
}

struct Kind {
    sim::EepromContent eeprom;
    tDaughterBoard type;
    int16_t threshold;
    unsigned set;
};

const Kind kKinds[] = {
    {sim::EepromContent::fpga, DAUGHTER_FPGA, 70, 2},
    {sim::EepromContent::none, DAUGHTER_NONE, 150, 0},
    {sim::EepromContent::sram, DAUGHTER_SRAM_FLASH, 40, 1},
};

class TouchOnBoard : public ::testing::Test {
protected:
    // The board up to the point where start-up calls the driver: clock and pin-out.
    void Boot(const Kind &kind)
    {
        rom::install();
        sim::BoardConfig config;
        config.eeprom = kind.eeprom;
        board = std::make_unique<sim::Board>(config);
        g_board = board.get();
        g_events.clear();
        ASSERT_TRUE(board->call([] {
            ROM_SysCtlClockSet(0x01C00540);
            PinoutSet();
        }));
        ASSERT_EQ(g_eDaughterType, kind.type);
        panel = &board->touch_panel();
        adc = &board->adc0();
        timer = &board->timer1();
    }
    // Starts the driver as start-up does and lets the firmware idle with interrupts on.
    void Start()
    {
        board->call(
            [] {
                TouchScreenInit();
                TouchScreenCallbackSet(Record);
                CoreInterruptsEnable();
                for (;;) {
                    CoreWaitForInterrupt();
                }
            },
            sim::milliseconds(1), vectors.table);
    }
    // Whether a minus contact is driven low, from whichever wiring the board has.
    bool MinusLow(sim::TouchPanel::Plate plate)
    {
        unsigned bit = plate == sim::TouchPanel::Plate::x ? 0 : 1;
        switch (panel->wiring()) {
        case sim::TouchPanel::Wiring::main_board: return board->gpio('E').output(2 + bit) == PinDrive::low;
        case sim::TouchPanel::Wiring::sram_board: return (board->sram_board()->driven_low() >> bit) & 1;
        case sim::TouchPanel::Wiring::fpga_board: return (board->fpga()->driven_low() >> bit) & 1;
        }
        return false;
    }
    // The panel's contacts as a conversion finds them: "in0 X+ hi, Y+ lo, X- lo, Y- released".
    std::string Contacts(unsigned input)
    {
        sim::GpioPort &e = board->gpio('E');
        auto plus = [&](unsigned pin) {
            if (e.config(pin).analog && e.output(pin) == PinDrive::released) {
                return "analog";
            }
            PinDrive drive = e.output(pin);
            return drive == PinDrive::high ? "hi" : drive == PinDrive::low ? "lo" : "released";
        };
        auto minus = [&](sim::TouchPanel::Plate plate) { return MinusLow(plate) ? "lo" : "released"; };
        return "in" + std::to_string(input) + " X+ " + plus(6) + ", Y+ " + plus(7) + ", X- " +
               minus(sim::TouchPanel::Plate::x) + ", Y- " + minus(sim::TouchPanel::Plate::y);
    }

    test_support::VectorTable vectors{{33, TouchScreenIntHandler}};
    std::unique_ptr<sim::Board> board;
    sim::TouchPanel *panel = nullptr;
    sim::Adc *adc = nullptr;
    sim::GpTimer *timer = nullptr;
};

TEST_F(TouchOnBoard, EachKindHasItsThresholdCalibrationAndMillisecondTimer)
{
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(sim::eeprom_content_name(kind.eeprom));
        g_sTouchMin = 150; // the initial value, as after a reset
        Boot(kind);
        Start();
        EXPECT_EQ(g_sTouchMin, kind.threshold);
        EXPECT_EQ(g_plParmSet, &g_lTouchParameters[0][0] + 7 * kind.set);
        EXPECT_EQ(g_plParmSet[0], sim::TouchPanel::calibration_for(panel->wiring())[0]);
        EXPECT_EQ(timer->reg("GPTMCFG"), 4u);
        EXPECT_EQ(timer->reg("GPTMTAMR"), 0x22u);
        EXPECT_EQ(timer->reg("GPTMTBMR"), 0x22u);
        // Both halves load, run and trigger, in step: the converter still samples at 1 kHz.
        EXPECT_EQ(timer->reg("GPTMTAILR"), 49999u);
        EXPECT_EQ(timer->reg("GPTMTBILR"), 49999u);
        EXPECT_TRUE(timer->running(sim::GpTimer::a));
        EXPECT_TRUE(timer->running(sim::GpTimer::b));
        EXPECT_EQ(timer->reg("GPTMCTL"), 0x2121u) << "both enables and both trigger outputs";
        uint64_t before = adc->conversions();
        uint64_t a_before = timer->adc_triggers(sim::GpTimer::a);
        uint64_t b_before = timer->adc_triggers(sim::GpTimer::b);
        uint64_t absorbed_before = adc->absorbed_triggers();
        board->run_ms(100);
        EXPECT_EQ(timer->adc_triggers(sim::GpTimer::a) - a_before, 100u);
        EXPECT_EQ(timer->adc_triggers(sim::GpTimer::b) - b_before, 100u);
        EXPECT_EQ(adc->conversions() - before, 100u);
        EXPECT_EQ(adc->absorbed_triggers() - absorbed_before, 100u) << "one of each instant's two pulses";
        // Every phase empties the FIFO but the first, which takes nothing: one result is lost
        // then, and no other.
        EXPECT_EQ(adc->overflows(), 1u);
        EXPECT_FALSE(board->halted()) << board->halt_reason();
        EXPECT_TRUE(board->errors().empty()) << board->errors().messages()[0];
    }
}

TEST_F(TouchOnBoard, EachPhaseFindsThePlatesSetForIt)
{
    // The first conversion comes before any phase has run; then the cycle of four repeats: a
    // discard with the X plate powered and the Y plate held low, the X reading on Y+, a discard
    // with the Y plate powered, the Y reading on X+.
    const std::vector<std::string> expected = {
        "in0 X+ lo, Y+ lo, X- lo, Y- lo",           "in0 X+ hi, Y+ lo, X- lo, Y- lo",
        "in0 X+ hi, Y+ analog, X- lo, Y- released", "in1 X+ lo, Y+ hi, X- lo, Y- lo",
        "in1 X+ analog, Y+ hi, X- released, Y- lo", "in0 X+ hi, Y+ lo, X- lo, Y- lo",
        "in0 X+ hi, Y+ analog, X- lo, Y- released", "in1 X+ lo, Y+ hi, X- lo, Y- lo",
        "in1 X+ analog, Y+ hi, X- released, Y- lo",
    };
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(sim::eeprom_content_name(kind.eeprom));
        Boot(kind);
        std::vector<std::string> seen;
        adc->on_conversion([&](const sim::Adc::Conversion &c) { seen.push_back(Contacts(c.input)); });
        Start();
        board->run_for(sim::milliseconds(expected.size()) - sim::kMillisecond / 2);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(g_ulTSState, 3u) << "nine phases: 0, then the cycle twice";
        EXPECT_TRUE(board->errors().empty()) << board->errors().messages()[0];
    }
}

TEST_F(TouchOnBoard, ATouchIsReportedWhereItWasMadeAboutSevenReadingsLater)
{
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(sim::eeprom_content_name(kind.eeprom));
        Boot(kind);
        Start();
        board->run_ms(50);
        EXPECT_TRUE(g_events.empty()) << "an untouched panel reads below the threshold";
        EXPECT_LT(g_sTouchX, kind.threshold);

        panel->press(100, 100);
        sim::Time touched = board->now();
        board->run_ms(40);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_sTouchX, panel->raw().x);
        EXPECT_EQ(g_sTouchY, panel->raw().y);
        EXPECT_EQ(g_events[0].message, uint32_t{WIDGET_MSG_PTR_DOWN});
        EXPECT_EQ(g_events[0].x, 100);
        EXPECT_EQ(g_events[0].y, 100);
        double after = sim::to_milliseconds(g_events[0].at - touched);
        EXPECT_GE(after, 24.0);
        EXPECT_LE(after, 30.0);

        panel->move(60, 80);
        board->run_ms(40);
        EXPECT_EQ(g_events.back().message, uint32_t{WIDGET_MSG_PTR_MOVE});
        EXPECT_EQ(g_events.back().x, 60);
        EXPECT_EQ(g_events.back().y, 80);
        // While the finger is down every reading reports: one reading per four conversions,
        // every 4 ms.
        ASSERT_GE(g_events.size(), 10u);
        for (size_t i = 1; i < g_events.size(); ++i) {
            EXPECT_EQ(g_events[i].at - g_events[i - 1].at, 4 * sim::kMillisecond) << "event " << i;
        }

        panel->release();
        board->run_ms(40);
        EXPECT_EQ(g_events.back().message, uint32_t{WIDGET_MSG_PTR_UP});
        EXPECT_EQ(g_events.back().x, 60);
        EXPECT_EQ(g_events.back().y, 80);
        EXPECT_TRUE(board->errors().empty()) << board->errors().messages()[0];
    }
}

TEST_F(TouchOnBoard, ATimerAlreadyRunningIsLeftAsItIs)
{
    constexpr uint32_t kTimer = 0x40031000;
    Boot(kKinds[0]);
    // Someone else's timer: 32-bit, periodic, 2 ms at 50 MHz, triggering the converter.
    board->poke(0x400FE104, board->peek(0x400FE104) | (1u << 17));
    board->poke(kTimer + 0x000, 0);
    board->poke(kTimer + 0x004, 0x02);
    board->poke(kTimer + 0x028, 99999);
    board->poke(kTimer + 0x00C, 0x21);
    Start();
    EXPECT_EQ(timer->reg("GPTMCFG"), 0u);
    EXPECT_EQ(timer->reg("GPTMTAMR"), 0x02u);
    EXPECT_EQ(timer->reg("GPTMTBMR"), 0x00u);
    EXPECT_EQ(timer->reg("GPTMTAILR"), 99999u);
    EXPECT_EQ(timer->reg("GPTMCTL"), 0x21u);

    // The driver runs at the rate it is given: a reading every 8 ms.
    panel->press(200, 50);
    board->run_ms(100);
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events[0].x, 200);
    EXPECT_EQ(g_events[0].y, 50);
    EXPECT_TRUE(board->errors().empty()) << board->errors().messages()[0];
}

} // namespace

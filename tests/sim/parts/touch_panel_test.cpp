// The touch panel: screen points turned into readings the calibration maps back, the voltages
// it gives the converter for each way the plates can be set, its noise, and its wiring per board.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/mcu/adc.h"
#include "sim/mcu/gpio.h"
#include "sim/parts/touch_panel.h"

namespace {

using sim::TouchPanel;
using Plate = TouchPanel::Plate;

TEST(TouchPanelReadings, EveryScreenPointMapsBackExactlyUnderEachSet)
{
    for (TouchPanel::Wiring wiring :
         {TouchPanel::Wiring::main_board, TouchPanel::Wiring::sram_board, TouchPanel::Wiring::fpga_board}) {
        const TouchPanel::Calibration &set = TouchPanel::calibration_for(wiring);
        unsigned misses = 0;
        for (int32_t y = 0; y < 240; ++y) {
            for (int32_t x = 0; x < 320; ++x) {
                TouchPanel::Raw raw = TouchPanel::raw_for(set, x, y);
                TouchPanel::Point back = TouchPanel::calibrate(set, raw.x, raw.y);
                if (!raw.exact || back.x != x || back.y != y || raw.x < 0 || raw.x > 1023 || raw.y < 0 ||
                    raw.y > 1023) {
                    ++misses;
                }
            }
        }
        EXPECT_EQ(misses, 0u) << "set of wiring " << static_cast<int>(wiring);
    }
}

TEST(TouchPanelReadings, PointsOffTheScreenToo)
{
    const TouchPanel::Calibration &set = TouchPanel::calibration_for(TouchPanel::Wiring::fpga_board);
    struct Case {
        int32_t x, y;
    };
    // Just outside each edge, and a negative coordinate that truncation toward zero must reach.
    const Case cases[] = {{-1, 100}, {-20, -3}, {320, 120}, {330, 245}};
    for (const Case &c : cases) {
        TouchPanel::Raw raw = TouchPanel::raw_for(set, c.x, c.y);
        TouchPanel::Point back = TouchPanel::calibrate(set, raw.x, raw.y);
        EXPECT_TRUE(raw.exact) << c.x << ", " << c.y;
        EXPECT_EQ(back.x, c.x);
        EXPECT_EQ(back.y, c.y);
    }
}

// The main board's wiring: X+ PE6, Y+ PE7, X- PE2, Y- PE3, set through port E's registers.
class TouchPanelWires : public ::testing::Test {
protected:
    static constexpr uint32_t kPortE = 0x40024000;
    void SetUp() override
    {
        board.poke(0x400FE108, 1u << 4);
        board.poke(kPortE + 0x51C, 0xCC); // digital PE2, PE3, PE6, PE7
        panel.press(100, 100);
    }
    // Each contact: 'h' driven high, 'l' driven low, 'a' analog input, 'r' released (input).
    void set(const char *contacts)
    {
        const unsigned pins[4] = {6, 7, 2, 3}; // X+, Y+, X-, Y-
        uint32_t dir = 0, data = 0, amsel = 0;
        for (unsigned i = 0; i < 4; ++i) {
            uint32_t bit = 1u << pins[i];
            switch (contacts[i]) {
            case 'h':
                dir |= bit;
                data |= bit;
                break;
            case 'l': dir |= bit; break;
            case 'a': amsel |= bit; break;
            default: break;
            }
        }
        board.poke(kPortE + 0x400, dir);
        board.poke(kPortE + 0x3FC, data);
        board.poke(kPortE + 0x528, amsel);
    }
    double reading_volts(TouchPanel::Raw raw, Plate powered)
    {
        return ((powered == Plate::x ? raw.x : raw.y) + 0.5) * sim::Adc::kReferenceVolts / 1024;
    }

    sim::Board board{sim::BoardConfig{sim::EepromContent::none}};
    TouchPanel &panel = board.touch_panel();
    sim::Adc &adc = board.adc0();
};

TEST_F(TouchPanelWires, OnlyAPoweredPlateSensedThroughAFloatingOneGivesAVoltage)
{
    ASSERT_EQ(panel.wiring(), TouchPanel::Wiring::main_board);
    struct Case {
        const char *contacts; // X+ Y+ X- Y-
        Plate sensed;         // whose + contact the converter reads
        bool reads;           // the powered plate's voltage at the finger, else 0 V
    };
    const Case cases[] = {
        {"halr", Plate::y, true},  // X plate powered, read on Y+
        {"ahrl", Plate::x, true},  // Y plate powered, read on X+
        {"hall", Plate::y, false}, // the sensing plate's minus contact still low
        {"lalr", Plate::y, false}, // the X plate unpowered
        {"harr", Plate::y, false}, // the X plate's minus contact released: no gradient
        {"aarr", Plate::y, false}, // nothing powered
        {"hlll", Plate::y, false}, // the discard phase: Y+ is a digital output
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contacts);
        set(c.contacts);
        double expected = c.reads ? reading_volts(panel.raw(), c.sensed == Plate::y ? Plate::x : Plate::y) : 0.0;
        EXPECT_DOUBLE_EQ(adc.input_volts(c.sensed == Plate::y ? 0 : 1), expected);
    }
    set("halr");
    panel.release();
    EXPECT_EQ(adc.input_volts(0), 0.0) << "untouched";
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(TouchPanelWires, NoiseIsNormalInConverterStepsAndRepeatsFromItsSeed)
{
    set("halr");
    auto draw = [&](unsigned n) {
        std::vector<double> codes;
        for (unsigned i = 0; i < n; ++i) {
            codes.push_back(adc.input_volts(0) / sim::Adc::kReferenceVolts * 1024 - 0.5);
        }
        return codes;
    };
    panel.set_noise(2.0, 7);
    std::vector<double> first = draw(4000);
    panel.set_noise(2.0, 7);
    EXPECT_EQ(draw(4000), first);

    double mean = 0, square = 0;
    for (double code : first) {
        mean += code;
    }
    mean /= first.size();
    for (double code : first) {
        square += (code - mean) * (code - mean);
    }
    double sigma = std::sqrt(square / first.size());
    EXPECT_NEAR(mean, panel.raw().x, 0.2);
    EXPECT_NEAR(sigma, 2.0, 0.15);

    panel.set_noise(0);
    EXPECT_EQ(draw(1)[0], panel.raw().x);
}

TEST(TouchPanelWiring, FollowsTheFittedDaughterBoard)
{
    struct Case {
        sim::EepromContent eeprom;
        TouchPanel::Wiring wiring;
    };
    const Case cases[] = {
        {sim::EepromContent::fpga, TouchPanel::Wiring::fpga_board},
        {sim::EepromContent::flaky, TouchPanel::Wiring::fpga_board},
        {sim::EepromContent::sram, TouchPanel::Wiring::sram_board},
        {sim::EepromContent::none, TouchPanel::Wiring::main_board},
        {sim::EepromContent::nomarker, TouchPanel::Wiring::main_board},
    };
    for (const Case &c : cases) {
        sim::Board board{sim::BoardConfig{c.eeprom}};
        EXPECT_EQ(board.touch_panel().wiring(), c.wiring) << sim::eeprom_content_name(c.eeprom);
    }
}

} // namespace

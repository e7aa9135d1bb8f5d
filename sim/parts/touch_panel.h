// The four-wire resistive touch panel over the LCD.
//
// Two plates, X (contacts X+ and X-) and Y (Y+ and Y-), touch at the finger. X+ is on PE6 (also
// analog input 1), Y+ on PE7 (analog input 0). Where the minus contacts go depends on the
// daughter board: PE2 (X-) and PE3 (Y-) on the main board when none is fitted; lines 0 and 1 of
// the SRAM/flash board's byte registers; lines 0 and 1 of the FPGA's output lines. A minus
// contact is either driven low or released.
//
// The panel sees only those wires. A plate is powered when its + contact is driven high and its
// - contact low; its voltage then rises from 0 at - to the supply at +. The other plate's +
// contact, switched to analog input with its own - contact released, carries the powered plate's
// voltage at the finger to the converter. Untouched, or with the plates set any other way, that
// input reads as grounded (0 V), below every press threshold.
//
// The harness touches in screen coordinates. The panel is the one its board's calibration set
// was measured on: it turns (x, y) into the converter readings that the set maps back to exactly
// (x, y) under the firmware's integer arithmetic (the nearest representable ones when no reading
// does), and into the voltages that give those readings. Optional noise, a normal distribution
// in converter steps from a fixed seed, is added to each sample the converter takes.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class TouchPanel final : public Part {
public:
    enum class Wiring { main_board, sram_board, fpga_board };
    enum class Plate { x, y };

    // P0 to P6 of a calibration set: x = (P0 rx + P1 ry + P2) / P6, y = (P3 rx + P4 ry + P5) / P6.
    using Calibration = int32_t[7];
    static const Calibration &calibration_for(Wiring wiring);

    struct Raw {
        int32_t x;
        int32_t y;
        bool exact; // the calibration maps it back to the point exactly
    };
    struct Point {
        int32_t x;
        int32_t y;
    };

    // How a minus contact is driven now: true when low. Set up by the board part.
    using MinusContact = std::function<bool(Plate)>;
    // `plus_x`, `plus_y`: the pins on the plates' + contacts (PE6, PE7).
    TouchPanel(const PartContext &context, Wiring wiring, MinusContact minus_low, const Pin &plus_x, const Pin &plus_y);

    // The finger. move() needs a press first; release() of an untouched panel does nothing.
    void press(int32_t x, int32_t y);
    void move(int32_t x, int32_t y);
    void release();
    bool touched() const { return touched_; }
    // Noise in converter steps (standard deviation); 0 turns it off.
    void set_noise(double steps, uint32_t seed = 1);

    Wiring wiring() const { return wiring_; }
    // The converter readings of the current touch.
    Raw raw() const { return raw_; }

    // The readings for a point, and the firmware's arithmetic that maps readings to a point.
    static Raw raw_for(const Calibration &set, int32_t x, int32_t y);
    static Point calibrate(const Calibration &set, int32_t rx, int32_t ry);

    // The voltage at a plate's + contact as the converter would sample it now.
    double sense_volts(Plate sense);

private:
    PinDrive plus_drive(Plate plate) const;
    double volts_for(int32_t reading);

    Wiring wiring_;
    MinusContact minus_low_;
    const Pin &plus_x_;
    const Pin &plus_y_;
    bool touched_ = false;
    Raw raw_{0, 0, false};
    double noise_ = 0;
    std::mt19937 random_{1};
    std::normal_distribution<double> normal_{0.0, 1.0};
};

} // namespace sim

#include "sim/parts/touch_panel.h"

#include <cmath>
#include <stdexcept>

#include "sim/parts/fpga.h"
#include "sim/parts/sram_board.h"

namespace sim {

namespace {

// The calibration sets measured for the panel on each board, and the firmware's own copies of
// them: main board, SRAM/flash board, FPGA board.
constexpr int32_t kSets[3][7] = {
    {-83328, 1664, 78919456, -336, 80328, -22248408, 198065},
    {-104576, -384, 99041888, 24, 93216, -6681312, 288475},
    {-101760, 768, 93637536, -1032, 87336, -4065792, 262977},
};

TouchPanel::Plate other(TouchPanel::Plate plate)
{
    return plate == TouchPanel::Plate::x ? TouchPanel::Plate::y : TouchPanel::Plate::x;
}

} // namespace

const TouchPanel::Calibration &TouchPanel::calibration_for(Wiring wiring)
{
    switch (wiring) {
    case Wiring::sram_board: return kSets[1];
    case Wiring::fpga_board: return kSets[2];
    case Wiring::main_board: break;
    }
    return kSets[0];
}

TouchPanel::TouchPanel(const PartContext &context, Wiring wiring, MinusContact minus_low, const Pin &plus_x,
                       const Pin &plus_y)
    : Part(context, "touch_panel"), wiring_(wiring), minus_low_(std::move(minus_low)), plus_x_(plus_x), plus_y_(plus_y)
{
}

void TouchPanel::press(int32_t x, int32_t y)
{
    touched_ = true;
    raw_ = raw_for(calibration_for(wiring_), x, y);
}

void TouchPanel::move(int32_t x, int32_t y)
{
    if (!touched_) {
        throw std::logic_error("touch_panel: move without a press");
    }
    raw_ = raw_for(calibration_for(wiring_), x, y);
}

void TouchPanel::release() { touched_ = false; }

void TouchPanel::set_noise(double steps, uint32_t seed)
{
    noise_ = steps;
    random_.seed(seed);
    normal_.reset();
}

TouchPanel::Point TouchPanel::calibrate(const Calibration &p, int32_t rx, int32_t ry)
{
    // 64 bits here; for 10-bit readings the firmware's 32-bit products give the same.
    int64_t x = (int64_t{p[0]} * rx + int64_t{p[1]} * ry + p[2]) / p[6];
    int64_t y = (int64_t{p[3]} * rx + int64_t{p[4]} * ry + p[5]) / p[6];
    return Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

TouchPanel::Raw TouchPanel::raw_for(const Calibration &p, int32_t x, int32_t y)
{
    // Solve the calibration for the middle of the pixel (division truncates toward zero, so the
    // middle lies half a pixel toward zero's far side), then look among the nearby readings for
    // ones that map back exactly, taking the nearest.
    double tx = x >= 0 ? x + 0.5 : x - 0.5;
    double ty = y >= 0 ? y + 0.5 : y - 0.5;
    double bx = tx * p[6] - p[2];
    double by = ty * p[6] - p[5];
    double det = static_cast<double>(p[0]) * p[4] - static_cast<double>(p[1]) * p[3];
    double rx = (bx * p[4] - by * p[1]) / det;
    double ry = (by * p[0] - bx * p[3]) / det;

    auto clamp = [](double v) { return static_cast<int32_t>(std::lround(v < 0 ? 0 : v > 1023 ? 1023 : v)); };
    Raw best{clamp(rx), clamp(ry), false};
    double best_distance = 1e30;
    constexpr int32_t kReach = 6;
    for (int32_t cx = clamp(rx) - kReach; cx <= clamp(rx) + kReach; ++cx) {
        for (int32_t cy = clamp(ry) - kReach; cy <= clamp(ry) + kReach; ++cy) {
            if (cx < 0 || cx > 1023 || cy < 0 || cy > 1023) {
                continue;
            }
            Point back = calibrate(p, cx, cy);
            double distance = (cx - rx) * (cx - rx) + (cy - ry) * (cy - ry);
            if (back.x == x && back.y == y && distance < best_distance) {
                best = Raw{cx, cy, true};
                best_distance = distance;
            }
        }
    }
    return best;
}

double TouchPanel::volts_for(int32_t reading)
{
    // The middle of the reading's converter step.
    double volts = (reading + 0.5) * kAnalogReferenceVolts / 1024;
    if (noise_ > 0) {
        volts += normal_(random_) * noise_ * kAnalogReferenceVolts / 1024;
    }
    return volts < 0 ? 0 : volts;
}

PinDrive TouchPanel::plus_drive(Plate plate) const { return (plate == Plate::x ? plus_x_ : plus_y_).output(); }

double TouchPanel::sense_volts(Plate sense)
{
    Plate powered = other(sense);
    if (!touched_ || minus_low_(sense) || plus_drive(powered) != PinDrive::high || !minus_low_(powered)) {
        return 0.0;
    }
    // Sensing on Y+ reads the X plate's voltage, the X reading; on X+ the Y reading.
    return volts_for(powered == Plate::x ? raw_.x : raw_.y);
}

} // namespace sim

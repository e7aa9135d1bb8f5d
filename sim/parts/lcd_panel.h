// The 320 x 240 LCD panel and its controller, behind the FPGA. The FPGA passes its
// FPGA_LCD_INDEX and FPGA_LCD_DATA writes through to the controller's index and data
// registers, drives the controller's reset input (output line 2, active low) and the backlight
// (line 3, on while released), and, once FPGA_CTRL_LCD is set, drives the panel's picture itself.
//
// The controller: 16-bit registers selected by the index, those declared in lcd_panel.cpp
// (names, reset values, the bits a write may change: the address registers hold 9 and 8 bits,
// the oscillator and standby registers one); its own picture memory
// (320 x 240 RGB565, noise at power-up) written through register 0x22 at an address counter
// (column in 0x4E, row in 0x4F) that moves right and wraps within the window (columns 0x45 to
// 0x46, rows from the low to the high byte of 0x44) to the next row. The display is on while
// bits 0 and 1 of register 0x07 are set.
//
// What it checks, each a model error: a register access before the first reset pulse, during
// reset or within 1 ms of its release; a reset pulse shorter than 1 ms; an access within 30 ms
// of leaving standby (bit 0 of register 0x10 going from 1 to 0); data before any index; an
// index beyond 0xFF; data for a register the controller does not have, or that sets bits a
// register does not have (sim/core/register_file.h). Times are measured by the controller's own oscillator, which may
// run up to 0.1% fast, so a wait computed as a whole number of processor cycles a hair short passes.
//
// What a person sees (render()): black without backlight; with the FPGA driving the panel,
// what the FPGA composes; otherwise the controller's memory while the display is on, black
// while it is off.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/image.h"
#include "sim/core/register_file.h"

namespace sim {

class Fpga;

class LcdPanel final : public Part {
public:
    static constexpr unsigned kWidth = 320, kHeight = 240;
    static constexpr Time kResetPulse = kMillisecond;
    static constexpr Time kResetRecovery = kMillisecond;
    static constexpr Time kStandbyExit = 30 * kMillisecond;

    explicit LcdPanel(const PartContext &context);

    // Wires from the FPGA.
    void set_reset(bool low);
    void set_backlight(bool on) { backlight_ = on; }
    void write_index(uint16_t value);
    void write_data(uint16_t value);
    // The FPGA drives the picture (FPGA_CTRL_LCD), or nullptr: the controller does.
    void set_picture_source(const Fpga *fpga) { picture_source_ = fpga; }

    // What the panel shows, 320 x 240 RGB565 and widened to 24 bits.
    void show(std::vector<uint16_t> &out) const;
    void render(Image &out) const;

    // State, for tests.
    struct Step {
        uint16_t index;
        uint16_t value;
        Time at;
    };
    // Every register write except those to the picture memory, in order.
    const std::vector<Step> &programming() const { return programming_; }
    uint64_t memory_writes() const { return memory_writes_; }
    uint16_t reg(uint8_t index) const { return regs_[index]; }
    uint16_t memory(unsigned x, unsigned y) const { return gram_[size_t(y) * kWidth + x]; }
    bool backlight() const { return backlight_; }
    bool in_reset() const { return in_reset_; }
    unsigned reset_pulses() const { return reset_pulses_; }
    bool display_on() const { return (regs_[0x07] & 0x3) == 0x3; }
    // Whether the controller has a register at an index.
    bool has_register(uint8_t index) const { return regs_.declared(index); }
    bool driven_by_fpga() const { return picture_source_ != nullptr; }

private:
    bool check_access(const char *what);
    void reset_registers();
    // An interval as the controller's oscillator counts it.
    static Time at_least(Time interval) { return interval - interval / 1000; }

    RegisterFile<uint16_t> regs_;
    std::vector<uint16_t> gram_;
    std::vector<Step> programming_;
    uint64_t memory_writes_ = 0;
    bool index_written_ = false;
    uint8_t index_ = 0;
    unsigned column_ = 0, row_ = 0;

    bool in_reset_ = false;
    unsigned reset_pulses_ = 0;
    Time reset_low_at_ = 0, reset_released_at_ = 0;
    bool standby_exit_pending_ = false;
    Time standby_exit_at_ = 0;

    bool backlight_ = false;
    const Fpga *picture_source_ = nullptr;
};

} // namespace sim

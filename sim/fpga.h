// The FPGA daughter board, first form: its reset input on PH6 and its first register,
// FPGA_GLOBAL, behind the external bus's peripheral window at 0xA0000000.
//
// Reset: PH6 low holds the FPGA in reset (the board pulls the line high when nothing drives it).
// After the line rises the FPGA loads its configuration for kConfigureTime; only then does it
// answer. An access before the first reset pulse, while reset is held or while it configures is a
// model error. Its interrupt line PJ6 is open-drain: pulled low while an enabled event is
// pending, released otherwise (the pin's pull-up makes it high); this form never raises one.
//
// Registers are 16 bits wide and answer 16-bit accesses; anything not declared is a model error.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace sim {

class Fpga : public RegisterDevice {
public:
    static constexpr Time kConfigureTime = 500 * kMillisecond;

    explicit Fpga(Board &board);

    bool in_reset() const { return in_reset_; }
    bool ready() const;
    unsigned reset_pulses() const { return reset_pulses_; }
    uint16_t global() const { return global_; }
    uint64_t accesses() const { return accesses_; }

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

protected:
    // A 16-bit register; the FPGA engine declares the rest of its map with this.
    Register &define16(uint32_t offset, const char *name, Access access, std::function<uint32_t()> read,
                       std::function<void(uint32_t)> write = {});
    // The interrupt line: asserted pulls PJ6 low.
    void set_interrupt_line(bool asserted);

private:
    void check_ready(const char *what, uint32_t offset);
    void reset_changed(bool low);

    uint32_t global_ = 0;
    bool in_reset_ = false;
    unsigned reset_pulses_ = 0;
    Time ready_at_ = 0;
    uint64_t accesses_ = 0;
};

} // namespace sim

#include "sim/fpga.h"

#include "sim/board.h"
#include "sim/epi.h"
#include "sim/gpio.h"

namespace sim {

Fpga::Fpga(Board &board) : RegisterDevice(board, "fpga", 0x800)
{
    define16(0x000, "FPGA_GLOBAL", Access::read_write, [this] { return global_; },
             [this](uint32_t v) { global_ = v & 0xFFFF; });

    board.gpio('H').on_change([this](GpioPort &port, unsigned pin) {
        if (pin == 6) {
            reset_changed(port.output(6) == PinDrive::low);
        }
    });
}

RegisterDevice::Register &Fpga::define16(uint32_t offset, const char *name, Access access,
                                          std::function<uint32_t()> read, std::function<void(uint32_t)> write)
{
    Register &reg = define(offset, name, access, 0xFFFF, std::move(read), std::move(write));
    reg.width = 2;
    return reg;
}

bool Fpga::ready() const { return reset_pulses_ > 0 && !in_reset_ && scheduler().now() >= ready_at_; }

void Fpga::reset_changed(bool low)
{
    if (low == in_reset_) {
        return;
    }
    in_reset_ = low;
    if (low) {
        global_ = 0;
    } else {
        ++reset_pulses_;
        ready_at_ = scheduler().now() + kConfigureTime;
    }
}

void Fpga::set_interrupt_line(bool asserted)
{
    board().gpio('J').drive(6, asserted ? PinDrive::low : PinDrive::released);
}

void Fpga::check_ready(const char *what, uint32_t offset)
{
    if (reset_pulses_ == 0 && !in_reset_) {
        error("%s at offset 0x%03X before the FPGA was reset through PH6", what, offset);
    } else if (in_reset_) {
        error("%s at offset 0x%03X while PH6 holds the FPGA in reset", what, offset);
    } else if (scheduler().now() < ready_at_) {
        error("%s at offset 0x%03X %.1f ms after reset, while the FPGA still loads its configuration (%.0f ms)", what,
              offset, to_milliseconds(scheduler().now() - (ready_at_ - kConfigureTime)), to_milliseconds(kConfigureTime));
    }
}

uint32_t Fpga::read(uint32_t offset, unsigned size)
{
    ++accesses_;
    check_ready("read", offset);
    return RegisterDevice::read(offset, size);
}

void Fpga::write(uint32_t offset, uint32_t value, unsigned size)
{
    ++accesses_;
    check_ready("write", offset);
    RegisterDevice::write(offset, value, size);
}

} // namespace sim

// The external bus controller EPI0: its registers at 0x400D0000 and the address windows it
// opens onto the daughter board.
//
// Registers: EPICFG (mode in bits 3..0: 0 general-purpose, 1 SDRAM, 2 8-bit host bus, 3 16-bit
// host bus; bit 4 enables the block), EPIBAUD (clock divider 0 in bits 15..0, 1 in 31..16), the
// mode register at 0x10 and the second mode register at 0x14 (their fields by mode, below),
// EPIADDRMAP at 0x1C (RAM window: base bits 1..0, 1 = 0x60000000, 2 = 0x80000000, size bits 3..2;
// peripheral window: base bits 5..4, 1 = 0xA0000000, 2 = 0xC0000000, size bits 7..6; sizes 0 =
// 256 bytes, 1 = 64 KB, 2 = 16 MB, 3 = 256 MB) and EPISTAT.
//
// Mode register fields: general-purpose: data size 1..0 (0 = 8, 1 = 16, 2 = 24, 3 = 32 bits),
// address size 5..4, maximum wait 15..8, two-cycle read 18 and write 19, frame count 25..22,
// frame pin options 26, 27, ready enable 28, clock gating 30, clock pin 31; second register:
// word access 31. 8-bit host bus: address/data mode 1..0, read wait states 5..4, write wait
// states 7..6, maximum wait 15..8, read/write strobe polarity 19, 20, FIFO options 22, 23;
// second register: word access 31, chip-select baud 26, chip-select mode 25..24. SDRAM: size
// 1..0, sleep 9, refresh count 26..16, frequency band 31..30.
//
// Accesses in 0x60000000 to 0xDFFFFFFF reach the daughter board only through a window the address
// map opens, with the block enabled and the device attached to that window; a width the mode's
// data size does not carry (narrower than the data bus: there are no byte lanes) is refused. Each
// of these is a bus fault. The data lines the mode uses must be handed to the bus (alternate
// function, port-control code 8, or 9 for signal 31); a missing one is a model error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/core/device.h"
#include "sim/mcu/gpio.h"

namespace sim {

class Epi final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x400D0000;
    // The span the window decoder answers: 0x60000000 to 0xDFFFFFFF.
    static constexpr uint32_t kWindowsFirst = 0x60000000;
    static constexpr uint32_t kWindowsSize = 0x80000000;

    // Ports A to H and J, in that order: the bus's signals come out on their pins.
    using Ports = GpioPorts;

    Epi(const PartContext &context, const Ports &ports);
    ~Epi() override;

    // The window decoder, to be mapped at kWindowsFirst for kWindowsSize bytes.
    Device &windows() { return *windows_; }

    // The daughter board's devices, seeing offsets from their window's base.
    void attach_ram_window(Device &device) { ram_device_ = &device; }
    void attach_peripheral_window(Device &device) { peripheral_device_ = &device; }

    // Whether any register of the block has been written since reset.
    bool configured() const { return written_; }

    // The window decoder (mapped over 0x60000000 to 0xDFFFFFFF) forwards here.
    uint32_t window_read(uint32_t address, unsigned size);
    // A debugger's read through the windows the address map opens (Device::debug_read).
    bool window_debug_read(uint32_t address, unsigned size, uint32_t &value) const;
    // The device a window access at `address` would reach and its offset there, quietly
    // (for a trace naming the register); nullptr where none would.
    Device *window_device(uint32_t address, uint32_t &offset) const;
    void window_write(uint32_t address, uint32_t value, unsigned size);
    uint32_t window_cycles(unsigned size, bool write) const;

    void reset() override;

private:
    Device *route(uint32_t address, unsigned size, bool write, uint32_t &offset);
    unsigned data_bits() const;
    uint32_t cycles_for(unsigned size, bool write) const;
    void decode();
    void check_pins();

    Register *cfg_, *baud_, *mode_config_, *mode_config2_, *address_map_;
    // What the registers make of the windows (decode()).
    struct Decoded {
        bool enabled = false;
        uint32_t ram_base = 0, ram_size = 0, peripheral_base = 0, peripheral_size = 0;
        unsigned bits = 0;
        uint32_t cycles[2][5] = {}; // [write][access size in bytes]
    };
    Decoded decoded_;
    bool written_ = false;
    bool pins_dirty_ = true;
    Device *ram_device_ = nullptr;
    Device *peripheral_device_ = nullptr;
    Ports ports_;
    std::unique_ptr<Device> windows_;
};

} // namespace sim

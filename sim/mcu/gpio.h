// A GPIO port (A to H, J): data with address masking, direction, pin interrupts (level and
// edge, raw and masked status, clear), alternate function, pad control (drive strength, open
// drain, pulls, slew rate, digital enable), analog mode, port control and the lock/commit pair.
//
// The port answers on one of two apertures: the peripheral bus or the high-performance bus, as
// system control's GPIOHBCTL selects; an access through the other aperture, or with the port's
// clock off, is a bus fault.
//
// Wires: other devices see the pins, never the registers. output() is what the port drives onto
// a pin; drive() is what the outside drives; level() is the pin's resolved level. on_change()
// listeners hear of every change of a pin's drive or configuration.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class GpioPort;
class SystemControl;

// Ports A to H and J, in that order.
using GpioPorts = std::array<GpioPort *, 9>;

// One pin of a port, as the parts beside the microcontroller see it.
class GpioPin final : public Pin {
public:
    bool level() const override;
    PinDrive output() const override;
    void drive(PinDrive drive) override;
    void on_change(std::function<void()> listener) override;

private:
    friend class GpioPort;
    GpioPort *port_ = nullptr;
    unsigned index_ = 0;
};

struct PinConfig {
    bool output;      // direction register: output
    bool hardware;    // alternate function: a peripheral controls the pin
    uint8_t function; // port-control code of the pin
    bool digital;     // digital enable
    bool analog;      // analog mode
    bool open_drain;
    bool pull_up;
    bool pull_down;
    uint8_t milliamps; // 2, 4 or 8
};

class GpioPort final : public RegisterDevice {
public:
    struct Aperture {
        uint32_t apb;
        uint32_t ahb;
    };

    // index 0 = A ... 8 = J. `sysctl`: whose GPIOHBCTL says which aperture the port answers on;
    // `line`: the port's interrupt line.
    GpioPort(const PartContext &context, unsigned index, const SystemControl &sysctl, Line line);

    // The index of port 'A' to 'H' or 'J'; std::out_of_range for any other letter. Pin tables
    // name ports by letter, as the part's documents do.
    static unsigned index_of(char letter);
    unsigned index() const { return index_; }
    char letter() const { return "ABCDEFGHJ"[index_]; }
    // The interrupt number of the port at `index`, and of this one.
    static unsigned interrupt_of(unsigned index);
    unsigned interrupt() const { return interrupt_of(index_); }
    static Aperture aperture(unsigned index);

    // The aperture decoder calls these; they check which bus the port is on.
    uint32_t read_via(bool ahb, uint32_t offset, unsigned size);
    void write_via(bool ahb, uint32_t offset, uint32_t value, unsigned size);

    // Wires.
    Pin &pin(unsigned pin) { return pins_[pin]; }
    PinDrive output(unsigned pin) const;
    void drive(unsigned pin, PinDrive drive);
    PinDrive external(unsigned pin) const { return external_[pin]; }
    bool level(unsigned pin) const;
    PinConfig config(unsigned pin) const;
    using Listener = std::function<void(GpioPort &port, unsigned pin)>;
    void on_change(Listener listener) { listeners_.push_back(std::move(listener)); }
    // Counts the changes listeners hear of: a device that works something out from the pins'
    // configuration and levels keeps it while this stays the same.
    uint64_t generation() const { return generation_; }

    // What the data register holds (tests read the other registers by name: reg("GPIODIR")).
    uint32_t data() const { return data_; }

    void reset() override;

protected:
    bool read_undeclared(uint32_t offset, unsigned size, uint32_t &value) override;
    // The data window reads the pins' levels and changes nothing.
    bool debug_read_undeclared(uint32_t offset, unsigned size, uint32_t &value) override
    {
        return read_undeclared(offset, size, value);
    }
    bool write_undeclared(uint32_t offset, uint32_t value, unsigned size) override;

private:
    // Writes a pad or mode register whose pins may be locked by the commit register.
    void write_committed(Register &reg, uint32_t value);
    // Writes one of the three drive-strength registers.
    void write_strength(Register &reg, uint32_t value);
    // After any change: notify listeners of changed pins, run the interrupt detectors.
    void changed();
    uint32_t levels() const;
    // Every pin's level() at once, bit n for pin n.
    uint32_t level_mask() const;
    // The registers and drives a pin's level and configuration follow, to tell a change at all.
    struct PinRegisters {
        uint32_t words[11];
        uint64_t external;
        bool operator==(const PinRegisters &other) const
        {
            for (unsigned i = 0; i < 11; ++i) {
                if (words[i] != other.words[i]) {
                    return false;
                }
            }
            return external == other.external;
        }
    };
    PinRegisters pin_registers() const;
    // Everything a listener may care about of one pin, to tell when it changed.
    uint64_t signature(unsigned pin) const;
    void update_interrupt_line();

    unsigned index_;
    const SystemControl &sysctl_;
    Line line_;
    GpioPin pins_[8];
    uint32_t data_ = 0; // the data window's register (offsets below 0x400)
    Register *dir_, *is_, *ibe_, *iev_, *im_, *ris_, *afsel_, *dr2r_, *dr4r_, *dr8r_, *odr_, *pur_, *pdr_, *slr_, *den_,
        *amsel_, *pctl_, *cr_;
    bool unlocked_ = false;
    PinDrive external_[8] = {};
    uint32_t last_levels_ = 0;
    uint64_t last_signature_[8] = {};
    std::vector<Listener> listeners_;
    uint64_t generation_ = 0;
    PinRegisters last_pin_registers_{};
    bool have_pin_registers_ = false;
    bool conflict_ = false; // a pin was driven against a device at the last change
};

// Decodes one bus aperture of a port.
class GpioAperture final : public Device {
public:
    GpioAperture(const PartContext &context, GpioPort &port, bool ahb);
    uint32_t read(uint32_t offset, unsigned size) override { return port_.read_via(ahb_, offset, size); }
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override
    {
        return port_.debug_read(offset, size, value);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override { port_.write_via(ahb_, offset, value, size); }
    const RegisterDevice *registers_at(uint32_t &) const override { return &port_; }

private:
    GpioPort &port_;
    bool ahb_;
};

} // namespace sim

// The wires a model is handed by the board assembly (sim/machine/board_assembly.cpp): an
// interrupt line, a pin of the microcontroller, and the two serial buses' device sides. A model
// sees only these, never what is at their other end, so that the assembly is the one place that
// says how the board is connected, and a test can build a model from them alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace sim {

// The analog reference of the converter (its full scale) and what a pin driven high carries:
// the touch panel's readings are worked out against them.
constexpr double kAnalogReferenceVolts = 3.0;
constexpr double kSupplyVolts = 3.3;

// An interrupt request line into the interrupt controller: the model says whether it asserts
// it. A line nobody connected goes nowhere.
class Line {
public:
    Line() = default;
    explicit Line(std::function<void(bool asserted)> sink) : sink_(std::move(sink)) {}

    void set(bool asserted) const
    {
        if (sink_) {
            sink_(asserted);
        }
    }

private:
    std::function<void(bool)> sink_;
};

// What drives a pin: nothing (the pin floats or its pull decides), low or high.
enum class PinDrive : uint8_t { released, low, high };

// One pin of the microcontroller as a part on the board sees it.
class Pin {
public:
    virtual ~Pin() = default;
    // The pin's resolved level: the microcontroller's drive, the part's, the pulls.
    virtual bool level() const = 0;
    // What the microcontroller drives onto it.
    virtual PinDrive output() const = 0;
    // What the part drives onto it.
    virtual void drive(PinDrive drive) = 0;
    // Runs `listener` after each change of the pin's drive or configuration.
    virtual void on_change(std::function<void()> listener) = 0;
};

// A device on the I2C bus, as a slave sees a transfer.
class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    // A start (or repeated start) addressed to this slave; true to acknowledge.
    virtual bool start(bool read) = 0;
    // A byte from the master; true to acknowledge.
    virtual bool write(uint8_t byte) = 0;
    // The master clocks a byte in; `ack` tells whether it acknowledges it (asks for more).
    virtual uint8_t read(bool ack) = 0;
    // A stop, or another slave addressed by a repeated start.
    virtual void stop() = 0;
};

// A device on the synchronous serial port's wires.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // Eight clocks with `mosi` on the data-in line; the byte the device drives onto data-out, or
    // nothing when it leaves the line alone.
    virtual std::optional<uint8_t> spi_exchange(uint8_t mosi) = 0;
};

} // namespace sim

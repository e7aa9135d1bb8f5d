// The one seam through which anything watches the machine: a trace of register accesses, a
// logic-analyser capture of the buses. Models and processors state facts here (an access made,
// an exception entered, a serial frame with its start and bit time, an I2C transfer with its
// clocks, pins that changed); an observer turns them into lines or edges. Nobody listening
// costs one null check where a fact arises (Part::observer()).
//
// Facts are told after the model has done its work, in the order they happen; a fact that
// spans time (a frame, an I2C transfer) is told at its end with its start. An observer must
// not change the machine.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/time.h"

namespace sim {

class Device;

// One I2C command of the master as it went over the wires: a start (repeated when the master
// already held the bus) with the address byte and its acknowledge, a data byte and its
// acknowledge, a stop, each optional, back to back at `bit_time` from `start`.
struct I2cTransfer {
    Time start = 0;
    Time bit_time = 0;
    bool has_start = false;
    bool repeated = false;    // the master held the bus (the clock low) before the start
    uint8_t address_byte = 0; // address << 1 | read
    bool address_ack = false;
    bool has_data = false;
    uint8_t data = 0;
    bool data_ack = false; // for a read, the master's acknowledge
    bool has_stop = false;
};

// One frame of the serial port: `bits` bits, the most significant first, each `bit_time`
// long from `start`; `out` on the transmit line, `in` on the receive line. The clock idles
// low and data is taken on its rising edge (the only format the port is used in).
struct SerialFrame {
    Time start = 0;
    Time bit_time = 0;
    unsigned bits = 8;
    uint32_t out = 0;
    uint32_t in = 0;
};

class Observer {
public:
    virtual ~Observer() = default;

    // A processor's access through the bus, once the device has answered: `value` is what
    // was written or read (0 for an access refused). `device` is the device mapped there,
    // `offset` the access's offset from where it is mapped.
    virtual void access(Time /*t*/, const Device & /*device*/, uint32_t /*offset*/, uint32_t /*value*/,
                        unsigned /*size*/, bool /*write*/)
    {
    }
    // The processor entered exception `vector` (15 SysTick, 16 + n interrupt n), or returned from it.
    virtual void exception_entered(Time /*t*/, unsigned /*vector*/) {}
    virtual void exception_returned(Time /*t*/, unsigned /*vector*/) {}
    // A model error as it is recorded (every occurrence, repeats included).
    virtual void model_error(Time /*t*/, const std::string & /*message*/) {}
    // SSI0 finished a frame.
    virtual void serial_frame(const SerialFrame & /*frame*/) {}
    // I2C0 finished a command.
    virtual void i2c_transfer(const I2cTransfer & /*transfer*/) {}
    // Port `port`'s pins changed level: bit n of `levels` is pin n's.
    virtual void pins(Time /*t*/, char /*port*/, uint32_t /*levels*/) {}
    // A daughter board's output lines changed (the FPGA's, board "fpga"): bit n set while line n is driven low.
    virtual void lines(Time /*t*/, const std::string & /*board*/, uint32_t /*driven_low*/) {}
};

} // namespace sim

// The synchronous serial port SSI0 (0x40008000): control registers 0 and 1, the data register
// with its 8-entry transmit and receive FIFOs, status, clock prescale, and the interrupt and
// DMA registers (kept, not acted on: nothing here uses them).
//
// The port is a master of frame format 0, the SPI format (FRF 0; clock idle low, data taken on the rising
// edge) with 8-bit frames; any other format, width or a slave mode is a model error when it
// transfers. The bit rate is the system clock / (CPSDVSR * (1 + SCR)); each frame takes its eight
// bit times of simulated time, and frames follow each other back to back while the transmit FIFO
// has data.
//
// A frame's end is known when it starts: the port arms its own timer (Scheduler::Timer) for
// that moment, so a byte on the wires costs no allocation and no search, and the status and
// FIFOs the firmware polls are plain fields. What the pins do for the port is worked out once
// for each configuration of port A (GpioPort::generation), not on every frame.
//
// Wires: the port reaches its device only through pins handed to it (alternate function, port
// control code 1, digital enable): PA2 the clock, PA4 receive, PA5 transmit. A frame whose clock
// pin is not the port's reaches no device; with PA5 a GPIO the device sees that pin's level for
// all eight bits (this is how the initial clock train holds data in high); a receive pin no one
// drives reads its pull-up.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class GpioPort;

class Ssi final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x40008000;
    static constexpr unsigned kFifoDepth = 8;

    // `port_a`: the port whose pins carry the serial signals (PA2 to PA5).
    Ssi(const PartContext &context, GpioPort &port_a);

    void connect(SpiDevice *device) { device_ = device; }

    // The current bit rate in bit/s.
    uint32_t bit_rate() const;
    // Frames clocked out so far, and how many of them with PA5 held as a GPIO.
    uint64_t frames() const { return frames_; }
    uint64_t frames_with_gpio_tx() const { return frames_gpio_tx_; }
    // The bit rate of the last frame.
    uint32_t last_bit_rate() const { return last_bit_rate_; }

    void reset() override;

private:
    uint32_t status() const;
    uint32_t pop_rx();
    void push_tx(uint32_t value);
    // The checks after a write of SSICR0, SSICR1 (`before`: what it held) and SSICPSR.
    void cr0_written();
    void cr1_written(uint32_t before);
    void cpsr_written();
    void start_frame();
    void finish_frame();
    bool routed(unsigned pin) const;
    // Port A's pins as the port sees them, worked out again when the port's configuration or
    // levels have changed since.
    struct Routing {
        bool clock, rx, tx; // handed to SSI0
        bool rx_pull_up;
        bool tx_level; // PA5's level, for a frame sent with the pin a GPIO
    };
    const Routing &routing() const;
    // What drives the transmit line: the port (kTxFromPort), or a GPIO level 0 or 1.
    int tx_line() const;
    static constexpr int kTxFromPort = 2;

    // A FIFO of the port: kFifoDepth entries in a ring.
    struct Fifo {
        uint16_t entries[kFifoDepth] = {};
        unsigned head = 0, count = 0;
        bool empty() const { return count == 0; }
        bool full() const { return count == kFifoDepth; }
        unsigned size() const { return count; }
        void clear() { head = count = 0; }
        void push(uint16_t value) { entries[(head + count++) % kFifoDepth] = value; }
        uint16_t pop()
        {
            uint16_t value = entries[head];
            head = (head + 1) % kFifoDepth;
            --count;
            return value;
        }
    };

    SpiDevice *device_ = nullptr;
    GpioPort &port_a_;
    mutable Routing routing_{};
    mutable uint64_t routing_generation_ = ~uint64_t{0};
    Register *cr0_, *cr1_, *cpsr_;
    Fifo tx_, rx_;
    bool busy_ = false;
    uint16_t shifting_ = 0;
    int tx_at_start_ = kTxFromPort;
    Scheduler::Timer frame_end_;
    uint64_t frames_ = 0;
    uint64_t frames_gpio_tx_ = 0;
    uint32_t last_bit_rate_ = 0;
    Time frame_start_ = 0; // when the frame being shifted began (an observer is told at its end)
};

} // namespace sim

// General-purpose timer 1 at 0x40031000 (clock gate RCGC1 bit 17, interrupts 21 and 22).
//
// Modelled: GPTMCFG 0 (one 32-bit timer, timer A) and 4 (two 16-bit halves, A and B); one-shot
// and periodic modes counting down from the interval load value, with the prescaler dividing the
// clock by PR + 1 in 16-bit mode; the control register's enables, stall bits and ADC trigger
// outputs; time-out interrupts (raw, masked, clear); the current count.
//
// A half counts (PR + 1) * (ILR + 1) processor cycles per period: at every time-out it raises its
// raw status bit, pulses its ADC trigger output when that is enabled, and reloads (periodic) or
// stops, clearing its enable (one-shot). A new load value takes effect at the next reload. While
// the timer's clock gate is off nothing counts; when it comes back on, enabled halves start over
// from their load values. Halves enabled by one control-register write start on the same cycle,
// so halves with equal periods time out, and pulse their trigger outputs, at the same instants:
// each output pulses on its own, and the converter takes pulses of one instant as one trigger
// (sim/mcu/adc.h).
//
// Model errors: a mode or feature this system does not use and the model does not implement
// (real-time clock, capture, PWM, counting up, wait-on-trigger, match interrupts); GPTMCFG or a
// half's mode register written while a half it governs runs; a 16-bit half given a load value
// wider than 16 bits; timer B enabled in 32-bit mode; a half enabled with no mode selected.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class GpTimer final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x40031000;
    enum Half : unsigned { a = 0, b = 1 };

    // `line_a`, `line_b`: the interrupt lines of timer A and timer B.
    GpTimer(const PartContext &context, Line line_a, Line line_b);

    // The ADC trigger outputs: listeners run at each time-out of a half whose trigger output
    // (TAOTE/TBOTE) is enabled, once per half, so twice when both halves time out together.
    void on_adc_trigger(std::function<void()> listener) { trigger_listeners_.push_back(std::move(listener)); }

    // State, for tests and reports (the registers by name: reg("GPTMCTL")).
    bool running(Half half) const { return halves_[half].event != 0; }
    uint64_t timeouts(Half half) const { return halves_[half].timeouts; }
    uint64_t adc_triggers(Half half) const { return halves_[half].triggers; }

    void reset() override;

protected:
    void clock_changed(bool on) override;

private:
    struct HalfState {
        Register *mode = nullptr;     // GPTMTnMR
        Register *load = nullptr;     // GPTMTnILR
        Register *prescale = nullptr; // GPTMTnPR
        EventId event = 0;
        Time started = 0;    // when the current period began
        uint64_t period = 0; // its length in processor cycles
        uint64_t timeouts = 0;
        uint64_t triggers = 0; // pulses of its ADC trigger output
    };

    bool split() const { return cfg_->value == 4; }
    static uint32_t enable_bit(Half half) { return half == a ? 0x0001u : 0x0100u; }
    static uint32_t trigger_bit(Half half) { return half == a ? 0x0020u : 0x2000u; }
    const char *half_name(Half half) const { return half == a ? "timer A" : "timer B"; }

    void write_cfg(uint32_t value);
    void write_mode(Half half, uint32_t value);
    void write_ctl(uint32_t value);
    void write_load(Half half, uint32_t value);
    void write_imr(uint32_t value);
    bool check_startable(Half half);
    void start(Half half);
    void stop(Half half);
    void timeout(Half half);
    uint32_t count(Half half) const;
    void update_lines();

    Register *cfg_, *ctl_, *imr_, *ris_;
    Line line_a_, line_b_;
    HalfState halves_[2];
    std::vector<std::function<void()>> trigger_listeners_;
};

} // namespace sim

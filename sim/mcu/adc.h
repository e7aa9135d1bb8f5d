// ADC0 at 0x40038000 (clock gate RCGC0 bit 16, interrupt 17 for sample sequence 3).
//
// Modelled: sample sequence 3 (one step) with its trigger source (processor or timer), step
// control (end and interrupt bits), input multiplexer, one-entry FIFO with overflow and
// underflow flags, raw and masked interrupt status and their clear; hardware averaging; the
// internal 3.0 V reference. Sequences 0 to 2, the digital comparators, the temperature sensor and
// differential inputs are not.
//
// A trigger starts a conversion of the input that SSMUX3 selects at that moment: the averaging
// factor's samples are all taken then (from the pin's voltage, below), each quantised to 10 bits
// of the reference, and their average, truncated, is ready after that many sample times at the
// rate RCGC0's MAXADC0SPD field allows. The result goes into the FIFO, or is lost with the
// overflow flag set when the FIFO is full; with the step's interrupt bit set the raw status bit
// rises, and the interrupt line follows raw AND mask.
//
// The sequence holds at most one pending trigger, a flag and not a count: a trigger that arrives
// while one is pending is taken up in it. A trigger is pending from its arrival until the
// sequence begins sampling for it, which here is the same instant; so triggers of one instant
// (both halves of timer 1 timing out together, as the touch driver sets them) make one
// conversion, a trigger while a conversion runs is pending until that conversion ends and then
// starts the next, and a further trigger in that time is taken up too. None of this is misuse:
// it is how the sequencer treats its trigger input, and what it costs the firmware (results per
// interrupt) shows in the conversions themselves. absorbed_triggers() counts the triggers taken
// up.
//
// What a pin gives the converter: nothing (0 V) unless the pin is in analog mode; the port's
// own level if the port still drives it; otherwise the voltage an outside device supplies there
// (attach_analog), or 0 V when nothing is attached (a floating input reads as discharged).
//
// Model errors: enabling or unmasking sequences 0 to 2, trigger sources other than the
// processor and the timers, step 0 without its end bit, differential or temperature-sensor
// steps, an averaging code above 6, the external reference, reconfiguring sequence 3's trigger or
// step control while it is enabled, and reading the FIFO while it is empty (the read gives the
// FIFO's last entry again).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/wires.h"
#include "sim/mcu/gpio.h"

namespace sim {

class SystemControl;

class Adc final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x40038000;
    static constexpr double kReferenceVolts = kAnalogReferenceVolts;
    static constexpr unsigned kInputs = 16;

    struct Conversion {
        Time at;        // when the samples were taken
        unsigned input; // analog input
        uint32_t code;  // the averaged 10-bit result
    };

    // `line`: sample sequencer 3's interrupt line; `sysctl`: whose RCGC0 sets the sample
    // rate; `ports`: the GPIO ports A to H and J, whose pins are the analog inputs.
    Adc(const PartContext &context, Line line, const SystemControl &sysctl, const GpioPorts &ports);

    // Wires: an outside device supplying a voltage at a pin ('E', 7 is analog input 0).
    using AnalogSource = std::function<double()>;
    void attach_analog(char port, unsigned pin, AnalogSource source);

    // A trigger from the timers (their ADC trigger outputs).
    void timer_trigger();

    // Every finished conversion, for tests.
    void on_conversion(std::function<void(const Conversion &)> listener) { listeners_.push_back(std::move(listener)); }
    uint64_t conversions() const { return conversions_; }
    uint64_t overflows() const { return overflows_; }
    uint64_t absorbed_triggers() const { return absorbed_; }
    // The voltage the converter would sample at analog input n now.
    double input_volts(unsigned input) const;
    // The 10-bit code for a voltage.
    static uint32_t quantise(double volts);

    void reset() override;

protected:
    void clock_changed(bool on) override;

private:
    static constexpr uint32_t kSequence3 = 0x8;
    static constexpr unsigned kTriggerProcessor = 0x0;
    static constexpr unsigned kTriggerTimer = 0x5;

    unsigned trigger_source() const { return (emux_->value >> 12) & 0xF; }
    void trigger();
    void start();
    void finish();
    void update_line();
    bool only_sequence3(const char *name, uint32_t value);

    Register *actss_, *ris_, *im_, *ostat_, *emux_, *ustat_, *sac_, *ssmux3_, *ssctl3_;
    Line line_;
    const SystemControl &sysctl_;
    GpioPorts ports_;
    bool fifo_full_ = false;
    uint32_t fifo_ = 0;
    uint32_t last_code_ = 0;

    EventId busy_ = 0;    // the conversion under way
    bool queued_ = false; // a trigger is pending behind the conversion under way
    Conversion current_{};

    uint64_t conversions_ = 0;
    uint64_t overflows_ = 0;
    uint64_t absorbed_ = 0;
    std::vector<AnalogSource> sources_ = std::vector<AnalogSource>(kInputs);
    std::vector<std::function<void(const Conversion &)>> listeners_;
};

} // namespace sim

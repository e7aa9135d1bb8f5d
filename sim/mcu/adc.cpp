/*
 * Simulates an analog-to-digital converter's sample sequence 3 as registers plus one scheduled
 * event. Register handlers hold the configuration, and a trigger from ADCPSSI or timer_trigger()
 * goes through trigger(), which drops, absorbs, queues or starts it. start() samples at once and
 * schedules finish(), which passes the result to the FIFO, interrupt status and listeners, then
 * replays a queued trigger. busy_ is nonzero while that event is outstanding, so code that cancels
 * the event must also zero busy_.
 */
#include "sim/mcu/adc.h"

#include <cmath>
#include <stdexcept>

#include "sim/mcu/gpio.h"
#include "sim/mcu/system_control.h"

namespace sim {

namespace {

// An entry's index in kInputPins is its analog input number, so the table's order matters: {'B',
// 4} at index 10 is input 10.
struct InputPin {
    char port;
    unsigned pin;
};

// The part's analog inputs and the pins they share.
constexpr InputPin kInputPins[Adc::kInputs] = {
    {'E', 7}, {'E', 6}, {'E', 5}, {'E', 4}, {'D', 7}, {'D', 6}, {'D', 5}, {'D', 4},
    {'E', 3}, {'E', 2}, {'B', 4}, {'B', 5}, {'D', 3}, {'D', 2}, {'D', 1}, {'D', 0},
};

// SSCTL3 step 0 bits.
constexpr uint32_t kDifferential = 0x1;
constexpr uint32_t kEnd = 0x2;
constexpr uint32_t kInterrupt = 0x4;
constexpr uint32_t kTemperature = 0x8;

} // namespace

Adc::Adc(const PartContext &context, Line line, const SystemControl &sysctl, const GpioPorts &ports)
    : RegisterDevice(context, "adc0", 0x1000), line_(std::move(line)), sysctl_(sysctl), ports_(ports)
{
    // A value naming another sequence is refused whole: 0x9 does not store bit 3 either.
    actss_ = &define(0x000, "ADCACTSS", Access::read_write, 0xF, {}, [this](uint32_t v) {
        if (only_sequence3("ADCACTSS", v)) {
            actss_->value = v & kSequence3;
        }
    });
    ris_ = &define(0x004, "ADCRIS", Access::read_only, 0, {});
    im_ = &define(0x008, "ADCIM", Access::read_write, 0xF, {}, [this](uint32_t v) {
        if (only_sequence3("ADCIM", v)) {
            im_->value = v & kSequence3;
            update_line();
        }
    });
    // Reads give raw AND mask, but writes clear bits in ris_, so the line has to be recomputed
    // afterwards.
    define(0x00C, "ADCISC", Access::read_write, 0xF, [this] { return ris_->value & im_->value; })
        .clearing(*ris_, 0xF)
        .on_write([this](uint32_t) { update_line(); });
    ostat_ = &define_value(0x010, "ADCOSTAT", 0xF).write_one_to_clear(0xF);
    emux_ = &define(0x014, "ADCEMUX", Access::read_write, 0xFFFF, {}, [this](uint32_t v) {
        unsigned source = (v >> 12) & 0xF;
        if (source != kTriggerProcessor && source != kTriggerTimer) {
            error("ADCEMUX 0x%04X: trigger source %u for sequence 3 is not modelled (0 processor, 5 timer)", v, source);
        }
        // trigger_source() still gives the old setting here because the store comes last; storing
        // first would hide the change.
        if ((actss_->value & kSequence3) && source != trigger_source()) {
            error("ADCEMUX: sequence 3's trigger changed from %u to %u while the sequence is enabled", trigger_source(),
                  source);
        }
        emux_->value = v & 0xFFFF;
    });
    ustat_ = &define_value(0x018, "ADCUSTAT", 0xF).write_one_to_clear(0xF);
    define_value(0x020, "ADCSSPRI", 0x3333, 0x3210);
    define(0x028, "ADCPSSI", Access::write_only, 0xF, {}, [this](uint32_t v) {
        if (!only_sequence3("ADCPSSI", v) || !(v & kSequence3)) {
            return;
        }
        if (trigger_source() != kTriggerProcessor) {
            error("ADCPSSI: sequence 3 is triggered by source %u, not by the processor", trigger_source());
            return;
        }
        trigger();
    });
    // The code is an exponent: start() takes 1 << code samples, so 6 gives 64.
    sac_ = &define(0x030, "ADCSAC", Access::read_write, 0x7, {}, [this](uint32_t v) {
        if (v > 6) {
            error("ADCSAC %u: averaging codes above 6 (64 samples) are reserved", v);
        }
        sac_->value = v & 0x7;
    });
    Register &ctl = define(0x038, "ADCCTL", Access::read_write, 0x1, {});
    // Assigned after define() returns because the handler captures the very register it belongs
    // to.
    ctl.write = [this, &ctl](uint32_t v) {
        if (v & 1) {
            error("ADCCTL: the external voltage reference is not modelled");
        }
        ctl.value = v & 1;
    };
    ssmux3_ = &define_value(0x0A0, "ADCSSMUX3", 0xF);
    ssctl3_ = &define(0x0A4, "ADCSSCTL3", Access::read_write, 0xF, {}, [this](uint32_t v) {
        if (v & (kDifferential | kTemperature)) {
            error("ADCSSCTL3 0x%X: differential and temperature-sensor steps are not modelled", v);
        }
        if ((actss_->value & kSequence3) && v != ssctl3_->value) {
            error("ADCSSCTL3 changed from 0x%X to 0x%X while sequence 3 is enabled", ssctl3_->value, v);
        }
        ssctl3_->value = v & 0xF;
    });
    // A read empties the FIFO or flags an underflow, so peek returns the same value without either
    // effect.
    define(0x0A8, "ADCSSFIFO3", Access::read_only, 0, [this] {
        if (!fifo_full_) {
            ustat_->value |= kSequence3;
            error("ADCSSFIFO3 read while the FIFO is empty (underflow): the value is stale");
            return last_code_;
        }
        fifo_full_ = false;
        return fifo_;
    }).peek = [this] { return fifo_full_ ? fifo_ : last_code_; };
    define(0x0AC, "ADCSSFSTAT3", Access::read_only, 0,
           [this] { return fifo_full_ ? 0x1000u : 0x0100u; }); // FULL, or EMPTY
}

// The registers are reset first so that update_line() works from their reset values. The
// conversion counters, attached sources and listeners survive.
void Adc::reset()
{
    RegisterDevice::reset();
    fifo_full_ = false;
    fifo_ = last_code_ = 0;
    scheduler().cancel(busy_);
    busy_ = 0;
    queued_ = false;
    update_line();
}

// The FIFO and interrupt status are kept. If busy_ stayed set, later triggers would queue behind
// an event that never fires.
void Adc::clock_changed(bool on)
{
    if (!on) {
        // A conversion under way is lost with the clock.
        scheduler().cancel(busy_);
        busy_ = 0;
        queued_ = false;
    }
}

bool Adc::only_sequence3(const char *name, uint32_t value)
{
    // 0x9 & ~0x8 & 0xF leaves 0x1 and is refused; 0x8 and 0 pass, and bits above 3 are ignored.
    if (value & ~kSequence3 & 0xF) {
        error("%s 0x%X: only sample sequence 3 is modelled", name, value);
        return false;
    }
    return true;
}

void Adc::attach_analog(char port, unsigned pin, AnalogSource source)
{
    for (unsigned input = 0; input < kInputs; ++input) {
        if (kInputPins[input].port == port && kInputPins[input].pin == pin) {
            // Attaching to the same pin again replaces the earlier source.
            sources_[input] = std::move(source);
            return;
        }
    }
    throw std::logic_error(format("adc0: P%c%u is no analog input", port, pin));
}

// The input must be below kInputs, as it indexes the table unchecked; start() ensures this by
// masking with 0xF.
double Adc::input_volts(unsigned input) const
{
    const InputPin &where = kInputPins[input];
    const GpioPort &port = *ports_[GpioPort::index_of(where.port)];
    if (!port.config(where.pin).analog) {
        return 0.0;
    }
    PinDrive own = port.output(where.pin);
    if (own != PinDrive::released) {
        return own == PinDrive::high ? kSupplyVolts : 0.0;
    }
    return sources_[input] ? sources_[input]() : 0.0;
}

// With the 3.0 V reference, 1.5 V gives 512, while 3.0 V gives 1024 and is clamped to 1023.
// Clamping precedes the cast because converting an out-of-range double to an integer is undefined.
uint32_t Adc::quantise(double volts)
{
    double code = std::floor(volts / kReferenceVolts * 1024.0);
    if (code < 0) {
        return 0;
    }
    return code > 1023 ? 1023u : static_cast<uint32_t>(code);
}

void Adc::timer_trigger()
{
    if (trigger_source() == kTriggerTimer) {
        trigger();
    }
}

void Adc::trigger()
{
    if (!clocked() || !(actss_->value & kSequence3)) {
        return; // a disabled sequence ignores its trigger
    }
    // With 8 us conversions, a trigger at 0 starts one, a second at 0 is absorbed, one at 3 us is
    // queued and one at 5 us is absorbed; the queued one starts at 8 us.
    if (busy_ != 0) {
        // The conversion under way was triggered at this very instant (its trigger is, as far
        // as the sequence knows, still pending), or a trigger already waits behind it: either
        // way the pending flag is set already.
        if (queued_ || current_.at == scheduler().now()) {
            ++absorbed_;
        } else {
            queued_ = true;
        }
        return;
    }
    start();
}

void Adc::start()
{
    if (!(ssctl3_->value & kEnd)) {
        error("sequence 3 triggered with step 0 not marked as the last step (END0): the sequence has one step");
    }
    unsigned samples = 1u << sac_->value;
    uint32_t sum = 0;
    unsigned input = ssmux3_->value & 0xF;
    for (unsigned i = 0; i < samples; ++i) {
        sum += quantise(input_volts(input));
    }
    // The input and code are fixed here, so changing SSMUX3 during the conversion does not affect
    // its result. The division truncates: samples 3 and 4 average to 3.
    current_ = Conversion{scheduler().now(), input, sum / samples};

    // MAXADC0SPD: 125, 250, 500 or 1000 thousand samples a second.
    static constexpr Time kSampleTime[4] = {8 * kMicrosecond, 4 * kMicrosecond, 2 * kMicrosecond, kMicrosecond};
    unsigned speed = (sysctl_.rcgc(0) >> 8) & 3;
    // Speed 1 with averaging code 2 takes 4 * 4 us = 16 us; a later rate change does not move the
    // event.
    busy_ = scheduler().after(samples * kSampleTime[speed], [this] { finish(); });
}

void Adc::finish()
{
    // Cleared before anything else so that the trigger() call below finds the sequence idle.
    busy_ = 0;
    ++conversions_;
    // When full, the older entry stays and the new code is lost, yet the interrupt status and
    // listeners below still see the conversion.
    if (fifo_full_) {
        ostat_->value |= kSequence3;
        ++overflows_;
    } else {
        fifo_ = last_code_ = current_.code;
        fifo_full_ = true;
    }
    if (ssctl3_->value & kInterrupt) {
        ris_->value |= kSequence3;
        update_line();
    }
    for (const auto &listener : listeners_) {
        listener(current_);
    }
    // The flag is cleared first, and trigger() rather than start() is called so that a sequence
    // disabled meanwhile discards the waiting trigger.
    if (queued_) {
        queued_ = false;
        trigger();
    }
}

// The line is a level derived from both registers, so code changing ris_ or im_ must call this
// afterwards.
void Adc::update_line() { line_.set((ris_->value & im_->value & kSequence3) != 0); }

} // namespace sim

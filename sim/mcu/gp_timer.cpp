/*
 * Models a timer block as one 32-bit timer or two 16-bit halves, without simulating single ticks.
 * Starting a half schedules one event a full period ahead, and count() derives the current value
 * from the time elapsed since then. When the event fires, timeout() sets the raw status bit,
 * updates the interrupt lines, calls the trigger listeners if enabled, and either starts the next
 * period or clears the enable bit. A half's event id doubles as its running flag, 0 meaning
 * stopped, so it must be kept in step with the scheduler.
 */
#include "sim/mcu/gp_timer.h"

namespace sim {

namespace {

// GPTMTnMR fields.
constexpr uint32_t kModeField = 0x03;   // 1 one-shot, 2 periodic, 3 capture
constexpr uint32_t kCaptureMode = 0x04; // TnCMR
constexpr uint32_t kAltMode = 0x08;     // TnAMS: PWM
constexpr uint32_t kCountUp = 0x10;     // TnCDIR
constexpr uint32_t kWaitOnTrigger = 0x40;
// Bit 5, the match interrupt enable, is accepted: match events could only interrupt with their
// mask set, which write_imr reports as not modelled.
constexpr uint32_t kSnapshot = 0x80;

// GPTMCTL bits beyond the enables, trigger outputs and stall bits (stalling while a debugger
// halts the core needs no modelling).
constexpr uint32_t kCtlEvent = 0x0C0C;
constexpr uint32_t kCtlRtc = 0x0010;
constexpr uint32_t kCtlPwmInvert = 0x4040;
constexpr uint32_t kCtlWritable = 0x6F7F;

// GPTMIMR/RIS bits: time-outs of A and B; the others are capture, RTC and match events.
constexpr uint32_t kTimeoutA = 0x0001;
constexpr uint32_t kTimeoutB = 0x0100;
constexpr uint32_t kIntWritable = 0x0F1F;

} // namespace

GpTimer::GpTimer(const PartContext &context, Line line_a, Line line_b)
    : RegisterDevice(context, "timer1", 0x1000), line_a_(std::move(line_a)), line_b_(std::move(line_b))
{
    cfg_ = &define(0x000, "GPTMCFG", Access::read_write, 0x7, {}, [this](uint32_t v) { write_cfg(v); });
    halves_[a].mode =
        &define(0x004, "GPTMTAMR", Access::read_write, 0xFF, {}, [this](uint32_t v) { write_mode(a, v); });
    halves_[b].mode =
        &define(0x008, "GPTMTBMR", Access::read_write, 0xFF, {}, [this](uint32_t v) { write_mode(b, v); });
    ctl_ = &define(0x00C, "GPTMCTL", Access::read_write, kCtlWritable, {}, [this](uint32_t v) { write_ctl(v); });
    imr_ = &define(0x018, "GPTMIMR", Access::read_write, kIntWritable, {}, [this](uint32_t v) { write_imr(v); });
    ris_ = &define(0x01C, "GPTMRIS", Access::read_only, 0, {});
    // Computed on each read, so it cannot fall out of step with the raw status and the mask.
    define(0x020, "GPTMMIS", Access::read_only, 0, [this] { return ris_->value & imr_->value; });
    define(0x024, "GPTMICR", Access::write_only, kIntWritable, {})
        .clearing(*ris_, kIntWritable)
        .on_write([this](uint32_t) { update_lines(); });
    // Timer A's load register reads its low half while the timer is split.
    halves_[a].load = &define(
        0x028, "GPTMTAILR", Access::read_write, 0xFFFFFFFF,
        [this] { return split() ? halves_[a].load->value & 0xFFFF : halves_[a].load->value; },
        [this](uint32_t v) { write_load(a, v); });
    halves_[a].load->holding(0xFFFFFFFF);
    halves_[b].load =
        &define(0x02C, "GPTMTBILR", Access::read_write, 0xFFFF, {}, [this](uint32_t v) { write_load(b, v); });
    halves_[b].load->holding(0xFFFF);
    // The match registers, and the match prescalers below, only hold what is written: nothing here
    // compares the count with them.
    define_value(0x030, "GPTMTAMATCHR", 0xFFFFFFFF, 0xFFFFFFFF);
    define_value(0x034, "GPTMTBMATCHR", 0xFFFF, 0xFFFF);
    halves_[a].prescale = &define_value(0x038, "GPTMTAPR", 0xFF);
    halves_[b].prescale = &define_value(0x03C, "GPTMTBPR", 0xFF);
    define_value(0x040, "GPTMTAPMR", 0xFF);
    define_value(0x044, "GPTMTBPMR", 0xFF);
    define(0x048, "GPTMTAR", Access::read_only, 0, [this] { return count(a); });
    define(0x04C, "GPTMTBR", Access::read_only, 0, [this] { return count(b); });
}

void GpTimer::reset()
{
    // Both events are cancelled before the registers are reset, so no time-out from the old setup
    // can fire afterwards. The lines are updated last, from the reset status and mask.
    stop(a);
    stop(b);
    RegisterDevice::reset();
    for (HalfState &half : halves_) {
        half.timeouts = half.triggers = 0;
    }
    update_lines();
}

// Losing the clock cancels the event but keeps the enable bit, which is how the half is found
// again when the clock returns. It then starts a full new period, not the rest of the old one.
void GpTimer::clock_changed(bool on)
{
    for (Half half : {a, b}) {
        if (!on) {
            stop(half);
        } else if ((ctl_->value & enable_bit(half)) && check_startable(half)) {
            start(half);
        }
    }
}

void GpTimer::write_cfg(uint32_t value)
{
    if (ctl_->value & (enable_bit(a) | enable_bit(b))) {
        error("GPTMCFG written (0x%X) while a half runs; stop both halves before changing the configuration", value);
    }
    if (value != 0 && value != 4) {
        error("GPTMCFG 0x%X: only 0 (32-bit timer) and 4 (two 16-bit halves) are modelled", value);
    }
    cfg_->value = value & 0x7;
}

void GpTimer::write_mode(Half half, uint32_t value)
{
    if (ctl_->value & enable_bit(half)) {
        error("%s's mode register written (0x%02X) while %s runs", half_name(half), value, half_name(half));
    }
    // Bit 5 is not among these, so it passes unreported. A value of 0x12 (periodic, counting up)
    // is reported with bits 0x10.
    uint32_t unmodelled = value & (kCaptureMode | kAltMode | kCountUp | kWaitOnTrigger | kSnapshot);
    if ((value & kModeField) == 3) {
        error("%s: capture mode is not modelled", half_name(half));
    } else if (unmodelled != 0) {
        error("%s's mode register 0x%02X: bits 0x%02X (capture, PWM, counting up, wait-on-trigger, snapshot) are "
              "not modelled",
              half_name(half), value, unmodelled);
    }
    halves_[half].mode->value = value & 0xFF;
}

void GpTimer::write_ctl(uint32_t value)
{
    if (value & (kCtlEvent | kCtlRtc | kCtlPwmInvert)) {
        error("GPTMCTL 0x%04X: capture events, the real-time clock and PWM output are not modelled", value);
    }
    // The old value is needed to act on changes only: setting a bit starts the half, clearing it
    // stops it, and rewriting an enable bit that is already set does not restart the period.
    uint32_t before = ctl_->value;
    ctl_->value = value & kCtlWritable;
    for (Half half : {a, b}) {
        uint32_t bit = enable_bit(half);
        if ((ctl_->value & bit) && !(before & bit)) {
            // With the clock off nothing is scheduled; the enable bit stays set and
            // clock_changed() starts the half later.
            if (check_startable(half) && clocked()) {
                start(half);
            }
        } else if (!(ctl_->value & bit) && (before & bit)) {
            stop(half);
        }
    }
}

void GpTimer::write_load(Half half, uint32_t value)
{
    if (half == a && split() && value > 0xFFFF) {
        error("GPTMTAILR 0x%08X: timer A is a 16-bit half (GPTMCFG 4), bits 31..16 are lost", value);
        // Only the low half survives: 0x12345 becomes 0x2345.
        value &= 0xFFFF;
    }
    halves_[half].load->value = value;
}

void GpTimer::write_imr(uint32_t value)
{
    if (value & ~(kTimeoutA | kTimeoutB)) {
        error("GPTMIMR 0x%04X: only the time-out interrupts are modelled", value);
    }
    imr_->value = value & kIntWritable;
    // Unmasking a time-out that is already in the raw status raises its line at once.
    update_lines();
}

// Tells whether a half can run as configured, reporting the reason if not. Mode field 0 is refused
// as well as 3, so the mode must be written before the enable bit.
bool GpTimer::check_startable(Half half)
{
    if (half == b && !split()) {
        error("timer B enabled in 32-bit mode (GPTMCFG %u): timer A is the whole timer", cfg_->value);
        return false;
    }
    uint32_t mode = halves_[half].mode->value & kModeField;
    if (mode != 1 && mode != 2) {
        error("%s enabled with mode register 0x%02X: neither one-shot nor periodic", half_name(half),
              halves_[half].mode->value);
        return false;
    }
    return true;
}

void GpTimer::start(Half half)
{
    HalfState &state = halves_[half];
    // Cancels an event still outstanding, so that a half never has two.
    scheduler().cancel(state.event);
    uint64_t prescale = split() ? state.prescale->value + 1 : 1;
    // A count from the load value down to 0 takes load + 1 ticks. In a split timer, load 999 with
    // prescaler 15 gives 16 * 1000 = 16000 cycles. The sum is done in 64 bits because 0xFFFFFFFF +
    // 1 would otherwise wrap to 0.
    state.period = prescale * (static_cast<uint64_t>(state.load->value) + 1);
    state.started = scheduler().now();
    state.event = scheduler().after_cycles(state.period, [this, half] { timeout(half); });
}

void GpTimer::stop(Half half)
{
    scheduler().cancel(halves_[half].event);
    halves_[half].event = 0;
}

void GpTimer::timeout(Half half)
{
    HalfState &state = halves_[half];
    // This event has fired, so its id is dropped before start() could try to cancel it. Until a
    // restart, count() treats the half as stopped, also when a listener asks.
    state.event = 0;
    ++state.timeouts;
    // Set whatever the mask says; the mask only decides whether the line rises.
    ris_->value |= half == a ? kTimeoutA : kTimeoutB;
    update_lines();
    if (ctl_->value & trigger_bit(half)) {
        ++state.triggers;
        for (const auto &listener : trigger_listeners_) {
            listener();
        }
    }
    if ((state.mode->value & kModeField) == 2) {
        start(half);
    } else {
        // Clearing the bit also lets a later write to GPTMCTL be seen as a new enable.
        ctl_->value &= ~enable_bit(half); // a one-shot half stops itself
    }
}

// A stopped half reads as its load value, not as the count where it stopped. A running one is
// worked out from time: load 999, prescaler 15, 160 cycles after the start is 10 ticks, so 989.
uint32_t GpTimer::count(Half half) const
{
    const HalfState &state = halves_[half];
    if (state.event == 0) {
        return half == a && split() ? state.load->value & 0xFFFF : state.load->value;
    }
    uint64_t elapsed = (scheduler().now() - state.started) / scheduler().cycle_time();
    uint64_t prescale = split() ? state.prescale->value + 1 : 1;
    uint64_t ticks = elapsed / prescale;
    // At the very end of a period the ticks reach load + 1; the limit makes that read 0 instead of
    // wrapping below it.
    return static_cast<uint32_t>(state.load->value - (ticks > state.load->value ? state.load->value : ticks));
}

// Sets both levels afresh from raw status and mask, so it has to run after each change to either.
// The low byte belongs to timer A and the high byte to B: a masked value of 0x0101 holds both
// lines high.
void GpTimer::update_lines()
{
    uint32_t masked = ris_->value & imr_->value;
    line_a_.set((masked & 0x00FF) != 0);
    line_b_.set((masked & 0xFF00) != 0);
}

} // namespace sim

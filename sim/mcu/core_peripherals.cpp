#include "sim/mcu/core_peripherals.h"


namespace sim {

namespace {
// Interrupt 0 to 31 in word 0, 32 to 54 in word 1.
constexpr uint32_t kValidBits[2] = {0xFFFFFFFF, (1u << (irq::count - 32)) - 1};
} // namespace

CorePeripherals::CorePeripherals(const PartContext &context) : RegisterDevice(context, "core", kSpan)
{
    define(0x004, "ICTR", Access::read_only, 0, {}).holding(1);

    // The count flag is read-only: written back by a read-modify-write, it is ignored.
    define(0x010, "STCTRL", Access::read_write, kEnable | kTickInt | kClkSrc | kCountFlag,
           [this] {
               uint32_t value = systick_ctrl_;
               systick_ctrl_ &= ~kCountFlag; // the count flag clears when read
               return value;
           },
           [this](uint32_t value) { systick_write_ctrl(value); })
        .peek = [this] { return systick_ctrl_; };
    systick_reload_ = &define_value(0x014, "STRELOAD", 0x00FFFFFF);
    define(0x018, "STCURRENT", Access::read_write, 0x00FFFFFF, [this] { return systick_current(); },
           [this](uint32_t) {
               // Any write clears the counter and the count flag; a running counter reloads on
               // its next clock.
               systick_ctrl_ &= ~kCountFlag;
               if (systick_ctrl_ & kEnable) {
                   systick_restart(static_cast<uint64_t>(systick_reload_->value) + 1);
               } else {
                   systick_stopped_value_ = 0;
               }
           });
    define(0x01C, "STCALIB", Access::read_only, 0, {}).holding(0x80000000);

    for (unsigned word = 0; word < 2; ++word) {
        uint32_t valid = kValidBits[word];
        define(0x100 + 4 * word, word == 0 ? "EN0" : "EN1", Access::read_write, valid,
               [this, word] { return enabled_[word]; }, [this, word](uint32_t v) { enabled_[word] |= v; });
        define(0x180 + 4 * word, word == 0 ? "DIS0" : "DIS1", Access::read_write, valid,
               [this, word] { return enabled_[word]; }, [this, word](uint32_t v) { enabled_[word] &= ~v; });
        define(0x200 + 4 * word, word == 0 ? "PEND0" : "PEND1", Access::read_write, valid,
               [this, word] { return pending_word(word); },
               [this, word](uint32_t v) { pending_[word] |= v; });
        define(0x280 + 4 * word, word == 0 ? "UNPEND0" : "UNPEND1", Access::read_write, valid,
               [this, word] { return pending_word(word); },
               [this, word](uint32_t v) { pending_[word] &= ~v; });
        define(0x300 + 4 * word, word == 0 ? "ACTIVE0" : "ACTIVE1", Access::read_only, 0,
               [this, word] { return active_[word]; });
    }
    static const char *const kPriorityNames[14] = {"PRI0", "PRI1", "PRI2",  "PRI3",  "PRI4",  "PRI5",  "PRI6",
                                                   "PRI7", "PRI8", "PRI9", "PRI10", "PRI11", "PRI12", "PRI13"};
    for (unsigned i = 0; i < 14; ++i) {
        // Three priority bits per interrupt; the last register holds interrupts 52 to 54.
        priority_[i] = &define_value(0x400 + 4 * i, kPriorityNames[i], i < 13 ? 0xE0E0E0E0 : 0x00E0E0E0);
    }

    define(0xD00, "CPUID", Access::read_only, 0, {}).holding(0x412FC230);
    define(0xD04, "INTCTRL", Access::read_write, 0x9E000000,
           [this] {
               int vector = pending_vector();
               uint32_t value = vector > 0 ? static_cast<uint32_t>(vector) << 12 : 0;
               if (systick_pending_) {
                   value |= 1u << 26;
               }
               return value;
           },
           [this](uint32_t value) {
               if (value & (1u << 26)) {
                   systick_pending_ = true;
               }
               if (value & (1u << 25)) {
                   systick_pending_ = false;
               }
               if (value & 0x98000000) {
                   error("INTCTRL: NMI and PendSV are not used by this system (write 0x%08X)", value);
               }
           });
    vtor_ = &define_value(0xD08, "VTOR", 0x3FFFFF00, 0, [this](uint32_t) {
        if (vtor_->value != 0) {
            error("VTOR: the vector table stays at 0 in this system (write 0x%08X)", vtor_->value);
        }
    });
    define(0xD0C, "APINT", Access::read_write, 0xFFFF0706, [] { return 0xFA050000u; },
           [this](uint32_t value) {
               if ((value >> 16) != 0x05FA) {
                   error("APINT: write 0x%08X without the register key", value);
               } else if (value & 0x4) {
                   error("APINT: system reset requested; a reset of the board is not modelled");
               }
           });
    sys_priority_[0] = &define_value(0xD18, "SYSPRI1", 0x00E0E0E0);
    sys_priority_[1] = &define_value(0xD1C, "SYSPRI2", 0xE0000000);
    sys_priority_[2] = &define_value(0xD20, "SYSPRI3", 0xE0E000E0);
    sys_handler_ctrl_ = &define_value(0xD24, "SYSHNDCTRL", 0x00070000);
}

void CorePeripherals::set_line(unsigned interrupt, bool level)
{
    uint32_t bit = 1u << (interrupt % 32);
    if (level) {
        lines_[interrupt / 32] |= bit;
    } else {
        lines_[interrupt / 32] &= ~bit;
    }
}

void CorePeripherals::pulse(unsigned interrupt) { pending_[interrupt / 32] |= 1u << (interrupt % 32); }

bool CorePeripherals::pending(unsigned interrupt) const
{
    unsigned w = interrupt / 32;
    return (pending_word(w) >> (interrupt % 32)) & 1;
}

int CorePeripherals::pending_vector() const
{
    if (systick_pending_) {
        return static_cast<int>(kSysTickVector);
    }
    for (unsigned w = 0; w < 2; ++w) {
        uint32_t ready = pending_word(w) & enabled_[w];
        if (ready != 0) {
            return static_cast<int>(16 + 32 * w + static_cast<unsigned>(__builtin_ctz(ready)));
        }
    }
    return -1;
}

int CorePeripherals::priority_of(unsigned vector) const
{
    auto byte = [](uint32_t word, unsigned n) { return static_cast<int>((word >> (8 * n)) & 0xE0); };
    switch (vector) {
    case 2: return -2;
    case 3: return -1;
    case 4:
    case 5:
    case 6: return byte(sys_priority_[0]->value, vector - 4);
    case 11: return byte(sys_priority_[1]->value, 3);
    case 14: return byte(sys_priority_[2]->value, 2);
    case kSysTickVector: return byte(sys_priority_[2]->value, 3);
    default: break;
    }
    unsigned interrupt = vector - 16;
    return byte(priority_[interrupt / 4]->value, interrupt % 4);
}

int CorePeripherals::pending_vector_above(int execution_priority) const
{
    int best = -1;
    int best_priority = execution_priority;
    if (systick_pending_ && priority_of(kSysTickVector) < best_priority) {
        best = static_cast<int>(kSysTickVector);
        best_priority = priority_of(kSysTickVector);
    }
    for (unsigned w = 0; w < 2; ++w) {
        uint32_t ready = pending_word(w) & enabled_[w];
        while (ready != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(ready));
            ready &= ready - 1;
            unsigned vector = 16 + 32 * w + bit;
            if (priority_of(vector) < best_priority) {
                best = static_cast<int>(vector);
                best_priority = priority_of(vector);
            }
        }
    }
    return best;
}

void CorePeripherals::enter(unsigned vector)
{
    if (vector < kSysTickVector) {
        return; // the faults and SVCall: no pending or active bits modelled here
    }
    if (vector == kSysTickVector) {
        systick_pending_ = false;
        systick_active_ = true;
        return;
    }
    unsigned interrupt = vector - 16;
    uint32_t bit = 1u << (interrupt % 32);
    pending_[interrupt / 32] &= ~bit;
    active_[interrupt / 32] |= bit;
}

void CorePeripherals::leave(unsigned vector)
{
    if (vector < kSysTickVector) {
        return;
    }
    if (vector == kSysTickVector) {
        systick_active_ = false;
        return;
    }
    unsigned interrupt = vector - 16;
    active_[interrupt / 32] &= ~(1u << (interrupt % 32));
}

Time CorePeripherals::systick_cycle() const
{
    // The counter runs on the processor clock, or on the precision internal oscillator / 4.
    return (systick_ctrl_ & kClkSrc) ? scheduler().cycle_time() : kSecond / 4000000;
}

void CorePeripherals::systick_write_ctrl(uint32_t value)
{
    bool was_running = systick_ctrl_ & kEnable;
    systick_ctrl_ = (systick_ctrl_ & kCountFlag) | (value & (kEnable | kTickInt | kClkSrc));
    bool running = systick_ctrl_ & kEnable;
    if (running && !was_running) {
        // From 0 the counter loads the reload value on its first clock, so the first wrap comes
        // after reload + 1 clocks; otherwise it counts down from where it stopped.
        uint64_t start = systick_stopped_value_;
        systick_restart(start == 0 ? static_cast<uint64_t>(systick_reload_->value) + 1 : start);
    } else if (!running && was_running) {
        systick_stopped_value_ = systick_current();
        scheduler().cancel(systick_event_);
        systick_event_ = 0;
    }
}

void CorePeripherals::systick_restart(uint64_t cycles_to_wrap)
{
    scheduler().cancel(systick_event_);
    systick_event_ = 0;
    systick_last_load_ = scheduler().now();
    systick_load_value_ = cycles_to_wrap;
    if (cycles_to_wrap == 1 && systick_reload_->value == 0) {
        // A reload of 0 stops the counter at 0: no wraps, no interrupts.
        return;
    }
    systick_event_ = scheduler().after(cycles_to_wrap * systick_cycle(), [this] { systick_wrap(); });
}

void CorePeripherals::systick_wrap()
{
    systick_event_ = 0;
    ++systick_wraps_;
    systick_ctrl_ |= kCountFlag;
    if (systick_ctrl_ & kTickInt) {
        systick_pending_ = true;
    }
    systick_restart(static_cast<uint64_t>(systick_reload_->value) + 1);
}

uint32_t CorePeripherals::systick_current() const
{
    if (!(systick_ctrl_ & kEnable)) {
        return systick_stopped_value_;
    }
    Time cycle = systick_cycle();
    uint64_t elapsed = cycle != 0 ? (scheduler().now() - systick_last_load_) / cycle : 0;
    if (elapsed >= systick_load_value_) {
        return 0;
    }
    uint64_t left = systick_load_value_ - elapsed;
    // At the moment of a wrap (or of a start from 0) the counter shows 0 and loads the reload
    // value on the next clock.
    return left > systick_reload_->value ? 0 : static_cast<uint32_t>(left);
}

} // namespace sim

#include "sim/mcu/core_peripherals.h"

#include "sim/core/observer.h"

namespace sim {

namespace {
// Interrupt 0 to 31 in word 0, 32 to 54 in word 1.
constexpr uint32_t kValidBits[2] = {0xFFFFFFFF, (1u << (irq::count - 32)) - 1};
} // namespace

CorePeripherals::CorePeripherals(const PartContext &context) : RegisterDevice(context, "core", kSpan)
{
    define(0x004, "ICTR", Access::read_only, 0, {}).holding(1);

    // The count flag is read-only: written back by a read-modify-write, it is ignored. Reading
    // the register clears it.
    systick_ctrl_ = &define_value(0x010, "STCTRL", kEnable | kTickInt | kClkSrc | kCountFlag, 0,
                                  [this](uint32_t before) { systick_ctrl_changed(before); });
    systick_ctrl_->read_only_field(kCountFlag).clear_on_read_field(kCountFlag);
    systick_reload_ = &define_value(0x014, "STRELOAD", 0x00FFFFFF);
    define(
        0x018, "STCURRENT", Access::read_write, 0x00FFFFFF, [this] { return systick_current(); },
        [this](uint32_t) {
            // Any write clears the counter and the count flag; a running counter reloads on
            // its next clock.
            systick_ctrl_->value &= ~kCountFlag;
            if (systick_ctrl_->value & kEnable) {
                systick_restart(static_cast<uint64_t>(systick_reload_->value) + 1);
            } else {
                systick_stopped_value_ = 0;
            }
        });
    define(0x01C, "STCALIB", Access::read_only, 0, {}).holding(0x80000000);

    // Each state is written through a pair of registers, a 1 setting or clearing its bit and a
    // 0 leaving it, so that code changing one interrupt leaves the others alone; both of a pair
    // read the state. The enables are held by the set-enable register; the pending bits by the
    // set-pending one, whose reads add the lines held high.
    for (unsigned word = 0; word < 2; ++word) {
        uint32_t valid = kValidBits[word];
        enabled_[word] = &define_value(0x100 + 4 * word, word == 0 ? "EN0" : "EN1", valid);
        enabled_[word]->write_one_to_set(valid);
        define(0x180 + 4 * word, word == 0 ? "DIS0" : "DIS1", Access::read_write, valid, [this, word] {
            return enabled_[word]->value;
        }).clearing(*enabled_[word], valid);
        pending_[word] = &define(0x200 + 4 * word, word == 0 ? "PEND0" : "PEND1", Access::read_write, valid,
                                 [this, word] { return pending_word(word); });
        pending_[word]->write_one_to_set(valid);
        define(0x280 + 4 * word, word == 0 ? "UNPEND0" : "UNPEND1", Access::read_write, valid, [this, word] {
            return pending_word(word);
        }).clearing(*pending_[word], valid);
        define(0x300 + 4 * word, word == 0 ? "ACTIVE0" : "ACTIVE1", Access::read_only, 0,
               [this, word] { return active_[word]; });
    }
    static const char *const kPriorityNames[14] = {"PRI0", "PRI1", "PRI2", "PRI3",  "PRI4",  "PRI5",  "PRI6",
                                                   "PRI7", "PRI8", "PRI9", "PRI10", "PRI11", "PRI12", "PRI13"};
    for (unsigned i = 0; i < 14; ++i) {
        // Three priority bits per interrupt; the last register holds interrupts 52 to 54.
        priority_[i] = &define_value(0x400 + 4 * i, kPriorityNames[i], i < 13 ? 0xE0E0E0E0 : 0x00E0E0E0);
    }

    // STIR: software triggers an interrupt by its number.
    define(0xF00, "SWTRIG", Access::write_only, 0x3F, {}, [this](uint32_t value) {
        if (value < irq::count) {
            set_pending(vector_of(value));
        }
    });

    define(0xD00, "CPUID", Access::read_only, 0, {}).holding(0x412FC230);
    // ICSR's set and clear bits act on the pending state of the system exceptions, which entry,
    // return and the fault path change too, and its other fields are worked out on each read:
    // it holds no bits for fields to act on.
    define(
        0xD04, "INTCTRL", Access::read_write, 0x9E000000, [this] { return icsr(); },
        [this](uint32_t value) {
            if (value & (1u << 26)) {
                systick_pending_ = true;
            }
            if (value & (1u << 25)) {
                systick_pending_ = false;
            }
            if (value & (1u << 28)) {
                pend_system(14, true);
            }
            if (value & (1u << 27)) {
                pend_system(14, false);
            }
            if (value & (1u << 31)) {
                pend_system(2, true);
            }
        })
        .peek = [this] { return icsr(); };
    vtor_ = &define_value(0xD08, "VTOR", 0x3FFFFF80, 0);
    define(
        0xD0C, "APINT", Access::read_write, 0xFFFF0706, [this] { return 0xFA050000u | prigroup_ << 8; },
        [this](uint32_t value) {
            if ((value >> 16) != 0x05FA) {
                // Ignored by the core without its key: most likely a mistake of the firmware's.
                error("APINT: write 0x%08X without the register key", value);
                return;
            }
            prigroup_ = (value >> 8) & 7;
            if (value & 0x4) {
                // The processor carries it out once the write is done (Machine::system_reset).
                reset_requested_ = true;
            }
        });
    define_value(0xD10, "SYSCTRL", 0x16);
    ccr_ = &define_value(0xD14, "CFGCTRL", 0x31B, kStkalign);
    sys_priority_[0] = &define_value(0xD18, "SYSPRI1", 0x00E0E0E0);
    sys_priority_[1] = &define_value(0xD1C, "SYSPRI2", 0xE0000000);
    sys_priority_[2] = &define_value(0xD20, "SYSPRI3", 0xE0E000E0);
    sys_handler_ctrl_ = &define_value(0xD24, "SYSHNDCTRL", 0x00070000);
    sys_handler_ctrl_->read = [this] { return shcsr(); };
    // The fault status registers: set by the faults the processor records, a bit written with 1
    // clears.
    cfsr_ = &define_value(0xD28, "FAULTSTAT", 0xFFFFFFFF);
    cfsr_->write_one_to_clear(0xFFFFFFFF);
    hfsr_ = &define_value(0xD2C, "HFAULTSTAT", 0xFFFFFFFF);
    hfsr_->write_one_to_clear(0xFFFFFFFF);
    define(
        0xD30, "DEBUGSTAT", Access::read_write, 0x1F, [] { return 0u; }, [](uint32_t) {});
    mmfar_ = &define_value(0xD34, "MMADDR", 0xFFFFFFFF);
    bfar_ = &define_value(0xD38, "FAULTADDR", 0xFFFFFFFF);
}

void CorePeripherals::reset()
{
    RegisterDevice::reset();
    // With the enables (held by their registers) go what is pending and active.
    for (unsigned word = 0; word < 2; ++word) {
        pending_[word]->value = 0;
        active_[word] = 0;
    }
    // SysTick's control register is back to 0: the counter stops.
    scheduler().cancel(systick_event_);
    systick_event_ = 0;
    systick_stopped_value_ = 0;
    prigroup_ = 0;
    reset_requested_ = false;
    sys_pending_ = sys_active_ = 0;
    nest_count_ = 0;
    // The interrupt lines are wires from the peripherals, not state of the core: they stay as
    // driven, and a line still high pends its interrupt again once it is enabled.
    systick_pending_ = false;
    systick_last_load_ = 0;
    systick_load_value_ = 0;
}

namespace {
// SHCSR's bits for the system exceptions: active, then pended.
constexpr struct {
    unsigned vector, active_bit;
} kShcsrActive[] = {{4, 0}, {5, 1}, {6, 3}, {11, 7}, {12, 8}, {14, 10}, {15, 11}};
} // namespace

uint32_t CorePeripherals::shcsr() const
{
    uint32_t value = sys_handler_ctrl_->value & 0x00070000;
    for (const auto &bit : kShcsrActive) {
        if ((sys_active_ >> bit.vector) & 1) {
            value |= 1u << bit.active_bit;
        }
    }
    // Pended faults and SVCall: bits 12 to 15 (usage, memory management, bus, SVCall).
    if ((sys_pending_ >> 6) & 1)
        value |= 1u << 12;
    if ((sys_pending_ >> 4) & 1)
        value |= 1u << 13;
    if ((sys_pending_ >> 5) & 1)
        value |= 1u << 14;
    if ((sys_pending_ >> 11) & 1)
        value |= 1u << 15;
    return value;
}

uint32_t CorePeripherals::icsr() const
{
    uint32_t value = 0;
    if (nest_count_ != 0) {
        value |= nest_[nest_count_ - 1];
    }
    if (nest_count_ <= 1) {
        value |= 1u << 11; // RETTOBASE: returning from this one ends in thread mode
    }
    int vector = pending_vector_above(256);
    if (vector > 0) {
        value |= static_cast<uint32_t>(vector) << 12;
    }
    if ((pending_word(0) | pending_word(1)) != 0) {
        value |= 1u << 22; // ISRPENDING: an interrupt (not a system exception) is pending
    }
    if (systick_pending_) {
        value |= 1u << 26;
    }
    if ((sys_pending_ >> 14) & 1) {
        value |= 1u << 28;
    }
    if ((sys_pending_ >> 2) & 1) {
        value |= 1u << 31;
    }
    return value;
}

void CorePeripherals::pend_system(unsigned vector, bool pend)
{
    if (pend) {
        sys_pending_ |= 1u << vector;
    } else {
        sys_pending_ &= ~(1u << vector);
    }
}

void CorePeripherals::set_pending(unsigned vector)
{
    if (vector == kSysTickVector) {
        systick_pending_ = true;
    } else if (vector < 16) {
        pend_system(vector, true);
    } else {
        pulse(vector - 16);
    }
}

CorePeripherals::Register *CorePeripherals::priority_register(uint32_t offset)
{
    if (offset >= 0x400 && offset < 0x400 + 4 * 14) {
        return priority_[(offset - 0x400) / 4];
    }
    if (offset >= 0xD18 && offset < 0xD24) {
        return sys_priority_[(offset - 0xD18) / 4];
    }
    return nullptr;
}

// The priority registers are byte arrays: a byte or halfword access reaches its own fields.
uint32_t CorePeripherals::read(uint32_t offset, unsigned size)
{
    if (size != 4) {
        if (Register *reg = priority_register(offset)) {
            return (reg->value >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
        }
    }
    return RegisterDevice::read(offset, size);
}

void CorePeripherals::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        if (Register *reg = priority_register(offset)) {
            unsigned shift = 8 * (offset & 3);
            uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            // The bits a priority field does not implement read as zero (only 7:5 are there).
            reg->value = (reg->value & ~mask) | ((value << shift) & mask & reg->writable);
            return;
        }
    }
    RegisterDevice::write(offset, value, size);
}

void CorePeripherals::record_fault(uint32_t cfsr_bits, std::optional<uint32_t> address)
{
    cfsr_->value |= cfsr_bits;
    if (address && (cfsr_bits & 0xFF) != 0) {
        mmfar_->value = *address;
        cfsr_->value |= 1u << 7; // MMARVALID
    } else if (address && (cfsr_bits & 0xFF00) != 0) {
        bfar_->value = *address;
        cfsr_->value |= 1u << 15; // BFARVALID
    }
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

void CorePeripherals::pulse(unsigned interrupt) { pending_[interrupt / 32]->value |= 1u << (interrupt % 32); }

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
        uint32_t ready = pending_word(w) & enabled_[w]->value;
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
    case 12: return byte(sys_priority_[2]->value, 0);
    case 14: return byte(sys_priority_[2]->value, 2);
    case kSysTickVector: return byte(sys_priority_[2]->value, 3);
    default: break;
    }
    unsigned interrupt = vector - 16;
    return byte(priority_[interrupt / 4]->value, interrupt % 4);
}

int CorePeripherals::group_priority(int priority) const
{
    if (priority < 0) {
        return priority;
    }
    // PRIGROUP n: bits n+1 and up are the group; of the three bits implemented (7:5), PRIGROUP
    // 0 to 4 leave all three to the group and 7 none.
    int mask = prigroup_ >= 7 ? 0 : ~((2 << prigroup_) - 1) & 0xFF;
    return priority & mask;
}

int CorePeripherals::pending_vector_above(int execution_priority) const
{
    // Preemption compares group priorities; among those that may preempt, the lowest priority
    // value goes first (subpriority included), ties to the lowest vector number.
    int best = -1;
    int best_priority = 0x7FFF;
    auto consider = [&](unsigned vector) {
        int priority = priority_of(vector);
        if (group_priority(priority) < execution_priority && priority < best_priority) {
            best = static_cast<int>(vector);
            best_priority = priority;
        }
    };
    for (uint32_t sys = sys_pending_; sys != 0; sys &= sys - 1) {
        consider(static_cast<unsigned>(__builtin_ctz(sys)));
    }
    if (systick_pending_) {
        consider(kSysTickVector);
    }
    for (unsigned w = 0; w < 2; ++w) {
        uint32_t ready = pending_word(w) & enabled_[w]->value;
        while (ready != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(ready));
            ready &= ready - 1;
            consider(16 + 32 * w + bit);
        }
    }
    return best;
}

void CorePeripherals::enter(unsigned vector)
{
    if (Observer *watcher = observer()) [[unlikely]] {
        watcher->exception_entered(scheduler().now(), vector);
    }
    if (nest_count_ < sizeof nest_) {
        nest_[nest_count_++] = static_cast<uint8_t>(vector);
    }
    if (vector < 16) {
        sys_active_ |= 1u << vector;
        sys_pending_ &= ~(1u << vector);
        if (vector == kSysTickVector) {
            systick_pending_ = false;
        }
        return;
    }
    unsigned interrupt = vector - 16;
    uint32_t bit = 1u << (interrupt % 32);
    pending_[interrupt / 32]->value &= ~bit;
    active_[interrupt / 32] |= bit;
}

void CorePeripherals::unenter(unsigned vector)
{
    leave(vector);
    set_pending(vector);
}

bool CorePeripherals::active(unsigned vector) const
{
    if (vector < 16) {
        return (sys_active_ >> vector) & 1;
    }
    unsigned interrupt = vector - 16;
    return (active_[interrupt / 32] >> (interrupt % 32)) & 1;
}

void CorePeripherals::leave(unsigned vector)
{
    if (Observer *watcher = observer()) [[unlikely]] {
        watcher->exception_returned(scheduler().now(), vector);
    }
    for (unsigned i = nest_count_; i-- > 0;) {
        if (nest_[i] == vector) {
            for (unsigned j = i; j + 1 < nest_count_; ++j) {
                nest_[j] = nest_[j + 1];
            }
            --nest_count_;
            break;
        }
    }
    if (vector < 16) {
        sys_active_ &= ~(1u << vector);
        return;
    }
    unsigned interrupt = vector - 16;
    active_[interrupt / 32] &= ~(1u << (interrupt % 32));
}

Time CorePeripherals::systick_cycle() const
{
    // The counter runs on the processor clock, or on the precision internal oscillator / 4.
    return (systick_ctrl_->value & kClkSrc) ? scheduler().cycle_time() : kSecond / 4000000;
}

void CorePeripherals::systick_ctrl_changed(uint32_t before)
{
    bool was_running = before & kEnable;
    bool running = systick_ctrl_->value & kEnable;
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
    systick_ctrl_->value |= kCountFlag;
    if (systick_ctrl_->value & kTickInt) {
        systick_pending_ = true;
    }
    systick_restart(static_cast<uint64_t>(systick_reload_->value) + 1);
}

uint32_t CorePeripherals::systick_current() const
{
    if (!(systick_ctrl_->value & kEnable)) {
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

// The processor's own peripherals at 0xE000E000: the interrupt controller (enable, disable,
// pending and active bits of interrupts 0 to 54, priorities), SysTick and the system control
// block registers the firmware may touch.
//
// Devices drive interrupt request lines with set_line(); a line that is high keeps its interrupt
// pending (it is pended again after its handler returns if the device still holds it), as the
// peripherals of this part do. pulse() pends an interrupt once.
//
// Exceptions are named by vector number (2 NMI, 3 hard fault, 4 to 6 the configurable faults,
// 11 SVCall, 12 debug monitor, 14 PendSV, 15 SysTick, 16 + interrupt number). The PC processor
// gives them all one priority (this firmware does: the lowest pending vector number is taken
// first and handlers never nest, pending_vector()); the Arm processor takes them by the
// architecture's rules: priorities of 3 bits (7:5), split into group and subpriority by
// AIRCR.PRIGROUP (pending_vector_above()), the system handlers' pending and active bits
// (ICSR, SHCSR) and the fault status registers (CFSR, HFSR, MMFAR, BFAR) it records.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/device.h"

namespace sim {

namespace irq {
constexpr unsigned gpio_a = 0;
constexpr unsigned gpio_b = 1;
constexpr unsigned gpio_c = 2;
constexpr unsigned gpio_d = 3;
constexpr unsigned gpio_e = 4;
constexpr unsigned ssi0 = 7;
constexpr unsigned i2c0 = 8;
constexpr unsigned adc0_ss3 = 17;
constexpr unsigned timer1a = 21;
constexpr unsigned timer1b = 22;
constexpr unsigned gpio_f = 30;
constexpr unsigned gpio_g = 31;
constexpr unsigned gpio_h = 32;
constexpr unsigned epi0 = 53;
constexpr unsigned gpio_j = 54;
constexpr unsigned count = 55;
} // namespace irq

constexpr unsigned kSysTickVector = 15;
constexpr unsigned vector_of(unsigned interrupt) { return 16 + interrupt; }

class CorePeripherals final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr uint32_t kSpan = 0x1000;

    explicit CorePeripherals(const PartContext &context);

    // Interrupt request lines of the devices.
    void set_line(unsigned interrupt, bool level);
    void pulse(unsigned interrupt);
    bool line(unsigned interrupt) const { return (lines_[interrupt / 32] >> (interrupt % 32)) & 1; }

    bool enabled(unsigned interrupt) const { return (enabled_[interrupt / 32]->value >> (interrupt % 32)) & 1; }
    bool pending(unsigned interrupt) const;
    bool any_enabled() const
    {
        return (enabled_[0]->value | enabled_[1]->value) != 0 || (systick_ctrl_->value & kTickInt) != 0;
    }

    // The vector the core takes next, or -1 when nothing enabled is pending (one priority for
    // all, as the PC processor takes them).
    int pending_vector() const;
    // Whether pending_vector() has one: asked before every access of the PC processor.
    bool any_pending() const
    {
        return systick_pending_ || (pending_word(0) & enabled_[0]->value) != 0 ||
               (pending_word(1) & enabled_[1]->value) != 0;
    }
    // By the architecture's rules: the pending enabled exception of the highest priority (the
    // lowest value, subpriority included, ties to the lowest vector) whose group priority is
    // above (below in value) `execution_priority`; -1 when there is none.
    int pending_vector_above(int execution_priority) const;
    // An exception's priority: its register field for SysTick, SVCall, PendSV, the debug
    // monitor, the configurable faults and the interrupts; -1 for the hard fault, -2 for NMI.
    int priority_of(unsigned vector) const;
    // The group priority of a priority value (what preemption compares), by AIRCR.PRIGROUP;
    // negative priorities (NMI, hard fault, FAULTMASK) are their own group.
    int group_priority(int priority) const;
    // Pends a system exception (2 NMI, 14 PendSV, 15 SysTick) or an interrupt (vector >= 16).
    void set_pending(unsigned vector);
    // An exception that was entered gives way to a late-arriving one before its handler's
    // first instruction: it is pending again and no longer active.
    void unenter(unsigned vector);
    bool active(unsigned vector) const;
    // Exceptions active, innermost last (ICSR.VECTACTIVE and RETTOBASE read from it).
    unsigned active_count() const { return nest_count_; }

    // The configuration and fault status registers, as the Arm processor uses them.
    uint32_t ccr() const { return ccr_->value; }
    static constexpr uint32_t kUnalignTrp = 1u << 3, kDiv0Trp = 1u << 4, kBfhfnmign = 1u << 8, kStkalign = 1u << 9,
                              kNonBaseThrdEna = 1u << 0;
    // CFSR bits set by a fault (with MMFAR or BFAR when the address is known), HFSR bits.
    void record_fault(uint32_t cfsr_bits, std::optional<uint32_t> address = std::nullopt);
    void record_hard_fault(uint32_t hfsr_bits) { hfsr_->value |= hfsr_bits; }
    uint32_t cfsr() const { return cfsr_->value; }
    uint32_t hfsr() const { return hfsr_->value; }
    // AIRCR.SYSRESETREQ was written with its key: the processor resets the system.
    bool reset_requested() const { return reset_requested_; }
    void clear_reset_request() { reset_requested_ = false; }
    void reset() override;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // Whether the configurable fault (4 memory management, 5 bus, 6 usage) is enabled in
    // SYSHNDCTRL; a disabled one escalates to the hard fault.
    bool fault_enabled(unsigned vector) const { return (sys_handler_ctrl_->value >> (16 + vector - 4)) & 1; }
    uint32_t vtor() const { return vtor_->value; }
    // Exception entry (the pending bit clears, the exception becomes active) and return.
    void enter(unsigned vector);
    void leave(unsigned vector);

    // SysTick, for tests and reports.
    bool systick_running() const { return (systick_ctrl_->value & kEnable) != 0; }
    uint32_t systick_reload() const { return systick_reload_->value; }
    uint64_t systick_wraps() const { return systick_wraps_; }

private:
    // The interrupts of word `w` (32 a word) that are pending: set pending, or a line held high
    // that is not being served.
    uint32_t pending_word(unsigned w) const { return pending_[w]->value | (lines_[w] & ~active_[w]); }
    static constexpr uint32_t kEnable = 1u << 0;
    static constexpr uint32_t kTickInt = 1u << 1;
    static constexpr uint32_t kClkSrc = 1u << 2;
    static constexpr uint32_t kCountFlag = 1u << 16;

    void systick_ctrl_changed(uint32_t before);
    void systick_restart(uint64_t cycles_to_wrap);
    void systick_wrap();
    uint32_t systick_current() const;
    Time systick_cycle() const;

    // Priority registers (interrupts, SHPR1-3) answer byte, halfword and word accesses.
    Register *priority_register(uint32_t offset);
    uint32_t icsr() const;
    uint32_t shcsr() const;
    void pend_system(unsigned vector, bool pend);

    Register *ccr_, *cfsr_, *hfsr_, *mmfar_, *bfar_;
    uint32_t prigroup_ = 0;
    bool reset_requested_ = false;
    // System exceptions' pending and active bits, by vector (2 to 15).
    uint32_t sys_pending_ = 0, sys_active_ = 0;
    uint8_t nest_[64] = {};
    unsigned nest_count_ = 0;

    // Set-enable and set-pending registers, which hold the enables and what is set pending.
    Register *enabled_[2];
    Register *pending_[2];
    uint32_t active_[2] = {};
    uint32_t lines_[2] = {};
    Register *priority_[14], *sys_priority_[3], *sys_handler_ctrl_, *vtor_;
    bool systick_pending_ = false;

    Register *systick_ctrl_, *systick_reload_;
    uint32_t systick_stopped_value_ = 0; // CURRENT while the counter is stopped
    Time systick_last_load_ = 0;         // when the counter last wrapped (or was started)
    uint64_t systick_load_value_ = 0;    // the count it started from then
    EventId systick_event_ = 0;
    uint64_t systick_wraps_ = 0;
};

} // namespace sim

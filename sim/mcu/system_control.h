// System control at 0x400FE000: device identification, the run-mode clock registers RCC and
// RCC2, the PLL, clock gating for run mode, peripheral reset and the GPIO high-performance-bus
// control. The processor clock follows from these registers as the hardware derives it from the
// board's 16 MHz crystal, and is handed to the scheduler whenever it changes.
//
// The part identifies as class 0x10010000, revision 0x0101 (DID0 0x10010101): not of the first
// generation, so the PLL runs at 400 MHz and feeds the system divider through a fixed /2 unless
// RCC2's DIV400 is used. PLLCFG is read-only and shows the multiplier and reference divider the
// PLL uses for the crystal named in RCC's XTAL field.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/device.h"

namespace sim {

// The processor clock gate of a peripheral: bit `bit` of run-mode gating register `reg`
// (0, 1, 2 for RCGC0, RCGC1, RCGC2), the same bit of the peripheral-reset register.
struct ClockGate {
    unsigned reg;
    unsigned bit;
};

class SystemControl final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x400FE000;
    static constexpr uint32_t kCrystalHz = 16000000;
    static constexpr uint32_t kMaxHz = 50000000;
    static constexpr uint32_t kDid0 = 0x10010101;
    static constexpr Time kPllLockTime = 250 * kMicrosecond;

    explicit SystemControl(const PartContext &context);

    // A gated peripheral: its clock follows RCGC<reg> bit <bit>; SRCR<reg> bit <bit> resets it.
    void attach(const ClockGate &gate, Device &device);
    // The microcontroller's system reset (the core's reset request): system control and every
    // gated peripheral back to their reset state, the clock back to the one out of reset. RESC
    // keeps the causes seen so far (only a power-up clears it) and gains the software cause.
    void system_reset();
    static constexpr uint32_t kResetCauseSoftware = 1u << 4;

    bool pll_locked() const { return (ris_->value & kPllLockBit) != 0; }
    // Bit i set: GPIO port with index i (A = 0 ... J = 8) answers on the high-performance bus.
    uint32_t gpio_hbctl() const { return gpio_hbctl_->value; }
    uint32_t rcgc(unsigned reg) const { return rcgc_[reg]->value; }
    // The processor clock the registers give, in Hz.
    uint32_t derived_hz() const;
    // The PLLCFG value for a crystal-field value (0 when the field names no crystal).
    static uint32_t pllcfg_for(uint32_t xtal_field);

private:
    static constexpr uint32_t kPllLockBit = 1u << 6;

    void write_rcc(uint32_t value);
    void write_rcc2(uint32_t value);
    void pll_changed(bool powered_before, uint32_t xtal_before);
    void update_clock();
    void write_gates(unsigned reg, uint32_t value);
    void write_reset(unsigned reg, uint32_t value);
    bool pll_powered() const;

    Register *rcc_, *rcc2_, *ris_, *imc_, *gpio_hbctl_, *resc_;
    Register *rcgc_[3], *srcr_[3];
    EventId lock_event_ = 0;
    uint32_t reported_hz_ = 0;

    struct Gated {
        unsigned reg;
        unsigned bit;
        Device *device;
    };
    std::vector<Gated> gated_;
};

} // namespace sim

/*
 * Models the clock tree, the clock gates and the peripheral resets. A write to RCC or RCC2 stores
 * the masked value, lets pll_changed() restart or drop the PLL lock, then has update_clock() check
 * the settings and pass the rate from derived_hz() to the scheduler. The lock arrives later as a
 * scheduled event, which runs update_clock() again. Writes to the gating and reset registers are
 * passed on to the devices registered through attach().
 */
#include "sim/mcu/system_control.h"

namespace sim {

namespace {

// Crystal frequencies by RCC's 5-bit XTAL field.
constexpr uint32_t kXtals[] = {1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,
                               4096000,  4915200,  5000000,  5120000,  6000000,  6144000,  7372800,
                               8000000,  8192000,  10000000, 12000000, 12288000, 13560000, 14318180,
                               16000000, 16384000, 18000000, 20000000, 24000000, 25000000};
// The XTAL field can hold 0 to 31 but the table ends at 26, so the field must be compared with
// this count before it is used as an index.
constexpr uint32_t kXtalCount = sizeof kXtals / sizeof kXtals[0];

// Implemented bits of the gating and reset registers 0, 1, 2.
constexpr uint32_t kGateBits[3] = {0x13130F48, 0x570F5337, 0x500121FF};

// RCC fields.
constexpr uint32_t kMoscDis = 1u << 0;
constexpr uint32_t kOscSrcShift = 4;
constexpr uint32_t kXtalShift = 6;
constexpr uint32_t kBypass = 1u << 11;
constexpr uint32_t kPwrDn = 1u << 13;
constexpr uint32_t kUseSysDiv = 1u << 22;
constexpr uint32_t kSysDivShift = 23;
constexpr uint32_t kRccWritable = 0x0FDE3FF3;
// RCC2 fields.
constexpr uint32_t kUseRcc2 = 1u << 31;
constexpr uint32_t kDiv400 = 1u << 30;
constexpr uint32_t kSysDiv2Lsb = 1u << 22;
constexpr uint32_t kSysDiv2Shift = 23;
constexpr uint32_t kRcc2Writable = 0xDFC06870;

uint32_t xtal_field(uint32_t rcc) { return (rcc >> kXtalShift) & 0x1F; }

} // namespace

uint32_t SystemControl::pllcfg_for(uint32_t field)
{
    if (field >= kXtalCount) {
        return 0;
    }
    // A reference of about 4 MHz into a 400 MHz oscillator: xtal * F / (R + 1) = 400 MHz.
    uint64_t xtal = kXtals[field];
    // Below 8 MHz the crystal is used undivided; the test also keeps the subtraction from wrapping
    // below 4 MHz. For 16 MHz, r is 3.
    uint64_t r = xtal >= 8000000 ? xtal / 4000000 - 1 : 0;
    // Adding half the crystal rounds to the nearest multiplier. 16 MHz gives F = 100, exactly 400
    // MHz; 6 MHz gives F = 67, which is 402 MHz.
    uint64_t f = (400000000ull * (r + 1) + xtal / 2) / xtal;
    // F sits above the 5-bit R, as derived_hz() unpacks it: 100 and 3 become 0xC83.
    return static_cast<uint32_t>((f << 5) | r);
}

SystemControl::SystemControl(const PartContext &context) : RegisterDevice(context, "sysctl", 0x1000)
{
    define(0x000, "DID0", Access::read_only, 0, {}).holding(kDid0);
    static const char *const kResetNames[3] = {"SRCR0", "SRCR1", "SRCR2"};
    static const char *const kRunNames[3] = {"RCGC0", "RCGC1", "RCGC2"};
    static const char *const kSleepNames[3] = {"SCGC0", "SCGC1", "SCGC2"};
    static const char *const kDeepNames[3] = {"DCGC0", "DCGC1", "DCGC2"};
    // Out of reset only the hibernation module's clock (RCGC0 bit 6) runs; a reset value
    // outside the implemented bits would make every read-modify-write of RCGC0 look like a
    // reserved-bit write.
    static constexpr uint32_t kGatesAtReset[3] = {0x40, 0, 0};
    // The run-mode gates and the resets have write handlers because devices must be told of them;
    // the sleep and deep-sleep gates only hold their values.
    for (unsigned reg = 0; reg < 3; ++reg) {
        srcr_[reg] = &define(0x040 + 4 * reg, kResetNames[reg], Access::read_write, kGateBits[reg], {},
                             [this, reg](uint32_t value) { write_reset(reg, value); });
        rcgc_[reg] = &define(0x100 + 4 * reg, kRunNames[reg], Access::read_write, kGateBits[reg], {},
                             [this, reg](uint32_t value) { write_gates(reg, value); });
        rcgc_[reg]->holding(kGatesAtReset[reg]);
        define_value(0x110 + 4 * reg, kSleepNames[reg], kGateBits[reg], kGatesAtReset[reg]);
        define_value(0x120 + 4 * reg, kDeepNames[reg], kGateBits[reg], kGatesAtReset[reg]);
    }
    ris_ = &define(0x050, "RIS", Access::read_only, 0, {});
    imc_ = &define_value(0x054, "IMC", 0x0000007F);
    define(0x058, "MISC", Access::read_write, 0x0000007F, [this] {
        return ris_->value & imc_->value;
    }).clearing(*ris_, 0x0000007F);
    resc_ = &define_value(0x05C, "RESC", 0x0000003F);
    rcc_ = &define(0x060, "RCC", Access::read_write, kRccWritable, {}, [this](uint32_t value) { write_rcc(value); });
    // This value selects source 1, bypasses the PLL, powers it down and leaves the system divider
    // off, so the processor starts at 16 MHz.
    rcc_->holding(0x078E3AD1);
    define(0x064, "PLLCFG", Access::read_only, 0, [this] { return pllcfg_for(xtal_field(rcc_->value)); });
    gpio_hbctl_ = &define_value(0x06C, "GPIOHBCTL", 0x000001FF);
    rcc2_ =
        &define(0x070, "RCC2", Access::read_write, kRcc2Writable, {}, [this](uint32_t value) { write_rcc2(value); });
    rcc2_->holding(0x07C06810);
    // Both clock registers must hold their reset values by now, because this reads them to give
    // the scheduler its first rate.
    update_clock();
}

// Keeps a plain pointer, so the device must outlive its use here. The gate's register number must
// be 0 to 2, as it indexes the register arrays. The device takes its gate's present state at once
// instead of waiting for the next write.
void SystemControl::attach(const ClockGate &gate, Device &device)
{
    gated_.push_back(Gated{gate.reg, gate.bit, &device});
    device.set_clocked((rcgc_[gate.reg]->value >> gate.bit) & 1);
}

void SystemControl::system_reset()
{
    uint32_t causes = resc_->value;
    // The causes are read before this and put back after it, since RESC must survive the reset of
    // the other registers.
    RegisterDevice::reset();
    resc_->value = causes | kResetCauseSoftware;
    // A lock still pending from before the reset would otherwise set the lock bit while the PLL is
    // powered down.
    scheduler().cancel(lock_event_);
    lock_event_ = 0;
    for (const Gated &gated : gated_) {
        gated.device->reset();
        // RCGC is already back at its reset value here, so each device gets the gate state that
        // holds out of reset.
        gated.device->set_clocked((rcgc_[gated.reg]->value >> gated.bit) & 1);
    }
    // The reset puts RCC and RCC2 back without going through their write handlers, so the rate has
    // to be worked out here.
    update_clock();
}

void SystemControl::write_gates(unsigned reg, uint32_t value)
{
    rcgc_[reg]->value = value & kGateBits[reg];
    for (const Gated &gated : gated_) {
        if (gated.reg == reg) {
            gated.device->set_clocked((rcgc_[reg]->value >> gated.bit) & 1);
        }
    }
}

void SystemControl::write_reset(unsigned reg, uint32_t value)
{
    // Only bits going from 0 to 1 reset a device: with SRCR2 at 0x01, writing 0x03 resets the
    // devices on bit 1 alone. This needs the old value, so it comes before the store.
    uint32_t asserted = value & kGateBits[reg] & ~srcr_[reg]->value;
    srcr_[reg]->value = value & kGateBits[reg];
    for (const Gated &gated : gated_) {
        if (gated.reg == reg && ((asserted >> gated.bit) & 1)) {
            gated.device->reset();
        }
    }
}

// RCC2's power-down bit replaces RCC's while USERCC2 is set, so switching that bit alone can power
// the PLL up or down.
bool SystemControl::pll_powered() const
{
    return (rcc2_->value & kUseRcc2) ? (rcc2_->value & kPwrDn) == 0 : (rcc_->value & kPwrDn) == 0;
}

void SystemControl::write_rcc(uint32_t value)
{
    // Power state and crystal are taken before the store, because pll_changed() compares them with
    // what the registers say afterwards.
    bool powered = pll_powered();
    uint32_t xtal = xtal_field(rcc_->value);
    rcc_->value = value & kRccWritable;
    pll_changed(powered, xtal);
    update_clock();
}

void SystemControl::write_rcc2(uint32_t value)
{
    bool powered = pll_powered();
    uint32_t xtal = xtal_field(rcc_->value);
    rcc2_->value = value & kRcc2Writable;
    pll_changed(powered, xtal);
    update_clock();
}

void SystemControl::pll_changed(bool powered_before, uint32_t xtal_before)
{
    bool powered = pll_powered();
    // Without power there is no lock, and a pending one must not arrive later.
    if (!powered) {
        scheduler().cancel(lock_event_);
        ris_->value &= ~kPllLockBit;
        return;
    }
    // Other changes, such as clearing BYPASS or setting a divider, leave the lock or the wait for
    // it alone. Firmware can therefore power the PLL up, wait for the lock and then switch to it.
    if (!powered_before || xtal_field(rcc_->value) != xtal_before) {
        // Powering the PLL up or telling it another crystal makes it lock afresh.
        scheduler().cancel(lock_event_);
        ris_->value &= ~kPllLockBit;
        lock_event_ = scheduler().after(kPllLockTime, [this] {
            lock_event_ = 0;
            ris_->value |= kPllLockBit;
            update_clock();
        });
    }
}

uint32_t SystemControl::derived_hz() const
{
    bool use_rcc2 = rcc2_->value & kUseRcc2;
    // RCC's source field has two bits and RCC2's has three, so sources 6 and 7 can be reached only
    // through RCC2. A result of 0 means that no clock runs.
    uint32_t source = use_rcc2 ? (rcc2_->value >> kOscSrcShift) & 7 : (rcc_->value >> kOscSrcShift) & 3;
    uint64_t hz;
    switch (source) {
    case 0: hz = (rcc_->value & kMoscDis) ? 0 : kCrystalHz; break;
    case 1: hz = 16000000; break;
    case 2: hz = 4000000; break;
    case 3: hz = 30000; break;
    case 6: hz = 4194304; break;
    case 7: hz = 32768; break;
    default: return 0;
    }
    bool bypass = use_rcc2 ? (rcc2_->value & kBypass) != 0 : (rcc_->value & kBypass) != 0;
    if (!bypass) {
        uint32_t cfg = pllcfg_for(xtal_field(rcc_->value));
        uint64_t f = (cfg >> 5) & 0x1FF;
        uint64_t r = cfg & 0x1F;
        if (f == 0 || !pll_powered()) {
            return 0;
        }
        // The multiplier follows the crystal named in RCC, but the input is the real source. With
        // a 16 MHz source, naming 16 MHz gives 16 * 100 / 4 = 400 MHz, while naming 8 MHz gives
        // 800 MHz.
        uint64_t vco = hz * f / (r + 1);
        // The extra low bit makes a 7-bit divisor applied straight to 400 MHz: field 3 with the
        // bit set gives 3 * 2 + 1 + 1 = 8, so 50 MHz.
        if (use_rcc2 && (rcc2_->value & kDiv400)) {
            return static_cast<uint32_t>(
                vco / (((rcc2_->value >> kSysDiv2Shift) & 0x3F) * 2 + ((rcc2_->value & kSysDiv2Lsb) ? 1 : 0) + 1));
        }
        uint64_t div =
            use_rcc2 ? ((rcc2_->value >> kSysDiv2Shift) & 0x3F) + 1 : ((rcc_->value >> kSysDivShift) & 0xF) + 1;
        // The fixed halving comes first: a divider field of 3 gives 400 / 2 / 4 = 50 MHz.
        return static_cast<uint32_t>(vco / 2 / div);
    }
    // USESYSDIV is read from RCC even when RCC2 supplies the divisor. It matters only with the PLL
    // bypassed; the PLL path divides regardless.
    if (rcc_->value & kUseSysDiv) {
        hz /= use_rcc2 ? ((rcc2_->value >> kSysDiv2Shift) & 0x3F) + 1 : ((rcc_->value >> kSysDivShift) & 0xF) + 1;
    }
    return static_cast<uint32_t>(hz);
}

void SystemControl::update_clock()
{
    bool use_rcc2 = rcc2_->value & kUseRcc2;
    bool bypass = use_rcc2 ? (rcc2_->value & kBypass) != 0 : (rcc_->value & kBypass) != 0;
    uint32_t source = use_rcc2 ? (rcc2_->value >> kOscSrcShift) & 7 : (rcc_->value >> kOscSrcShift) & 3;
    if (!bypass) {
        if (!pll_powered()) {
            error("the PLL drives the processor clock while it is powered down");
        } else if (!pll_locked()) {
            error("the PLL drives the processor clock before it has locked");
        }
        // The crystal matters only when it feeds the PLL, so other sources are not checked. The
        // range test must come before the table lookup.
        if (source == 0 && xtal_field(rcc_->value) < kXtalCount && kXtals[xtal_field(rcc_->value)] != kCrystalHz) {
            error("RCC's crystal field names %u Hz, the board's crystal is %u Hz", kXtals[xtal_field(rcc_->value)],
                  kCrystalHz);
        }
    }
    uint32_t hz = derived_hz();
    if (hz == 0) {
        error("RCC 0x%08X, RCC2 0x%08X stop the processor clock", rcc_->value, rcc2_->value);
        return; // keep the last rate: a stopped clock would stop time
    }
    // Comparing with the last rate reports an excessive clock once, not again at each register
    // write that leaves it unchanged.
    if (hz > kMaxHz && hz != reported_hz_) {
        error("processor clock of %u Hz exceeds the part's %u Hz", hz, kMaxHz);
    }
    reported_hz_ = hz;
    scheduler().set_cpu_hz(hz);
}

} // namespace sim

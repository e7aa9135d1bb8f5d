// The Arm processor's debugger side (camsim --gdb): breakpoints, watchpoints, single steps,
// the stop at a fault's handler, the registers and the memory as a debugger sees them
// (sim/README.md, "Debugging the board image").

#include <chrono>

#include "sim/arm/arm_processor_impl.h"

namespace sim {

// Called before each instruction executes, so a stop made here leaves that instruction undone. The
// order of the tests matters: a requested stop comes first, and while stepping neither breakpoints
// nor deferred stops are looked at.
void ArmProcessor::Impl::on_code(uint64_t address)
{
    Debug &d = *debug;
    if (d.stop_request) {
        d.stop_request = false;
        uc_emu_stop(uc);
        return;
    }
    bool ours = address >= kStubBase && address < kStubBase + kStubSize;
    if (stepping) {
        // With the count at 0 the first instruction passes; the call for the second one stops
        // before it runs.
        if (d.executed++ != 0) {
            uc_emu_stop(uc);
        }
        return;
    }
    // A watchpoint hit in the previous instruction stops here. Inside our stub code the stop stays
    // deferred until firmware code is reached.
    if (deferred == Stop::debug && !ours) {
        deferred = Stop::none;
        stop_inside(address);
        return;
    }
    // The breakpoint the debugger resumes from is passed over once, or the core would never leave
    // it. The mark goes at the first instruction whatever its address, so a loop coming back to
    // the breakpoint stops again.
    if (d.resumed_at) {
        bool leaving = *d.resumed_at == address;
        d.resumed_at.reset();
        if (leaving) {
            ++d.executed;
            return;
        }
    }
    if (!d.breakpoints.empty() && d.is_breakpoint(static_cast<uint32_t>(address))) {
        d.pending = DebugStop{DebugStop::Why::breakpoint};
        stop_inside(address);
        return;
    }
    ++d.executed;
}

// Stops before the instruction at address, in the middle of a block; what was charged for the
// block from there on is given back.
void ArmProcessor::Impl::stop_inside(uint64_t address)
{
    stop = Stop::debug;
    refund_rest_of_block(address);
    uc_emu_stop(uc);
}

// Charges a single-stepped instruction by decoding it alone. Stub code is free, and step_charged
// lets only the first firmware block of a step be charged.
void ArmProcessor::Impl::on_step_block(uint64_t address)
{
    if ((address >= kStubBase && address < kStubBase + kStubSize) || step_charged) {
        return;
    }
    step_charged = true;
    uint16_t hw1 = 0, hw2 = 0;
    fetch16(address, hw1);
    fetch16(address + 2, hw2);
    // The mask picks xPSR bits 26..25 and 15..10, where Armv7-M keeps the IT state, so the decoder
    // knows whether an IT block is in progress.
    ThumbInstruction insn = decode_thumb(hw1, hw2, (reg(UC_ARM_REG_XPSR) & 0x0600FC00) != 0);
    uint64_t cycles = insn.cycles;
    // Whether a conditional branch was taken shows only at the next step. After a 2-byte branch at
    // 0x1000 the fall-through is 0x1002, so a step starting at 0x1010 also pays for the taken
    // branch.
    if (previous_conditional && address != previous_fallthrough) {
        cycles += ThumbCosts::kBranchTaken;
    }
    previous_conditional = insn.conditional_branch;
    previous_fallthrough = static_cast<uint32_t>(address + insn.size);
    uint64_t instructions = 1;
    refund.take(cycles, instructions);
    owner.stats_.instructions += instructions;
    charge_block(address, cycles);
}

// Turns a stop noted for a fault's handler into the pending one and stops at this block. Clearing
// at_handler makes it stop once; true tells the caller that the stop was made.
bool ArmProcessor::Impl::debug_block(uint64_t, uint32_t)
{
    Debug &d = *debug;
    if (d.at_handler) {
        d.pending = d.at_handler;
        d.at_handler.reset();
        stop_here(Stop::debug);
        return true;
    }
    return false;
}

void ArmProcessor::Impl::on_watched_access(bool write, uint64_t address, int size)
{
    if (!debug->watched(write, address, size)) {
        return; // the common case, at the same cost whatever is watched
    }
    for (const Watch &w : debug->watches) {
        // An access watch matches both directions, a write watch only writes, and the remaining
        // kind only reads.
        bool kind = w.kind == WatchKind::access || (w.kind == WatchKind::write) == write;
        // Any overlap counts, summed in 64 bits so the ends cannot wrap. A 4-byte access at
        // 0x200000FE hits a watch at 0x20000100, and the address reported is the first watched
        // byte, 0x20000100.
        if (kind && address < uint64_t(w.address) + w.length && address + uint64_t(size) > w.address) {
            // The first hit is kept when several watches or accesses of one instruction match.
            if (!debug->pending) {
                DebugStop hit{DebugStop::Why::watchpoint};
                hit.address = std::max(static_cast<uint32_t>(address), w.address);
                hit.watch = w.kind;
                debug->pending = hit;
            }
            // The access is not cut short: on_code makes the stop before the next firmware
            // instruction.
            defer_stop(Stop::debug);
        }
    }
}

namespace {

// A PC from 0xFFFFFF00 up is an exception-return value, such as 0xFFFFFFF9, not an instruction's
// address.
bool in_our_code(uint32_t pc) { return (pc >= kStubBase && pc < kStubBase + kStubSize) || pc >= 0xFFFFFF00; }

} // namespace

// Executes one firmware instruction, or takes one interrupt, and records why it stopped in
// debug_stop(). Called from another thread it does nothing.
void ArmProcessor::step()
{
    Impl &p = *impl_;
    if (!p.on_its_thread()) {
        return;
    }
    attach_debugger();
    Impl::Debug &d = *p.debug;
    auto host_start = std::chrono::steady_clock::now();
    stopped_ = false;
    d.stop = {};
    // A sleeping core is let wait this long for the interrupt that wakes it.
    p.deadline = p.now() + kSecond;
    p.sync_time();
    if (!halted() && p.sleeping) {
        p.sleep();
    }
    if (!halted() && !p.sleeping) {
        bool taken = false;
        // Taking an interrupt is the step itself: the interrupted code does not advance, and the
        // loop below goes on to the handler's first instruction.
        if (p.take_interrupt(taken) && !taken) {
            p.emulate(true);
        }
    }
    // Through our own entry and return code to the instruction that follows.
    for (unsigned guard = 0; guard < 8 && !halted() && !stopped_ && in_our_code(p.reg(UC_ARM_REG_PC)); ++guard) {
        // The limit of 8 rounds keeps a step from hanging in stub code.
        p.emulate(true);
    }
    // A stop already recorded during emulation keeps its own reason. Otherwise a fault's handler
    // takes precedence over a halt or a plain step.
    if (!stopped_) {
        if (d.at_handler) {
            d.stop = *d.at_handler;
            d.at_handler.reset();
        } else {
            d.stop = DebugStop{halted() ? DebugStop::Why::halt : DebugStop::Why::step};
        }
    }
    stopped_ = true;
    p.sync_time();
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
}

namespace {

void hook_code(uc_engine *, uint64_t address, uint32_t, void *user) { impl_of(user).on_code(address); }

// The hook is registered for reads and writes only, so whatever is not a write is a read.
void hook_watch(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user)
{
    impl_of(user).on_watched_access(type == UC_MEM_WRITE, address, size);
}

// A debugger's register number is an index into this table, so reordering it renumbers the
// registers.
constexpr std::pair<const char *, int> kDebugRegisterIds[ArmProcessor::kDebugRegisters] = {
    {"r0", UC_ARM_REG_R0},           {"r1", UC_ARM_REG_R1},
    {"r2", UC_ARM_REG_R2},           {"r3", UC_ARM_REG_R3},
    {"r4", UC_ARM_REG_R4},           {"r5", UC_ARM_REG_R5},
    {"r6", UC_ARM_REG_R6},           {"r7", UC_ARM_REG_R7},
    {"r8", UC_ARM_REG_R8},           {"r9", UC_ARM_REG_R9},
    {"r10", UC_ARM_REG_R10},         {"r11", UC_ARM_REG_R11},
    {"r12", UC_ARM_REG_R12},         {"sp", UC_ARM_REG_SP},
    {"lr", UC_ARM_REG_LR},           {"pc", UC_ARM_REG_PC},
    {"xpsr", UC_ARM_REG_XPSR},       {"msp", UC_ARM_REG_MSP},
    {"psp", UC_ARM_REG_PSP},         {"primask", UC_ARM_REG_PRIMASK},
    {"basepri", UC_ARM_REG_BASEPRI}, {"faultmask", UC_ARM_REG_FAULTMASK},
    {"control", UC_ARM_REG_CONTROL}};

} // namespace

void ArmProcessor::attach_debugger()
{
    Impl &p = *impl_;
    if (p.debug) {
        return;
    }
    // Created before the hooks, which store their handles in it and use it when called. The code
    // hook's range of 1 to 0, start above end, is Unicorn's way of saying every address.
    p.debug = std::make_unique<Impl::Debug>();
    // From now on for good: removing a code hook again leaves the emulator unable to stop
    // from the block hook now and then (Unicorn 2.0.1, seen with its own instruction count).
    check(uc_hook_add(p.uc, &p.debug->code_hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_code), &p, 1, 0),
          "debugger's code hook");
    // The watchpoints' hook likewise, over all of SRAM: added and removed with each watchpoint,
    // it misses accesses in blocks translated in between.
    check(uc_hook_add(p.uc, &p.debug->watch_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void *>(hook_watch), &p, kSramBase, kSramBase + kSramSize - 1),
          "watchpoint hook");
    p.forget_translations(); // blocks translated before know nothing of it
}

bool ArmProcessor::debugger_attached() const { return impl_->debug != nullptr; }

// To be called before running on from a stop: on_code needs the PC noted here to get past a
// breakpoint at that very address.
void ArmProcessor::debugger_resumes()
{
    attach_debugger();
    impl_->debug->resumed_at = impl_->reg(UC_ARM_REG_PC);
    stopped_ = false; // the stop is over: stopped() tells of the next one
}

void ArmProcessor::add_breakpoint(uint32_t address)
{
    attach_debugger();
    // Bit 0 only marks Thumb code; on_code compares even addresses, so 0x1235 becomes 0x1234.
    address &= ~1u;
    impl_->debug->breakpoints.insert(address);
}

void ArmProcessor::remove_breakpoint(uint32_t address)
{
    if (impl_->debug) {
        impl_->debug->breakpoints.erase(address & ~1u);
    }
}

bool ArmProcessor::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind)
{
    // Only SRAM is hooked, so other ranges are refused, before a debugger is attached. The 64-bit
    // sum also refuses a range that wraps past the top of the address space.
    if (length == 0 || address < kSramBase || uint64_t(address) + length > uint64_t(kSramBase) + kSramSize) {
        return false;
    }
    attach_debugger();
    impl_->debug->watches.push_back({address, length, kind});
    // The counts let watched() turn away ordinary accesses without going through the list, so they
    // must change together with it.
    impl_->debug->count_watch(impl_->debug->watches.back(), 1);
    return true;
}

// Address, length and kind must all match; of equal watchpoints, one is removed per call.
void ArmProcessor::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind)
{
    if (!impl_->debug) {
        return;
    }
    auto &watches = impl_->debug->watches;
    auto found = std::find_if(watches.begin(), watches.end(), [&](const Impl::Watch &w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (found != watches.end()) {
        // Counted off before the erase, which invalidates found.
        impl_->debug->count_watch(*found, -1);
        watches.erase(found);
    }
}

// The counts are emptied along with the list, as no watch is left to count off. The debugger and
// its hooks stay attached.
void ArmProcessor::clear_debug_points()
{
    if (!impl_->debug) {
        return;
    }
    impl_->debug->breakpoints.clear();
    impl_->debug->watches.clear();
    impl_->debug->reads_watched.clear();
    impl_->debug->writes_watched.clear();
}

// The reference is to the live record, which the next step() overwrites.
const DebugStop &ArmProcessor::debug_stop() const
{
    static const DebugStop kNone;
    return impl_->debug ? impl_->debug->stop : kNone;
}

const char *ArmProcessor::debug_register_name(unsigned n)
{
    return n < kDebugRegisters ? kDebugRegisterIds[n].first : "";
}

uint32_t ArmProcessor::debug_register(unsigned n) const
{
    return n < kDebugRegisters ? impl_->reg(kDebugRegisterIds[n].second) : 0;
}

void ArmProcessor::set_debug_register(unsigned n, uint32_t value)
{
    if (n >= kDebugRegisters) {
        return;
    }
    if (kDebugRegisterIds[n].second == UC_ARM_REG_PC) {
        value |= 1; // Thumb: the core has no other state
        // A PC set by the debugger is not a taken branch, so on_step_block must not charge it as
        // one.
        impl_->previous_conditional = false;
        // A sleeping core would wait for an interrupt instead of running from the new PC.
        impl_->sleeping = false;
    }
    if (kDebugRegisterIds[n].second == UC_ARM_REG_XPSR) {
        impl_->set_xpsr(value);
        return;
    }
    impl_->set_reg(kDebugRegisterIds[n].second, value);
}

// Reads memory from its backing arrays and everything else over the bus, piece by piece, so a
// range may span several areas. On false, the bytes before the refused piece are already in out.
bool ArmProcessor::debug_read(uint32_t address, uint8_t *out, size_t size)
{
    Impl &p = *impl_;
    struct Area {
        uint32_t base, size;
        std::vector<uint8_t> &bytes;
    };
    Area areas[] = {{kFlashBase, kFlashSize, p.flash},
                    {kSramBase, kSramSize, p.sram},
                    {kRomBase, kRomSize, p.rom},
                    {kStubBase, kStubSize, p.stubs}};
    while (size != 0) {
        bool done = false;
        for (Area &area : areas) {
            // One unsigned comparison checks both bounds: an address below the base wraps to a
            // large number.
            if (address - area.base < area.size) {
                size_t n = std::min<size_t>(size, area.base + area.size - address);
                std::memcpy(out, area.bytes.data() + (address - area.base), n);
                address += static_cast<uint32_t>(n);
                out += n;
                size -= n;
                done = true;
                break;
            }
        }
        if (done) {
            continue;
        }
        // The widest aligned access that fits: 7 bytes from 0x40000002 are read as 2, 4 and 1.
        unsigned n = (address % 4 == 0 && size >= 4) ? 4 : (address % 2 == 0 && size >= 2) ? 2 : 1;
        uint32_t value = 0;
        if (address - kSramAlias < kSramAliasSize) {
            uint32_t word = address & ~3u;
            // Each alias word stands for one SRAM bit. Offset 0x2C gives byte 1 and bit 8 + 3 = 11
            // of the SRAM word at offset 0.
            uint32_t offset = word - kSramAlias, byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
            value = (read32(p.sram, byte & ~3u) >> bit) & 1;
            // The bit is in the alias word's lowest byte; its other three bytes read as 0.
            value >>= 8 * (address - word);
            n = std::min<unsigned>(n, 4 - (address - word));
        } else if (!p.machine.debug_read(address, n, value)) {
            return false;
        }
        for (unsigned i = 0; i < n; ++i) {
            *out++ = static_cast<uint8_t>(value >> (8 * i));
        }
        address += n;
        size -= n;
    }
    return true;
}

// Unlike debug_read, copies into memory only when the whole range lies in one area. On false from
// the bus, earlier pieces stay written.
bool ArmProcessor::debug_write(uint32_t address, const uint8_t *in, size_t size)
{
    Impl &p = *impl_;
    if (size == 0) {
        return true;
    }
    uint64_t end = uint64_t(address) + size;
    if (address - kSramBase < kSramSize && end <= uint64_t(kSramBase) + kSramSize) {
        std::memcpy(p.sram.data() + (address - kSramBase), in, size);
        return true;
    }
    bool flash = address < kFlashSize && end <= kFlashSize;
    bool rom = address - kRomBase < kRomSize && end <= uint64_t(kRomBase) + kRomSize;
    if (flash || rom) {
        // New code: what the emulator translated and what was costed there is forgotten.
        uint8_t *to = flash ? p.flash.data() + address : p.rom.data() + (address - kRomBase);
        std::memcpy(to, in, size);
        uc_ctl_remove_cache(p.uc, address, static_cast<uint64_t>(end));
        // All block costs of the flash or ROM go, not just those in the range, since a block
        // starting before it may reach into it.
        for (BlockCost &b : flash ? p.flash_blocks : p.rom_blocks) {
            b = {};
        }
        p.other_blocks.clear();
        p.instruction_checks.clear(); // attached to the code that was there
        return true;
    }
    if (address - kSramAlias < kSramAliasSize) {
        // An alias word sets a single bit, so only one whole aligned word is accepted.
        if (size != 4 || address % 4 != 0) {
            return false;
        }
        uint32_t value = 0;
        std::memcpy(&value, in, 4);
        p.alias_write(address - kSramAlias, value, 4);
        return true;
    }
    // The bus: one access of the write's own width where it is one, else the widest aligned pieces.
    while (size != 0) {
        unsigned n = (address % 4 == 0 && size >= 4) ? 4 : (address % 2 == 0 && size >= 2) ? 2 : 1;
        uint32_t value = 0;
        for (unsigned i = 0; i < n; ++i) {
            value |= uint32_t(in[i]) << (8 * i);
        }
        if (!p.machine.debug_write(address, value, n)) {
            return false;
        }
        address += n;
        in += n;
        size -= n;
    }
    return true;
}

} // namespace sim

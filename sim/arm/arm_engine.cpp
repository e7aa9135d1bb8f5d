// The Arm processor's engine and memory map: the emulator opened and its memory laid out as the
// board's (flash, SRAM, ROM, the bit-band alias, the peripherals, the external bus windows and
// the system control space on the machine's models), what each block costs in cycles and the
// stops between blocks, reset and the run (sim/README.md, "The Arm processor").

#include <chrono>

#include "sim/arm/arm_processor_impl.h"
#include "sim/arm/page_locks.h"

namespace sim {

namespace {

// The DSP extension's instructions (ARMv7E-M), which a Cortex-M3 does not have and takes the
// undefined-instruction usage fault on. The library's Cortex-M3 runs some of them (SMLAD,
// SSAT16, USAT16, SXTAB, UXTAH, USAD8, ...): each is checked as it starts (sim/README.md).
bool dsp_extension(uint16_t hw1, uint16_t hw2)
{
    unsigned rn = hw1 & 0xF;
    if ((hw1 & 0xFF00) == 0xFA00 && (hw2 & 0xF000) == 0xF000) {
        unsigned op1 = (hw1 >> 4) & 0xF, op2 = (hw2 >> 4) & 0xF;
        if (op1 >= 8 && op2 < 8) {
            return true; // parallel additions and subtractions, signed and unsigned
        }
        if ((op1 & 0xC) == 0x8 && (op2 & 0xC) == 0x8) {
            return (op1 & 3) == 0 || (op1 & 3) == 2; // QADD, QDADD, QSUB, QDSUB; SEL
        }
        if (op1 < 6 && (op2 & 0x8)) {
            // The extends with an add (SXTAH, UXTAB, ...), and the 16-bit pair forms.
            return op1 == 2 || op1 == 3 || rn != 15;
        }
        return false;
    }
    if ((hw1 & 0xFF80) == 0xFB00) {
        return (hw1 & 0x70) != 0; // all but MUL, MLA, MLS: SMLA<x><y>, SMLAD, SMMUL, USAD8, ...
    }
    if ((hw1 & 0xFF80) == 0xFB80) {
        unsigned op1 = (hw1 >> 4) & 7, op2 = (hw2 >> 4) & 0xF;
        return (op1 == 4 && ((op2 & 0xC) == 0x8 || (op2 & 0xE) == 0xC)) || (op1 == 5 && (op2 & 0xE) == 0xC) ||
               (op1 == 6 && op2 == 6); // SMLAL<x><y>, SMLALD, SMLSLD, UMAAL
    }
    if (((hw1 & 0xFBF0) == 0xF320 || (hw1 & 0xFBF0) == 0xF3A0) && (hw2 & 0x8000) == 0 && (hw2 & 0x70C0) == 0) {
        return true; // SSAT16, USAT16 (SSAT and USAT with no shift of their own)
    }
    return (hw1 & 0xFFF0) == 0xEAC0; // PKHBT, PKHTB
}

} // namespace

BlockCost ArmProcessor::Impl::cost_block(uint64_t address, uint32_t size)
{
    BlockCost cost;
    cost.size = size;
    cost.fallthrough = static_cast<uint32_t>(address + size);
    unsigned it_left = 0;
    uint16_t written = 0;
    // Registers the block last loaded from a literal in flash or the ROM with a word-aligned
    // value: a multiple through one of them needs no check (the literal cannot change under it).
    uint16_t aligned_literal = 0;
    BlockTimer timer;
    for (uint64_t pc = address; pc < address + size;) {
        uint16_t hw1 = 0, hw2 = 0;
        fetch16(pc, hw1);
        fetch16(pc + 2, hw2);
        ThumbInstruction insn = decode_thumb(hw1, hw2, it_left != 0);
        if (it_left != 0) {
            --it_left;
        }
        if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0x000F) != 0) {
            // IT: the mask's lowest set bit says how many instructions follow.
            it_left = 4 - static_cast<unsigned>(__builtin_ctz(hw1 & 0xF));
        }
        ++cost.instructions;
        cost.cycles += timer.next(insn);
        bool in_it = it_left != 0 || (pc == address && (reg(UC_ARM_REG_XPSR) & 0x0600FC00) != 0);
        if (insn.aligned_base >= 0 && !(aligned_literal & (1u << insn.aligned_base))) {
            if (!(written & (1u << insn.aligned_base)) && !in_it && cost.checks < BlockCost::kChecks) {
                // The base holds the instruction's address when the block starts: checked then.
                cost.check_register[cost.checks] = static_cast<uint8_t>(insn.aligned_base);
                cost.check_offset[cost.checks] = static_cast<uint16_t>(pc - address);
                ++cost.checks;
            } else {
                // Computed inside the block (or conditional): checked as the instruction starts.
                check_instruction(static_cast<uint32_t>(pc), InstructionCheck::aligned_base,
                                  static_cast<unsigned>(insn.aligned_base));
            }
        }
        if (insn.size == 4 && dsp_extension(hw1, hw2)) {
            check_instruction(static_cast<uint32_t>(pc), InstructionCheck::undefined, 0);
        }
        if (insn.size == 4 && (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0 &&
            (machine.core().ccr() & CorePeripherals::kDiv0Trp)) {
            check_instruction(static_cast<uint32_t>(pc), InstructionCheck::divisor, hw2 & 0xF); // SDIV / UDIV
        }
        written |= insn.writes;
        aligned_literal &= static_cast<uint16_t>(~insn.writes);
        unsigned rt = 0;
        if (std::optional<uint32_t> literal = literal_load(hw1, hw2, static_cast<uint32_t>(pc), rt);
            literal && !in_it && (*literal + 4 <= kFlashBase + kFlashSize ||
                                  (*literal >= kRomBase && *literal + 4 <= kRomBase + kRomSize))) {
            uint16_t low = 0, high = 0;
            if (fetch16(*literal, low) && fetch16(*literal + 2, high) && (low & 3) == 0) {
                aligned_literal |= static_cast<uint16_t>(1u << rt);
            }
        }
        pc += insn.size;
        if (pc >= address + size) {
            cost.conditional_end = insn.conditional_branch;
            cost.self_loop = insn.self_branch && cost.instructions == 1;
        }
    }
    cost.operand_sites = timer.sites();
    return cost;
}

void ArmProcessor::Impl::on_block(uint64_t address, uint32_t size)
{
    if (unsettled.count != 0) {
        settle_operands();
    }
    block_now = address;
    if (stepping) {
        on_step_block(address);
        return;
    }
    if (deferred != Stop::none) {
        Stop why = deferred;
        deferred = Stop::none;
        stop_here(why);
        return;
    }
    if (address >= kStubBase && address < kStubBase + kStubSize) {
        return; // our own entry and return code: charged as entry and return
    }
    if (debug && debug_block(address, size)) {
        return;
    }
    if (masked_pending && machine.core().pending_vector_above(execution_priority()) >= 0) {
        // A mask has just been lowered (cpsie, BASEPRI, FAULTMASK): what it held off is taken now.
        masked_pending = false;
        stop_here(Stop::interrupt);
        return;
    }
    if (now() >= horizon) {
        sync_time();
        update_horizon();
        if (machine.now() >= deadline) {
            stop_here(Stop::horizon);
            return;
        }
        check_interrupts();
        if (deferred != Stop::none) {
            deferred = Stop::none;
            stop_here(Stop::interrupt);
            return;
        }
    }
    BlockCost &slot = cost_slot(address, size);
    if (slot.size != size) {
        slot = cost_block(address, size);
        if (retranslate) {
            // Checks were just attached to instructions of this block: it runs again, translated
            // anew with them, before anything of it has run.
            retranslate_block = {address, size};
            stop_here(Stop::retry);
            return;
        }
    }
    if (slot.self_loop) {
        stop_here(Stop::halt);
        return;
    }
    for (unsigned i = 0; i < slot.checks; ++i) {
        uint32_t base = reg(UC_ARM_REG_R0 + slot.check_register[i]);
        if (base & 3) {
            // Nothing of the block has run: the fault is taken with the state at its start,
            // and names the instruction.
            pending_fault = PendingFault{6, format("usage fault: unaligned load or store multiple at 0x%08X", base),
                                         static_cast<uint32_t>(address) + slot.check_offset[i], true,
                                         static_cast<uint32_t>(address)};
            pending_fault->cfsr = 1u << 24; // UNALIGNED
            stop_here(Stop::fault);
            return;
        }
    }
    uint64_t cycles = slot.cycles;
    if (previous_conditional && address != previous_fallthrough) {
        cycles += ThumbCosts::kBranchTaken;
    }
    previous_conditional = slot.conditional_end;
    previous_fallthrough = slot.fallthrough;
    uint64_t instructions = slot.instructions;
    if (debug) {
        Debug &d = *debug;
        d.block_address = address;
        d.block_size = size;
        d.refund(cycles, instructions);
    }
    owner.stats_.instructions += instructions;
    charge_block(address, cycles);
    unsettled = slot.operand_sites;
}

void ArmProcessor::Impl::forget_translations()
{
    uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
    uc_ctl_remove_cache(uc, kRomBase, kRomBase + kRomSize);
    uc_ctl_remove_cache(uc, kSramBase, kSramBase + kSramSize);
    uc_ctl_remove_cache(uc, kStubBase, kStubBase + kStubSize);
}

uint32_t ArmProcessor::Impl::bus_read(uint32_t address, unsigned size)
{
    sync_time();
    ++owner.stats_.accesses;
    BusAccess a = machine.access(address, 0, size, false);
    charge(a.cycles);
    if (!a.ok()) {
        fault_in_access(5, "bus fault: " + a.fault, address);
    }
    after_access();
    return a.value;
}

void ArmProcessor::Impl::bus_write(uint32_t address, uint32_t value, unsigned size)
{
    sync_time();
    ++owner.stats_.accesses;
    BusAccess a = machine.access(address, value, size, true);
    charge(a.cycles);
    if (!a.ok()) {
        fault_in_access(5, "bus fault: " + a.fault, address);
    }
    after_access();
}

// What a write of the system control space changed that the processor itself acts on.
void ArmProcessor::Impl::after_system_write()
{
    CorePeripherals &core = machine.core();
    if (core.reset_requested()) {
        core.clear_reset_request();
        owner.set_halted("system reset requested (AIRCR.SYSRESETREQ): a reset of the board is not modelled");
        defer_stop(Stop::halt);
    }
    uint32_t ccr = core.ccr();
    if (ccr == ccr_seen) {
        return;
    }
    if ((ccr ^ ccr_seen) & CorePeripherals::kDiv0Trp) {
        recost = true;
        defer_stop(Stop::retry);
    }
    if (ccr & CorePeripherals::kUnalignTrp) {
        owner.set_halted("CCR.UNALIGN_TRP set: trapping unaligned word and halfword accesses is not modelled");
        defer_stop(Stop::halt);
    }
    ccr_seen = ccr;
}

uint32_t ArmProcessor::Impl::alias_read(uint32_t offset, unsigned size)
{
    ++owner.stats_.memory_polls;
    if (size != 4) {
        machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit",
                                    size, kSramAlias + offset));
    }
    uint32_t byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
    return (read32(sram, byte & ~3u) >> bit) & 1;
}

void ArmProcessor::Impl::alias_write(uint32_t offset, uint32_t value, unsigned size)
{
    ++owner.stats_.memory_polls;
    if (size != 4) {
        machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit",
                                    size, kSramAlias + offset));
    }
    uint32_t byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
    uint32_t word = read32(sram, byte & ~3u);
    word = (value & 1) ? word | (1u << bit) : word & ~(1u << bit);
    std::memcpy(sram.data() + (byte & ~3u), &word, 4);
}

void ArmProcessor::Impl::forget_costs()
{
    for (BlockCost &b : flash_blocks) {
        b = {};
    }
    for (BlockCost &b : rom_blocks) {
        b = {};
    }
    other_blocks.clear();
}

namespace {

void hook_check(uc_engine *, uint64_t address, uint32_t, void *user) { impl_of(user).on_check(static_cast<uint32_t>(address)); }

// Whether the instruction now starting passes its IT block's condition (outside one: always).
bool condition_passes(uint32_t xpsr)
{
    uint32_t it = ((xpsr >> 25) & 3) | ((xpsr >> 8) & 0xFC);
    if ((it & 0xF) == 0) {
        return true;
    }
    unsigned cond = (it >> 4) & 0xF;
    bool n = xpsr >> 31 & 1, z = xpsr >> 30 & 1, c = xpsr >> 29 & 1, v = xpsr >> 28 & 1;
    bool result = false;
    switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
    }
    return (cond & 1) ? !result : result;
}

} // namespace

void ArmProcessor::Impl::check_instruction(uint32_t address, InstructionCheck::Kind kind, unsigned reg)
{
    if (instruction_checks.contains(address)) {
        return;
    }
    // A code hook bound to this one address: the library calls it only there, so the check
    // costs nothing elsewhere.
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_check), this, address, address),
          "instruction check");
    instruction_checks.emplace(address, InstructionCheck{kind, static_cast<uint8_t>(reg)});
    retranslate = true;
}

void ArmProcessor::Impl::on_check(uint32_t address)
{
    auto found = instruction_checks.find(address);
    if (found == instruction_checks.end() || !condition_passes(reg(UC_ARM_REG_XPSR))) {
        return;
    }
    uint32_t value = reg(UC_ARM_REG_R0 + found->second.reg);
    PendingFault fault{6, "", address, true, address};
    if (found->second.kind == InstructionCheck::aligned_base && (value & 3) != 0) {
        fault.kind = format("usage fault: unaligned load or store multiple at 0x%08X", value);
        fault.cfsr = 1u << 24; // UNALIGNED
    } else if (found->second.kind == InstructionCheck::undefined) {
        fault.kind = "usage fault: undefined instruction";
        fault.cfsr = 1u << 16; // UNDEFINSTR
    } else if (found->second.kind == InstructionCheck::divisor && value == 0 &&
               (machine.core().ccr() & CorePeripherals::kDiv0Trp)) {
        fault.kind = "usage fault: division by zero";
        fault.cfsr = 1u << 25; // DIVBYZERO
    } else {
        return;
    }
    // Before the instruction: nothing of it has run, the stacked PC is its address.
    pending_fault = fault;
    stop = Stop::fault;
    uc_emu_stop(uc);
}

// ---- Unicorn's callbacks ----
namespace {

void hook_block(uc_engine *, uint64_t address, uint32_t size, void *user) { impl_of(user).on_block(address, size); }

uint64_t mmio_bus_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    return impl_of(user).bus_read(static_cast<uint32_t>(offset) + kPeripherals, size);
}
void mmio_bus_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    impl_of(user).bus_write(static_cast<uint32_t>(offset) + kPeripherals, static_cast<uint32_t>(value), size);
}
uint64_t mmio_external_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    return impl_of(user).bus_read(static_cast<uint32_t>(offset) + kExternal, size);
}
void mmio_external_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    impl_of(user).bus_write(static_cast<uint32_t>(offset) + kExternal, static_cast<uint32_t>(value), size);
}
uint64_t mmio_scs_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    ArmProcessor::Impl &p = impl_of(user);
    uint32_t address = static_cast<uint32_t>(offset) + kScs;
    if (!p.privileged()) {
        p.fault_in_access(5, format("bus fault: unprivileged read of the system control space at 0x%08X", address), address);
        return 0;
    }
    return p.bus_read(address, size);
}
void mmio_scs_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    ArmProcessor::Impl &p = impl_of(user);
    uint32_t address = static_cast<uint32_t>(offset) + kScs;
    // Unprivileged code may write STIR only where CCR.USERSETMPEND allows it.
    bool stir = address == 0xE000EF00 && (p.machine.core().ccr() & 2) != 0;
    if (!p.privileged() && !stir) {
        p.fault_in_access(5, format("bus fault: unprivileged write of the system control space at 0x%08X", address), address);
        return;
    }
    p.bus_write(address, static_cast<uint32_t>(value), size);
    p.after_system_write();
}
uint64_t mmio_alias_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
    return impl_of(user).alias_read(static_cast<uint32_t>(offset), size);
}
void mmio_alias_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    impl_of(user).alias_write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
}

bool hook_protected(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user)
{
    impl_of(user).protected_write = static_cast<uint32_t>(address);
    return false;
}

bool hook_unmapped(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user)
{
    impl_of(user).unmapped_address = static_cast<uint32_t>(address);
    return false;
}

} // namespace

ArmProcessor::ArmProcessor(Machine &machine, const ArmImage &image)
    : impl_(std::make_unique<Impl>(*this, machine)), image_(image)
{
    Impl &p = *impl_;
    // Decided before the first store: the library's page locks or ours (page_locks.h). The call
    // also links them into every program that has this processor.
    (void)emulator_page_locks_free();
    // Without UC_MODE_MCLASS: that mode builds the library's Cortex-M33 whatever model is asked
    // for, which runs the DSP, ARMv8-M and floating-point instructions a Cortex-M3 faults on.
    // Thumb mode with the model set gives the library's Cortex-M3 (sim/README.md).
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &p.uc), "uc_open");
    check(uc_ctl_set_cpu_model(p.uc, UC_CPU_ARM_CORTEX_M3), "Cortex-M3 model");
    check(uc_mem_map_ptr(p.uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, p.flash.data()), "flash");
    check(uc_mem_map_ptr(p.uc, kSramBase, kSramSize, UC_PROT_ALL, p.sram.data()), "SRAM");
    check(uc_mem_map_ptr(p.uc, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, p.rom.data()), "ROM");
    std::memcpy(p.stubs.data(), kStubCode, sizeof kStubCode);
    check(uc_mem_map_ptr(p.uc, kStubBase, kStubSize, UC_PROT_READ | UC_PROT_EXEC, p.stubs.data()), "stubs");
    check(uc_mmio_map(p.uc, kSramAlias, kSramAliasSize, mmio_alias_read, &p, mmio_alias_write, &p), "SRAM alias");
    check(uc_mmio_map(p.uc, kPeripherals, kPeripheralsSize, mmio_bus_read, &p, mmio_bus_write, &p), "peripherals");
    check(uc_mmio_map(p.uc, kExternal, kExternalSize, mmio_external_read, &p, mmio_external_write, &p), "external bus");
    check(uc_mmio_map(p.uc, kScs, kScsSize, mmio_scs_read, &p, mmio_scs_write, &p), "system control space");

    uc_hook hook;
    check(uc_hook_add(p.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), &p, 1, 0), "block hook");
    p.hooks.push_back(hook);
    check(uc_hook_add(p.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(hook_interrupt), &p, 1, 0), "interrupt hook");
    p.hooks.push_back(hook);
    check(uc_hook_add(p.uc, &hook, UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void *>(hook_protected),
                      &p, 1, 0),
          "protection hook");
    p.hooks.push_back(hook);
    check(uc_hook_add(p.uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(hook_unmapped), &p, 1, 0),
          "unmapped hook");
    p.hooks.push_back(hook);

    reset();
}

ArmProcessor::~ArmProcessor()
{
    if (impl_ && impl_->uc != nullptr) {
        emulator_engine_closed(impl_->uc);
        uc_close(impl_->uc);
    }
}

void ArmProcessor::reset()
{
    Impl &p = *impl_;
    clear_halt();
    std::fill(p.flash.begin(), p.flash.end(), 0xFF);
    std::fill(p.rom.begin(), p.rom.end(), 0xFF);
    std::fill(p.sram.begin(), p.sram.end(), 0);
    for (const ArmElf::Chunk &chunk : image_.firmware.chunks) {
        std::memcpy(p.flash.data() + (chunk.address - kFlashBase), chunk.bytes.data(), chunk.bytes.size());
    }
    for (const ArmElf::Chunk &chunk : image_.rom.chunks) {
        std::memcpy(p.rom.data() + (chunk.address - kRomBase), chunk.bytes.data(), chunk.bytes.size());
    }
    uc_ctl_remove_cache(p.uc, 0, 0xFFFFFFFF);
    p.forget_costs();
    // The stack is painted so that its deepest use can be read off afterwards.
    if (const ArmElf::Section *stack = image_.firmware.section(".stack")) {
        stack_size_ = stack->size;
        for (uint32_t a = stack->address; a + 4 <= stack->address + stack->size; a += 4) {
            std::memcpy(p.sram.data() + (a - kSramBase), &kStackPaint, 4);
        }
    }
    // Registers as the core leaves reset: thread mode, privileged, main stack, no mask.
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        p.set_reg(r, 0);
    }
    p.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    p.set_xpsr(0x01000000);
    p.set_reg(UC_ARM_REG_CONTROL, 0);
    p.set_reg(UC_ARM_REG_PRIMASK, 0);
    p.set_reg(UC_ARM_REG_FAULTMASK, 0);
    p.set_reg(UC_ARM_REG_BASEPRI, 0);
    p.set_reg(UC_ARM_REG_PSP, 0);
    p.set_reg(UC_ARM_REG_SP, read32(p.flash, 0) & ~3u);
    p.set_reg(UC_ARM_REG_PC, read32(p.flash, 4) | 1);
    p.active.clear();
    p.ccr_seen = p.machine.core().ccr();
    p.sleeping = false;
    p.masked_pending = false;
    p.pending_fault.reset();
    p.previous_conditional = false;
    p.unsettled = {};
    p.pending = 0;
    p.cycle_time = p.machine.scheduler().cycle_time();
    if (p.debug) {
        p.debug->pending.reset();
        p.debug->at_handler.reset();
        p.debug->refund_cycles = p.debug->refund_instructions = 0;
    }
}

// An engine runs on one thread (its page locks are free, page_locks.h): run from another, the
// processor halts, naming why.
bool ArmProcessor::Impl::on_its_thread()
{
    if (emulator_engine_claim(uc)) {
        return true;
    }
    owner.set_halted("the Arm processor's engine is run from a second thread; it runs on the thread that first ran it");
    return false;
}

// One emulation from the PC: until something stops it, or of one instruction (a step). False
// when the run cannot go on.
bool ArmProcessor::Impl::emulate(bool step)
{
    bool counting = step;
    update_horizon();
    stop = Stop::none;
    deferred = Stop::none;
    protected_write = unmapped_address = 0;
    stepping = counting;
    step_charged = false;
    uint32_t start = reg(UC_ARM_REG_PC);
    if (debug) {
        debug->stop_request = false;
        debug->executed = 0;
    }
    if (recost) {
        // The divide trap was switched: every block is costed (and its checks attached) anew.
        recost = false;
        forget_costs();
        forget_translations();
    }
    block_stop = false;
    uc_err err = uc_emu_start(uc, start | 1, kNeverReached, 0, 0);
    settle_operands();
    if (block_stop && !instruction_checks.empty()) {
        set_reg(UC_ARM_REG_PC, static_cast<uint32_t>(block_now) | 1);
    }
    if (retranslate_block) {
        uc_ctl_remove_cache(uc, retranslate_block->first, retranslate_block->first + retranslate_block->second);
        retranslate_block.reset();
        retranslate = false;
    }
    stepping = false;
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (stop == Stop::none && deferred != Stop::none) {
        stop = deferred; // asked for after the last block, as the emulation ended (WFI, a count)
        deferred = Stop::none;
    }
    if (owner.halted()) {
        return false;
    }
    // The status bits of each (CFSR): UNDEFINSTR, PRECISERR with BFAR, IBUSERR, UNALIGNED.
    if (err == UC_ERR_INSN_INVALID) {
        raise_now(6, "usage fault: undefined instruction", pc, 1u << 16);
        return true;
    }
    if (err == UC_ERR_WRITE_PROT) {
        raise_now(5, format("bus fault: write to flash at 0x%08X", protected_write), pc, 1u << 9, protected_write);
        return true;
    }
    if (err == UC_ERR_FETCH_PROT || err == UC_ERR_FETCH_UNMAPPED) {
        raise_now(4, format("memory management fault: instruction fetch from 0x%08X, where there is no code",
                            unmapped_address ? unmapped_address : pc),
                  pc, 1u << 0);
        return true;
    }
    if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
        raise_now(5, format("bus fault: %s at 0x%08X: nothing is there", err == UC_ERR_READ_UNMAPPED ? "read" : "write",
                            unmapped_address),
                  pc, 1u << 9, unmapped_address);
        return true;
    }
    if (err == UC_ERR_READ_UNALIGNED || err == UC_ERR_WRITE_UNALIGNED) {
        raise_now(6, "usage fault: unaligned access", pc, 1u << 24);
        return true;
    }
    if (err != UC_ERR_OK) {
        lockup(format("the emulator stopped at 0x%08X: %s", pc, uc_strerror(err)));
        return false;
    }
    switch (stop) {
    case Stop::fault: {
        PendingFault fault = *pending_fault;
        pending_fault.reset();
        if (!fault.precise) {
            fault.pc = pc; // noticed after the access: the next instruction's address
        } else if (fault.vector == 11 || fault.vector == 12) {
            fault.pc = pc;
        }
        if (fault.vector == 12 && debug) {
            // A breakpoint instruction is a debug event: with a debugger attached the core halts
            // on it, before it (the debugger moves on past it).
            debug->stop = DebugStop{DebugStop::Why::breakpoint};
            owner.stopped_ = true;
            return true;
        }
        take_fault(fault);
        return true;
    }
    case Stop::halt:
        if (!owner.halted()) {
            sync_time();
            halt_in_loop(pc);
        }
        return false;
    case Stop::none: {
        // Not stopped by us: a WFI ends the emulation with PC past it (a step: the one
        // instruction was the WFI).
        uint16_t hw = 0;
        if (counting ? (pc == start + 2 && fetch16(start, hw) && hw == 0xBF30) : (fetch16(pc - 2, hw) && hw == 0xBF30)) {
            sleeping = true;
        }
        return true;
    }
    case Stop::debug:
        if (debug->pending) {
            debug->stop = *debug->pending;
            debug->pending.reset();
        }
        owner.stopped_ = true;
        return true;
    case Stop::horizon:
    case Stop::interrupt:
    case Stop::retry: return true;
    }
    return true;
}

void ArmProcessor::run_until(Time end)
{
    Impl &p = *impl_;
    if (!p.on_its_thread()) {
        return;
    }
    auto host_start = std::chrono::steady_clock::now();
    p.deadline = end;
    stopped_ = false;
    bool was_halted = halted();
    if (p.debug) {
        p.debug->stop = {};
    }
    while (!halted() && !stopped_) {
        p.sync_time();
        if (p.machine.now() >= end) {
            break;
        }
        if (p.sleeping && (!p.sleep() || p.sleeping)) {
            break;
        }
        // Interrupts the core takes before its next instruction.
        bool taken = false;
        if (!p.take_interrupt(taken)) {
            break;
        }
        if (taken) {
            continue;
        }
        if (!p.emulate(false)) {
            break;
        }
    }
    if (p.debug && halted() && !was_halted) {
        stopped_ = true;
        p.debug->stop = DebugStop{DebugStop::Why::halt};
    }
    p.sync_time();
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
}

std::vector<std::pair<std::string, uint32_t>> ArmProcessor::registers() const
{
    static const std::pair<const char *, int> kNames[] = {
        {"r0", UC_ARM_REG_R0},   {"r1", UC_ARM_REG_R1},   {"r2", UC_ARM_REG_R2},   {"r3", UC_ARM_REG_R3},
        {"r4", UC_ARM_REG_R4},   {"r5", UC_ARM_REG_R5},   {"r6", UC_ARM_REG_R6},   {"r7", UC_ARM_REG_R7},
        {"r8", UC_ARM_REG_R8},   {"r9", UC_ARM_REG_R9},   {"r10", UC_ARM_REG_R10}, {"r11", UC_ARM_REG_R11},
        {"r12", UC_ARM_REG_R12}, {"sp", UC_ARM_REG_SP},   {"lr", UC_ARM_REG_LR},   {"pc", UC_ARM_REG_PC},
        {"xpsr", UC_ARM_REG_XPSR}, {"primask", UC_ARM_REG_PRIMASK}};
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto &[name, id] : kNames) {
        out.emplace_back(name, impl_->reg(id));
    }
    return out;
}

std::optional<uint32_t> ArmProcessor::program_counter() const { return impl_->reg(UC_ARM_REG_PC); }

void ArmProcessor::set_cycle_observer(CycleObserver *observer) { impl_->cycle_observer = observer; }

std::optional<uint32_t> ArmProcessor::stack_high_water() const
{
    const ArmElf::Section *stack = image_.firmware.section(".stack");
    if (stack == nullptr) {
        return std::nullopt;
    }
    for (uint32_t a = stack->address; a + 4 <= stack->address + stack->size; a += 4) {
        if (read32(impl_->sram, a - kSramBase) != kStackPaint) {
            return stack->address + stack->size - a;
        }
    }
    return 0;
}

namespace {

// The firmware's own memory (flash, ROM, SRAM) holding [address, address + size), or nullptr.
template <typename Impl> auto *memory_at(Impl &p, uint32_t address, size_t size)
{
    struct Area {
        uint32_t base, size;
        decltype(&p.flash) bytes;
    };
    Area areas[] = {{kFlashBase, kFlashSize, &p.flash}, {kSramBase, kSramSize, &p.sram}, {kRomBase, kRomSize, &p.rom}};
    for (const Area &area : areas) {
        if (address - area.base < area.size && size <= area.base + area.size - address) {
            return area.bytes->data() + (address - area.base);
        }
    }
    return static_cast<decltype(p.flash.data())>(nullptr);
}

} // namespace

bool ArmProcessor::read_memory(uint32_t address, void *out, size_t size) const
{
    const auto *from = memory_at(*impl_, address, size);
    if (from == nullptr) {
        return false;
    }
    std::memcpy(out, from, size);
    return true;
}

bool ArmProcessor::write_memory(uint32_t address, const void *in, size_t size)
{
    auto *to = memory_at(*impl_, address, size);
    if (to == nullptr) {
        return false;
    }
    std::memcpy(to, in, size);
    return true;
}

} // namespace sim

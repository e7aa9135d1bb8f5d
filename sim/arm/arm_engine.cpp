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

// The data access a load or store makes, worked out from the registers as they stand before it
// runs: where, how many bytes it spans, how many accesses it makes, whether it writes, the
// registers its address comes from, and whether it is a single access that leaves its base as
// it was (no write-back, not a multiple).
struct DataAccess {
    bool valid = false;
    bool store = false;
    bool simple = false;
    uint32_t address = 0;
    unsigned size = 0;
    unsigned accesses = 0;
    uint16_t uses = 0; // bit n: rn (bit 15: the PC, always known)
};

DataAccess data_access(uint16_t hw1, uint16_t hw2, uint64_t pc, const uint32_t *r)
{
    DataAccess a;
    auto set = [&](bool store, uint32_t address, unsigned size, unsigned accesses, bool simple, uint16_t uses) {
        a = {true, store, simple, address, size, accesses, uses};
    };
    auto bit = [](unsigned n) { return static_cast<uint16_t>(1u << n); };
    uint32_t literal_base = static_cast<uint32_t>(pc + 4) & ~3u;
    bool wide = (hw1 & 0xE000) == 0xE000 && (hw1 & 0x1800) != 0;
    if (!wide) {
        unsigned rn = (hw1 >> 3) & 7, rm = (hw1 >> 6) & 7, imm5 = (hw1 >> 6) & 0x1F;
        unsigned count = static_cast<unsigned>(__builtin_popcount(hw1 & 0xFF));
        if ((hw1 & 0xF800) == 0x4800) {
            set(false, literal_base + (hw1 & 0xFF) * 4, 4, 1, true, bit(15)); // LDR literal
        } else if ((hw1 & 0xF000) == 0x5000) { // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
            static const unsigned kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            unsigned op = (hw1 >> 9) & 7;
            set(op < 3, r[rn] + r[rm], kSize[op], 1, true, bit(rn) | bit(rm));
        } else if ((hw1 & 0xE000) == 0x6000 || (hw1 & 0xF000) == 0x8000) { // immediate offset
            unsigned size = (hw1 & 0xF000) == 0x8000 ? 2 : (hw1 & 0x1000) ? 1 : 4;
            set(!(hw1 & 0x0800), r[rn] + imm5 * size, size, 1, true, bit(rn));
        } else if ((hw1 & 0xF000) == 0x9000) { // SP-relative
            set(!(hw1 & 0x0800), r[13] + (hw1 & 0xFF) * 4, 4, 1, true, bit(13));
        } else if ((hw1 & 0xF000) == 0xC000 && count != 0) { // STM / LDM
            unsigned base = (hw1 >> 8) & 7;
            set(!(hw1 & 0x0800), r[base], 4 * count, count, false, bit(base));
        } else if ((hw1 & 0xFE00) == 0xB400 || (hw1 & 0xFE00) == 0xBC00) { // PUSH / POP
            unsigned words = count + ((hw1 >> 8) & 1);
            bool push = (hw1 & 0x0800) == 0;
            set(push, push ? r[13] - 4 * words : r[13], 4 * words, words, false, bit(13));
        }
        return a;
    }
    unsigned rn = hw1 & 0xF;
    uint32_t base = rn == 15 ? literal_base : r[rn];
    uint16_t uses = rn == 15 ? bit(15) : bit(rn);
    if ((hw1 & 0xFE00) == 0xF800 && (hw1 & 0x0100) == 0) {
        // Single loads and stores: size from bits 6:5, load from bit 4, 12-bit offset from bit 7.
        static const unsigned kSize[4] = {1, 2, 4, 0};
        unsigned size = kSize[(hw1 >> 5) & 3];
        bool load = (hw1 & 0x10) != 0;
        if (size == 0 || (!load && rn == 15)) {
            return a;
        }
        if (rn == 15) {
            set(false, (hw1 & 0x80) ? base + (hw2 & 0xFFF) : base - (hw2 & 0xFFF), size, 1, true, uses);
        } else if (hw1 & 0x80) {
            set(!load, base + (hw2 & 0xFFF), size, 1, true, uses);
        } else if ((hw2 & 0x0800) != 0) {
            bool index = hw2 & 0x400, add = hw2 & 0x200, back = hw2 & 0x100;
            uint32_t offset = hw2 & 0xFF;
            set(!load, index ? (add ? base + offset : base - offset) : base, size, 1, !back, uses);
        } else if ((hw2 & 0x0FC0) == 0) {
            set(!load, base + (r[hw2 & 0xF] << ((hw2 >> 4) & 3)), size, 1, true, uses | bit(hw2 & 0xF));
        }
        return a;
    }
    if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120) != 0) { // LDRD / STRD (immediate)
        uint32_t offset = (hw2 & 0xFF) * 4;
        bool index = hw1 & 0x100, add = hw1 & 0x80;
        set(!(hw1 & 0x10), index ? (add ? base + offset : base - offset) : base, 8, 2, false, uses);
        return a;
    }
    if ((hw1 & 0xFE40) == 0xE800 && ((hw1 >> 7) & 3) != 0 && ((hw1 >> 7) & 3) != 3) { // LDM / STM
        unsigned count = static_cast<unsigned>(__builtin_popcount(hw2));
        bool decrement = ((hw1 >> 7) & 3) == 2;
        set(!(hw1 & 0x10), decrement ? base - 4 * count : base, 4 * count, count, false, uses);
    }
    return a;
}

// Thumb's modified immediate (ThumbExpandImm) of a 32-bit data-processing instruction.
uint32_t thumb_expand_imm(uint16_t hw1, uint16_t hw2)
{
    uint32_t imm12 = ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF);
    uint32_t byte = imm12 & 0xFF;
    switch (imm12 >> 8) {
    case 0: return byte;
    case 1: return byte << 16 | byte;
    case 2: return byte << 24 | byte << 8;
    case 3: return byte << 24 | byte << 16 | byte << 8 | byte;
    default: {
        uint32_t value = 0x80 | (imm12 & 0x7F);
        unsigned rotate = imm12 >> 7;
        return value >> rotate | value << (32 - rotate);
    }
    }
}

// Whether the processor's bus carries an access there (a model's callback counts it).
bool on_the_bus(uint32_t address)
{
    return address - kPeripherals < kPeripheralsSize || address - kExternal < kExternalSize ||
           address - kScs < kScsSize;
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
        if (machine.core().ccr() & CorePeripherals::kUnalignTrp) {
            static const uint32_t kNoRegisters[16] = {};
            DataAccess a = data_access(hw1, hw2, pc, kNoRegisters);
            if (a.valid && a.accesses == 1 && a.size >= 2) {
                check_instruction(static_cast<uint32_t>(pc), InstructionCheck::aligned_access, 0);
            }
        }
        if (insn.size == 4 && dsp_extension(hw1, hw2)) {
            check_instruction(static_cast<uint32_t>(pc), InstructionCheck::undefined, 0);
        }
        if (insn.size == 4 && (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {
            // SDIV / UDIV: whether CCR.DIV_0_TRP is set is asked as the divide starts, so that a
            // write of it counts from the next instruction on.
            check_instruction(static_cast<uint32_t>(pc), InstructionCheck::divisor, hw2 & 0xF);
        }
        written |= insn.writes;
        aligned_literal &= static_cast<uint16_t>(~insn.writes);
        unsigned rt = 0;
        if (std::optional<uint32_t> literal = literal_load(hw1, hw2, static_cast<uint32_t>(pc), rt);
            literal && !in_it &&
            (*literal + 4 <= kFlashBase + kFlashSize ||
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
    // The common case first and short: it runs between every two blocks the emulated core
    // executes. Whatever is rare (a step, a stop asked for, the debugger, a mask just lowered,
    // the time's horizon, a block not yet costed, a multiple's check) is out of line.
    if (unsettled.count != 0) {
        settle_operands();
    }
    block_now = address;
    block_size_now = size;
    block_accesses = 0;
    if (stepping | (deferred != Stop::none) | (debug != nullptr) | masked_pending) [[unlikely]] {
        if (!block_stops(address, size)) {
            return;
        }
    } else if (address - kStubBase < kStubSize) [[unlikely]] {
        return; // our own entry and return code: charged as entry and return
    }
    if (now() >= horizon && !at_horizon()) [[unlikely]] {
        return;
    }
    BlockCost *slot = &cost_slot(address, size);
    if (slot->size != size || slot->self_loop || slot->checks != 0) [[unlikely]] {
        slot = first_of_block(*slot, address, size);
        if (slot == nullptr) {
            return;
        }
    }
    uint64_t cycles = slot->cycles;
    if (previous_conditional && address != previous_fallthrough) {
        cycles += ThumbCosts::kBranchTaken;
    }
    previous_conditional = slot->conditional_end;
    previous_fallthrough = slot->fallthrough;
    uint64_t instructions = slot->instructions;
    if ((refund.cycles | refund.instructions) != 0) [[unlikely]] {
        refund.take(cycles, instructions);
    }
    charged_block = address;
    charged_size = size;
    owner.stats_.instructions += instructions;
    charge_block(address, cycles);
    unsettled = slot->operand_sites;
}

bool ArmProcessor::Impl::block_stops(uint64_t address, uint32_t size)
{
    if (stepping) {
        on_step_block(address);
        return false;
    }
    if (deferred != Stop::none) {
        Stop why = deferred;
        deferred = Stop::none;
        stop_here(why);
        return false;
    }
    if (address - kStubBase < kStubSize) {
        return false; // our own entry and return code: charged as entry and return
    }
    if (debug && debug_block(address, size)) {
        return false;
    }
    if (masked_pending && machine.core().pending_vector_above(execution_priority()) >= 0) {
        // A mask has just been lowered (cpsie, BASEPRI, FAULTMASK): what it held off is taken now.
        masked_pending = false;
        stop_here(Stop::interrupt);
        return false;
    }
    return true;
}

bool ArmProcessor::Impl::at_horizon()
{
    sync_time();
    update_horizon();
    if (machine.now() >= deadline) {
        stop_here(Stop::horizon);
        return false;
    }
    check_interrupts();
    if (deferred != Stop::none) {
        deferred = Stop::none;
        stop_here(Stop::interrupt);
        return false;
    }
    return true;
}

BlockCost *ArmProcessor::Impl::first_of_block(BlockCost &slot, uint64_t address, uint32_t size)
{
    if (slot.size != size) {
        slot = cost_block(address, size);
        if (retranslate) {
            // Checks were just attached to instructions of this block: it runs again, translated
            // anew with them, before anything of it has run.
            retranslate_block = {address, size};
            stop_here(Stop::retry);
            return nullptr;
        }
    }
    if (slot.self_loop) {
        stop_here(Stop::halt);
        return nullptr;
    }
    for (unsigned i = 0; i < slot.checks; ++i) {
        if (uint32_t base = core_reg(slot.check_register[i]); base & 3) {
            // Nothing of the block has run: the fault is taken with the state at its start,
            // and names the instruction.
            pending_fault = PendingFault{6, format("usage fault: unaligned load or store multiple at 0x%08X", base),
                                         static_cast<uint32_t>(address) + slot.check_offset[i], true,
                                         static_cast<uint32_t>(address)};
            pending_fault->cfsr = 1u << 24; // UNALIGNED
            stop_here(Stop::fault);
            return nullptr;
        }
    }
    return &slot;
}

bool ArmProcessor::Impl::find_access(uint32_t address, bool store, uint32_t &instruction, uint32_t &next, bool &simple)
{
    if (block_size_now == 0) {
        return false;
    }
    uint32_t r[16] = {};
    read_core_registers(r);
    // Walking the block from its start: the registers that hold a constant (loaded from a
    // literal or moved as an immediate) and the bus accesses made before each instruction, at
    // least and at most (an access through a register not known may or may not be one). The
    // instruction inside its access is one whose access, from the registers as they stand,
    // covers `address`, before which the constants known are what the registers hold, and
    // before which as many bus accesses may have been made as this block has made.
    uint32_t known_value[16] = {};
    uint16_t known = 0;
    unsigned at_least = 0, at_most = 0, found = 0;
    for (uint64_t pc = block_now; pc < block_now + block_size_now;) {
        uint16_t hw1 = 0, hw2 = 0;
        if (!fetch16(pc, hw1)) {
            return false;
        }
        fetch16(pc + 2, hw2);
        if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) {
            return false; // an IT block: its state would have to be stepped as well
        }
        ThumbInstruction insn = decode_thumb(hw1, hw2, false);
        DataAccess now = data_access(hw1, hw2, pc, r);
        bool constants_hold = true;
        for (uint16_t k = known; k != 0; k &= k - 1) {
            unsigned n = static_cast<unsigned>(__builtin_ctz(k));
            constants_hold = constants_hold && known_value[n] == r[n];
        }
        if (now.valid && now.store == store && address - now.address < now.size && constants_hold &&
            block_accesses >= at_least && block_accesses <= at_most) {
            ++found;
            instruction = static_cast<uint32_t>(pc);
            next = static_cast<uint32_t>(pc + insn.size);
            simple = now.simple;
        }
        // What this instruction does for those after it.
        if (now.valid) {
            uint16_t from = now.uses & 0x7FFF;
            if ((from & ~known) == 0) {
                DataAccess then = data_access(hw1, hw2, pc, known_value);
                if (on_the_bus(then.address)) {
                    at_least += then.accesses;
                    at_most += then.accesses;
                }
            } else {
                at_most += now.accesses;
            }
        }
        bool wide = insn.size == 4;
        int constant = -1; // the register an instruction sets to a constant
        uint32_t value = 0;
        if (!wide && (hw1 & 0xF800) == 0x4800) { // LDR literal from the image
            uint32_t at = (static_cast<uint32_t>(pc + 4) & ~3u) + (hw1 & 0xFF) * 4;
            constant = read_memory_word(at, value) ? (hw1 >> 8) & 7 : -1;
        } else if (!wide && (hw1 & 0xF800) == 0x2000) { // MOVS #imm8
            constant = (hw1 >> 8) & 7;
            value = hw1 & 0xFF;
        } else if (wide && (hw1 & 0xFBEF) == 0xF04F && (hw2 & 0x8000) == 0) { // MOV(S).W #const
            constant = (hw2 >> 8) & 0xF;
            value = thumb_expand_imm(hw1, hw2);
        } else if (wide && (hw1 & 0xFBF0) == 0xF240 && (hw2 & 0x8000) == 0) { // MOVW #imm16
            constant = (hw2 >> 8) & 0xF;
            value = (hw1 & 0xFu) << 12 | ((hw1 >> 10) & 1u) << 11 | ((hw2 >> 12) & 7u) << 8 | (hw2 & 0xFFu);
        } else if (wide && (hw1 & 0xFF7F) == 0xF85F) { // LDR.W literal
            uint32_t at = static_cast<uint32_t>(pc + 4) & ~3u;
            at = (hw1 & 0x80) ? at + (hw2 & 0xFFF) : at - (hw2 & 0xFFF);
            constant = read_memory_word(at, value) ? (hw2 >> 12) & 0xF : -1;
        }
        // What it writes: exactly the constant's register, or a single load's or store's; else
        // the decoder's list (a superset).
        uint16_t writes = constant >= 0 ? static_cast<uint16_t>(1u << constant) : insn.writes;
        if (constant < 0 && now.valid && now.accesses == 1) {
            // A single load writes its register (and a written-back base), a store only the base.
            unsigned rt = !wide ? ((hw1 & 0xF000) == 0x9000 || (hw1 & 0xF800) == 0x4800 ? (hw1 >> 8) & 7 : hw1 & 7)
                                : (hw2 >> 12) & 0xF;
            writes = static_cast<uint16_t>((now.store ? 0 : 1u << rt) | (now.simple ? 0 : now.uses));
        }
        known &= static_cast<uint16_t>(~writes);
        if (constant >= 0) {
            known_value[constant] = value;
            known |= static_cast<uint16_t>(1u << constant);
        }
        known &= 0x1FFF; // r0 to r12 only: SP and LR are never taken as known
        pc += insn.size;
    }
    return found == 1;
}

void ArmProcessor::Impl::precise_fault_in_access(uint32_t address, bool store)
{
    uint32_t instruction = 0, next = 0;
    bool simple = false;
    if (!pending_fault || pending_fault->precise || !find_access(address, store, instruction, next, simple)) {
        return; // taken at the next block
    }
    // The library leaves the instruction undone once stopped inside its access (its other
    // registers as before it): the fault is taken at it, precise, as on the core.
    pending_fault->pc = instruction;
    pending_fault->precise = true;
    pending_fault->resume = instruction;
    restore_pc = instruction;
    refund_rest_of_block(instruction);
    stop = Stop::fault;
    uc_emu_stop(uc);
}

void ArmProcessor::Impl::interrupt_after_store(uint32_t address)
{
    uint32_t instruction = 0, next = 0;
    bool simple = false;
    if (deferred != Stop::interrupt || stop != Stop::none || !find_access(address, true, instruction, next, simple) ||
        !simple) {
        return; // taken at the next block
    }
    // The store is done and nothing after it has run: the exception it made pending is taken
    // before the next instruction, as on the core (a multiple or a write-back is left to the
    // next block: the library has not finished those).
    restore_pc = next;
    refund_rest_of_block(next);
    deferred = Stop::none;
    stop = Stop::interrupt;
    uc_emu_stop(uc);
}

void ArmProcessor::Impl::refund_rest_of_block(uint64_t address)
{
    if (address > charged_block && address < charged_block + charged_size) {
        BlockCost rest = cost_block(address, static_cast<uint32_t>(charged_block + charged_size - address));
        refund.cycles += rest.cycles;
        refund.instructions += rest.instructions;
        previous_conditional = false;
        unsettled.count = 0; // the rest runs (and settles) as a block of its own
    }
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
        precise_fault_in_access(address, false);
    }
    after_access();
    ++block_accesses;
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
        precise_fault_in_access(address, true);
    }
    after_access();
    interrupt_after_store(address);
    if (address - kScs < kScsSize) {
        after_system_write(address);
    }
    ++block_accesses;
}

// What a write of the system control space changed that the processor itself acts on.
void ArmProcessor::Impl::after_system_write(uint32_t address)
{
    CorePeripherals &core = machine.core();
    if (core.reset_requested()) {
        // The reset comes once the write is done: the emulation stops before the next block
        // and emulate() carries it out.
        core.clear_reset_request();
        system_reset_due = true;
        defer_stop(Stop::retry);
    }
    uint32_t ccr = core.ccr();
    if (ccr == ccr_seen) {
        return;
    }
    if ((ccr ^ ccr_seen) & CorePeripherals::kUnalignTrp) {
        // Every single load and store gets an alignment check while the trap is set (and loses
        // it after): every block is costed and translated anew, from the next instruction on.
        unaligned_switched = true;
        uint32_t instruction = 0, next = 0;
        bool simple = false;
        if (stop == Stop::none && find_access(address, true, instruction, next, simple) && simple) {
            restore_pc = next;
            refund_rest_of_block(next);
            stop = Stop::retry;
            uc_emu_stop(uc);
        } else if (stop == Stop::none) {
            defer_stop(Stop::retry);
        }
    }
    ccr_seen = ccr;
}

uint32_t ArmProcessor::Impl::alias_read(uint32_t offset, unsigned size)
{
    ++owner.stats_.memory_polls;
    if (size != 4) {
        machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit", size,
                                    kSramAlias + offset));
    }
    uint32_t byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
    return (read32(sram, byte & ~3u) >> bit) & 1;
}

void ArmProcessor::Impl::alias_write(uint32_t offset, uint32_t value, unsigned size)
{
    ++owner.stats_.memory_polls;
    if (size != 4) {
        machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit", size,
                                    kSramAlias + offset));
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

void hook_check(uc_engine *, uint64_t address, uint32_t, void *user)
{
    impl_of(user).on_check(static_cast<uint32_t>(address));
}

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
    instruction_checks.emplace(address, InstructionCheck{kind, static_cast<uint8_t>(reg), hook});
    retranslate = true;
}

void ArmProcessor::Impl::on_check(uint32_t address)
{
    auto found = instruction_checks.find(address);
    if (found == instruction_checks.end() || !condition_passes(reg(UC_ARM_REG_XPSR))) {
        return;
    }
    uint32_t value = core_reg(found->second.reg);
    PendingFault fault{6, "", address, true, address};
    DataAccess access;
    if (found->second.kind == InstructionCheck::aligned_access) {
        uint32_t r[16] = {};
        read_core_registers(r);
        uint16_t hw1 = 0, hw2 = 0;
        fetch16(address, hw1);
        fetch16(address + 2, hw2);
        access = data_access(hw1, hw2, address, r);
    }
    if (found->second.kind == InstructionCheck::aligned_access) {
        if (!access.valid || (access.address & (access.size - 1)) == 0 ||
            !(machine.core().ccr() & CorePeripherals::kUnalignTrp)) {
            return;
        }
        fault.kind = format("usage fault: unaligned access at 0x%08X (CCR.UNALIGN_TRP)", access.address);
        fault.cfsr = 1u << 24; // UNALIGNED
    } else if (found->second.kind == InstructionCheck::aligned_base && (value & 3) != 0) {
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
        p.fault_in_access(5, format("bus fault: unprivileged read of the system control space at 0x%08X", address),
                          address);
        p.precise_fault_in_access(address, false);
        ++p.block_accesses;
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
        p.fault_in_access(5, format("bus fault: unprivileged write of the system control space at 0x%08X", address),
                          address);
        p.precise_fault_in_access(address, true);
        ++p.block_accesses;
        return;
    }
    p.bus_write(address, static_cast<uint32_t>(value), size);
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
    (void)emulator_fast_stores(p.uc, kSramBase, p.sram.data(), kSramSize); // stores to data pages
    p.core_registers = emulator_core_registers(p.uc);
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
    check(uc_hook_add(p.uc, &hook, UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT,
                      reinterpret_cast<void *>(hook_protected), &p, 1, 0),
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
    p.reset_core();
}

// The core as it leaves reset, power-up or system reset alike: registers from the vector table
// in flash, thread mode, privileged, main stack, no mask, nothing active or pending.
void ArmProcessor::Impl::reset_core()
{
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        set_reg(r, 0);
    }
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_xpsr(0x01000000);
    set_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_FAULTMASK, 0);
    set_reg(UC_ARM_REG_BASEPRI, 0);
    set_reg(UC_ARM_REG_PSP, 0);
    set_reg(UC_ARM_REG_SP, read32(flash, 0) & ~3u);
    set_reg(UC_ARM_REG_PC, read32(flash, 4) | 1);
    active.clear();
    ccr_seen = machine.core().ccr();
    sleeping = false;
    masked_pending = false;
    pending_fault.reset();
    previous_conditional = false;
    unsettled = {};
    pending = 0;
    refund = {};
    cycle_time = machine.scheduler().cycle_time();
    if (debug) {
        debug->pending.reset();
        debug->at_handler.reset();
    }
    system_reset_due = false;
}

// AIRCR.SYSRESETREQ, carried out once the emulation has stopped: the microcontroller's
// peripherals go back to their reset state (Machine::system_reset) and the core starts again
// from the vector table, time going on. Memory is not touched: SRAM keeps what it held, and the
// stack paint of power-up stays as the run left it, so the high-water mark spans the resets.
void ArmProcessor::Impl::system_reset()
{
    sync_time(); // at the clock the cycles were spent at: system control sets the reset clock
    bool trapping = ccr_seen & CorePeripherals::kUnalignTrp;
    machine.system_reset();
    reset_core();
    if (trapping) {
        drop_alignment_checks();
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

// UNALIGN_TRP is off again: the single loads and stores lose their checks, and every block is
// costed and translated anew without them.
void ArmProcessor::Impl::drop_alignment_checks()
{
    std::erase_if(instruction_checks, [this](const auto &entry) {
        if (entry.second.kind != InstructionCheck::aligned_access) {
            return false;
        }
        uc_hook_del(uc, entry.second.hook);
        return true;
    });
    forget_costs();
    forget_translations();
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
    block_stop = false;
    restore_pc.reset();
    uc_err err = uc_emu_start(uc, start | 1, kNeverReached, 0, 0);
    settle_operands();
    if (block_stop && !instruction_checks.empty()) {
        set_reg(UC_ARM_REG_PC, static_cast<uint32_t>(block_now) | 1);
    }
    if (unaligned_switched) {
        unaligned_switched = false;
        if (!(machine.core().ccr() & CorePeripherals::kUnalignTrp)) {
            drop_alignment_checks();
        } else {
            forget_costs();
            forget_translations();
        }
    }
    if (restore_pc) {
        // Stopped inside an access (precise_fault_in_access, interrupt_after_store): the
        // library's PC is its block's start.
        set_reg(UC_ARM_REG_PC, *restore_pc | 1);
        restore_pc.reset();
    }
    if (retranslate_block) {
        uc_ctl_remove_cache(uc, retranslate_block->first, retranslate_block->first + retranslate_block->second);
        retranslate_block.reset();
        retranslate = false;
    }
    stepping = false;
    if (system_reset_due) {
        // Whatever else stopped the emulation goes with the reset (a fault of the instructions
        // after the write, a debugger's pending stop).
        system_reset();
        return true;
    }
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
        if ((reg(UC_ARM_REG_XPSR) & (1u << 24)) == 0) {
            // A branch to an even address left the core out of Thumb state: INVSTATE there.
            raise_now(6, "usage fault: invalid state (Thumb bit clear)", pc, 1u << 17);
        } else {
            raise_now(6, "usage fault: undefined instruction", pc, 1u << 16);
        }
        return true;
    }
    if (err == UC_ERR_WRITE_PROT) {
        raise_now(5, format("bus fault: write to flash at 0x%08X", protected_write), pc, 1u << 9, protected_write);
        return true;
    }
    if (err == UC_ERR_FETCH_PROT || err == UC_ERR_FETCH_UNMAPPED) {
        raise_now(4,
                  format("memory management fault: instruction fetch from 0x%08X, where there is no code",
                         unmapped_address ? unmapped_address : pc),
                  pc, 1u << 0);
        return true;
    }
    if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
        raise_now(5,
                  format("bus fault: %s at 0x%08X: nothing is there", err == UC_ERR_READ_UNMAPPED ? "read" : "write",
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
        if (counting ? (pc == start + 2 && fetch16(start, hw) && hw == 0xBF30)
                     : (fetch16(pc - 2, hw) && hw == 0xBF30)) {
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
    if (p.machine.core().reset_requested()) {
        // Asked for from outside the firmware (a debugger's write of AIRCR, a test's poke): the
        // reset comes before the run, and ends a halt as the part's reset ends a lockup.
        p.machine.core().clear_reset_request();
        clear_halt();
        p.system_reset();
    }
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
        {"r0", UC_ARM_REG_R0},     {"r1", UC_ARM_REG_R1},          {"r2", UC_ARM_REG_R2},   {"r3", UC_ARM_REG_R3},
        {"r4", UC_ARM_REG_R4},     {"r5", UC_ARM_REG_R5},          {"r6", UC_ARM_REG_R6},   {"r7", UC_ARM_REG_R7},
        {"r8", UC_ARM_REG_R8},     {"r9", UC_ARM_REG_R9},          {"r10", UC_ARM_REG_R10}, {"r11", UC_ARM_REG_R11},
        {"r12", UC_ARM_REG_R12},   {"sp", UC_ARM_REG_SP},          {"lr", UC_ARM_REG_LR},   {"pc", UC_ARM_REG_PC},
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

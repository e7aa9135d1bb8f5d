#include "sim/arm/cycle_model.h"

namespace sim {

namespace {

constexpr unsigned kTaken = 1 + ThumbCosts::kBranchTaken; // a branch that always branches
constexpr unsigned kLoadStore = 2;
// A store of one register with an immediate offset. The core makes its address in one cycle and
// sends the data while the next instruction executes (one cycle); charged 2 as yet, as that
// cycle less moves where a touch drag ends on the Arm processor (sim/README.md).
constexpr unsigned kStoreImmediate = 2;
// The least a divide (2 to 12) and a long multiply (3 to 5, with accumulate 4 to 7) take; the
// rest comes from their operands when they execute (operand_cycles).
constexpr unsigned kDivide = 2, kLongMultiply = 3, kLongMultiplyAccumulate = 4;

using Access = ThumbInstruction::Access;
using Operands = ThumbInstruction::Operands;

uint16_t bit(unsigned r) { return static_cast<uint16_t>(1u << r); }

// The single loads and stores of a 16-bit encoding: how they pipeline.
void access16(uint16_t hw, ThumbInstruction &insn)
{
    unsigned low = hw & 7, rn = (hw >> 3) & 7, rm = (hw >> 6) & 7, high = (hw >> 8) & 7;
    if ((hw & 0xF800) == 0x4800) {
        insn.access = Access::load; // LDR literal: the address is the PC's
        insn.loaded = static_cast<int8_t>(high);
    } else if ((hw & 0xF000) == 0x5000) {
        bool load = ((hw >> 9) & 7) >= 3; // register offset: STR, STRH, STRB, then the loads
        insn.access = load ? Access::load : Access::store_register;
        insn.loaded = load ? static_cast<int8_t>(low) : -1;
        insn.address_uses = static_cast<uint16_t>(bit(rn) | bit(rm));
    } else if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000) {
        bool load = hw & 0x0800; // word, byte, halfword with a 5-bit immediate
        insn.access = load ? Access::load : Access::store_immediate;
        insn.loaded = load ? static_cast<int8_t>(low) : -1;
        insn.address_uses = bit(rn);
    } else if ((hw & 0xF000) == 0x9000) {
        bool load = hw & 0x0800; // SP-relative
        insn.access = load ? Access::load : Access::store_immediate;
        insn.loaded = load ? static_cast<int8_t>(high) : -1;
        insn.address_uses = bit(13);
    }
}

// The same for the 32-bit single loads and stores and the exclusives.
void access32(uint16_t hw1, uint16_t hw2, ThumbInstruction &insn)
{
    unsigned rn = hw1 & 0xF, rt = hw2 >> 12;
    if ((hw1 & 0xFE00) == 0xF800) {
        bool load = hw1 & 0x0010;
        if (load && rt == 15) {
            return; // a load into PC (or a preload hint): it blocks
        }
        bool register_offset = (hw1 & 0x0080) == 0 && (hw2 & 0x0FC0) == 0 && rn != 15;
        insn.access = load ? Access::load : register_offset ? Access::store_register : Access::store_immediate;
        insn.loaded = load ? static_cast<int8_t>(rt) : -1;
        insn.address_uses = static_cast<uint16_t>((rn != 15 ? bit(rn) : 0) | (register_offset ? bit(hw2 & 0xF) : 0));
    } else if ((hw1 & 0xFFF0) == 0xE850) {
        insn.access = Access::load; // LDREX
        insn.loaded = static_cast<int8_t>(rt);
        insn.address_uses = bit(rn);
    } else if ((hw1 & 0xFFF0) == 0xE840) {
        insn.access = Access::load; // STREX pipelines as a load does; its status is the result
        insn.loaded = static_cast<int8_t>((hw2 >> 8) & 0xF);
        insn.address_uses = bit(rn);
    } else if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0x00E0) == 0x0040) {
        insn.access = Access::load; // LDREXB, LDREXH
        insn.loaded = static_cast<int8_t>(rt);
        insn.address_uses = bit(rn);
    } else if ((hw1 & 0xFFF0) == 0xE8C0 && (hw2 & 0x00E0) == 0x0040) {
        insn.access = Access::load; // STREXB, STREXH
        insn.loaded = static_cast<int8_t>(hw2 & 0xF);
        insn.address_uses = bit(rn);
    }
}

unsigned registers_in(uint32_t list) { return static_cast<unsigned>(__builtin_popcount(list)); }

// The registers a 16-bit instruction may write; more than it does where in doubt.
uint16_t writes16(uint16_t hw)
{
    unsigned low = hw & 7, high = (hw >> 8) & 7;
    if ((hw & 0xE000) == 0x0000) {
        return bit(low); // shifts, ADD/SUB register and 3-bit immediate
    }
    if ((hw & 0xE000) == 0x2000) {
        return (hw & 0x1800) == 0x0800 ? 0 : bit(high); // MOV/ADD/SUB 8-bit immediate; CMP writes none
    }
    if ((hw & 0xFC00) == 0x4000) {
        unsigned op = (hw >> 6) & 0xF;
        return (op == 0x8 || op == 0xA || op == 0xB) ? 0 : bit(low); // TST, CMP, CMN write none
    }
    if ((hw & 0xFC00) == 0x4400) {
        unsigned op = (hw >> 8) & 3;
        if (op == 1) {
            return 0; // CMP high
        }
        if (op == 3) {
            return bit(14); // BX / BLX
        }
        return bit(((hw >> 4) & 8) | low); // ADD / MOV high
    }
    if ((hw & 0xF800) == 0x4800) {
        return bit(high); // LDR literal
    }
    if ((hw & 0xF000) == 0x5000) {
        return ((hw >> 9) & 7) >= 3 ? bit(low) : 0; // register offset: LDRSB and the loads after it
    }
    if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000) {
        return (hw & 0x0800) ? bit(low) : 0; // LDR/STR word, byte, halfword immediate
    }
    if ((hw & 0xF000) == 0x9000 || (hw & 0xF000) == 0xA000) {
        return (hw & 0x0800) || (hw & 0xF000) == 0xA000 ? bit(high) : 0; // SP-relative load, ADR, ADD SP
    }
    if ((hw & 0xF000) == 0xB000) {
        switch ((hw >> 8) & 0xF) {
        case 0x0: return bit(13); // ADD/SUB SP
        case 0x2:
        case 0xA: return bit(low); // extends, REV
        case 0x4:
        case 0x5: return bit(13); // PUSH
        case 0xC:
        case 0xD: return static_cast<uint16_t>(bit(13) | (hw & 0xFF) | ((hw & 0x100) << 7)); // POP
        default: return 0; // CBZ, CPS, BKPT, IT, hints
        }
    }
    if ((hw & 0xF000) == 0xC000) {
        return static_cast<uint16_t>(bit(high) | ((hw & 0x0800) ? (hw & 0xFF) : 0)); // STM / LDM
    }
    return 0; // branches, SVC
}

ThumbInstruction decode16(uint16_t hw, bool in_it)
{
    ThumbInstruction insn;
    insn.size = 2;
    access16(hw, insn);
    if (insn.access != Access::other) {
        insn.cycles = insn.access == Access::store_immediate ? kStoreImmediate : kLoadStore;
    } else if ((hw & 0xFE00) == 0xB400) {
        insn.cycles = 1 + registers_in(hw & 0x1FF); // PUSH (bit 8: LR)
    } else if ((hw & 0xFE00) == 0xBC00) {
        insn.cycles = 1 + registers_in(hw & 0x1FF) + ((hw & 0x100) ? ThumbCosts::kBranchTaken : 0); // POP, PC
    } else if ((hw & 0xF000) == 0xC000) {
        insn.cycles = 1 + registers_in(hw & 0xFF); // STM / LDM
    } else if ((hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) {
        insn.conditional_branch = true; // B<cond>
    } else if ((hw & 0xF800) == 0xE000) {
        insn.cycles = kTaken; // B
        int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(hw & 0x7FF) << 21) >> 20;
        insn.self_branch = offset == -4 && !in_it;
    } else if ((hw & 0xFF00) == 0x4700) {
        insn.cycles = kTaken; // BX / BLX register
    } else if ((hw & 0xFF00) == 0x4600 && (hw & 0x87) == 0x87) {
        insn.cycles = kTaken; // MOV PC, Rm
    } else if ((hw & 0xFF00) == 0x4400 && (hw & 0x87) == 0x87) {
        insn.cycles = kTaken; // ADD PC, Rm
    } else if ((hw & 0xF500) == 0xB100) {
        insn.conditional_branch = true; // CBZ / CBNZ
    }
    if (in_it && insn.cycles == kTaken) {
        insn.cycles = 1;
        insn.conditional_branch = true;
    }
    insn.writes = writes16(hw);
    if ((hw & 0xF000) == 0xC000) {
        insn.aligned_base = (hw >> 8) & 7; // LDM / STM
    }
    return insn;
}

ThumbInstruction decode32(uint16_t hw1, uint16_t hw2, bool in_it)
{
    ThumbInstruction insn;
    insn.size = 4;
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {
        // Branches and miscellaneous control.
        bool link_or_wide = (hw2 & 0x1000) != 0;
        if (link_or_wide) {
            insn.cycles = kTaken; // B.W, BL
            if ((hw2 & 0x4000) == 0) {
                // B.W to itself: imm32 = -4.
                uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
                uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
                uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
                int32_t offset = static_cast<int32_t>(imm << 7) >> 7;
                insn.self_branch = offset == -4 && !in_it;
            }
        } else if ((hw2 & 0x4000) == 0 && ((hw1 >> 6) & 0xE) != 0xE) {
            insn.conditional_branch = true; // B<cond>.W
        }
    } else if ((hw1 & 0xFE40) == 0xE800) {
        // LDM / STM (and RFE/SRS, which the M profile lacks).
        bool load = hw1 & 0x10;
        insn.cycles = 1 + registers_in(hw2) + ((load && (hw2 & 0x8000)) ? ThumbCosts::kBranchTaken : 0);
    } else if ((hw1 & 0xFE40) == 0xE840) {
        if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {
            insn.cycles = kLoadStore + kTaken; // TBB / TBH
        } else if ((hw1 & 0xFFE0) == 0xE840 || (hw1 & 0xFFF0) == 0xE8C0 || (hw1 & 0xFFF0) == 0xE8D0) {
            insn.cycles = kLoadStore; // exclusives
            access32(hw1, hw2, insn);
        } else {
            insn.cycles = 3; // LDRD / STRD
        }
    } else if ((hw1 & 0xFE00) == 0xF800) {
        // Single loads and stores; a load into PC branches.
        access32(hw1, hw2, insn);
        insn.cycles = insn.access == Access::store_immediate ? kStoreImmediate : kLoadStore;
        if ((hw1 & 0xFF70) == 0xF850 && (hw2 >> 12) == 0xF) {
            insn.cycles += ThumbCosts::kBranchTaken; // LDR PC
        }
    } else if ((hw1 & 0xFFF0) == 0xFBB0 && (hw2 & 0x00F0) == 0x00F0) {
        insn.cycles = kDivide;
        insn.operands = Operands::udiv;
    } else if ((hw1 & 0xFFF0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {
        insn.cycles = kDivide;
        insn.operands = Operands::sdiv;
    } else if ((hw1 & 0xFFF0) == 0xFB00) {
        insn.cycles = ((hw2 >> 12) & 0xF) == 0xF && (hw2 & 0xF0) == 0 ? 1 : 2; // MUL; MLA, MLS
    } else if ((hw1 & 0xFFD0) == 0xFB80 && (hw2 & 0x00F0) == 0) {
        insn.cycles = kLongMultiply;
        insn.operands = (hw1 & 0x0020) ? Operands::umull : Operands::smull;
    } else if ((hw1 & 0xFFD0) == 0xFBC0 && (hw2 & 0x00F0) == 0) {
        insn.cycles = kLongMultiplyAccumulate;
        insn.operands = (hw1 & 0x0020) ? Operands::umlal : Operands::smlal;
    }
    if (insn.operands == Operands::udiv || insn.operands == Operands::sdiv) {
        insn.deciding = static_cast<int8_t>((hw2 >> 8) & 0xF);
        insn.writes_exactly = bit((hw2 >> 8) & 0xF);
    } else if (insn.operands != Operands::none) {
        insn.deciding = static_cast<int8_t>(hw2 & 0xF);
        insn.writes_exactly = static_cast<uint16_t>(bit(hw2 >> 12) | bit((hw2 >> 8) & 0xF));
    }
    if (in_it && (insn.cycles >= kTaken) && !insn.conditional_branch && (hw1 & 0xF800) == 0xF000) {
        insn.conditional_branch = true;
        insn.cycles -= ThumbCosts::kBranchTaken;
    }
    // Whatever the encoding, a 32-bit instruction writes at most the registers named in these
    // fields (Rd, Rt, Rt2/RdHi, a written-back Rn), a loaded list, and LR for BL.
    unsigned rn = hw1 & 0xF;
    insn.writes =
        static_cast<uint16_t>((1u << ((hw2 >> 12) & 0xF)) | (1u << ((hw2 >> 8) & 0xF)) | (1u << rn) | (1u << 14));
    // Multiples and doubles say exactly: the base when written back (bit 5), and what a load
    // loads (bit 4), so that a base they only read still counts as the block's own.
    uint16_t written_back = (hw1 & 0x0020) ? static_cast<uint16_t>(1u << rn) : 0;
    if ((hw1 & 0xFE40) == 0xE800) {
        insn.writes = static_cast<uint16_t>(written_back | ((hw1 & 0x10) ? hw2 : 0)); // LDM's list
        insn.aligned_base = rn != 13 ? static_cast<int>(rn) : -1;
    } else if ((hw1 & 0xFE40) == 0xE840 && !((hw1 & 0xFFF0) == 0xE8D0) && (hw1 & 0xFFE0) != 0xE840 &&
               (hw1 & 0xFFF0) != 0xE8C0) {
        unsigned rt = hw2 >> 12, rt2 = (hw2 >> 8) & 0xF;
        insn.writes = static_cast<uint16_t>(written_back | ((hw1 & 0x10) ? (1u << rt) | (1u << rt2) : 0));
        insn.aligned_base = (rn != 13 && rn != 15) ? static_cast<int>(rn) : -1; // LDRD / STRD
    }
    return insn;
}

} // namespace

unsigned BlockTimer::next(const ThumbInstruction &insn)
{
    unsigned cycles = insn.cycles;
    // A divide or multiply to settle whose deciding register this one overwrites: its value
    // will be gone, so the middle of its range is charged now.
    for (unsigned i = 0; i < sites_.count;) {
        if (insn.writes & (1u << sites_.deciding[i])) {
            cycles += unknown_operand_cycles(sites_.kind[i]);
            sites_.deciding[i] = sites_.deciding[sites_.count - 1];
            sites_.kind[i] = sites_.kind[sites_.count - 1];
            --sites_.count;
        } else {
            ++i;
        }
    }
    if (insn.operands != Operands::none) {
        bool is_divide = insn.operands == Operands::udiv || insn.operands == Operands::sdiv;
        bool kept = is_divide || !(insn.writes_exactly & (1u << insn.deciding)); // a multiply's operand it overwrites
        if (kept && sites_.count < Sites::kMax) {
            sites_.deciding[sites_.count] = static_cast<uint8_t>(insn.deciding);
            sites_.kind[sites_.count] = insn.operands;
            ++sites_.count;
        } else {
            cycles += unknown_operand_cycles(insn.operands);
        }
    }
    if (insn.access == Access::other) {
        after_load_ = false;
        return cycles;
    }
    if (after_load_ && cycles > 1 && !(loaded_ >= 0 && (insn.address_uses & (1u << loaded_)))) {
        --cycles; // its address phase overlaps the load before it
    }
    after_load_ = insn.access == Access::load;
    loaded_ = insn.loaded;
    return cycles;
}

namespace {

unsigned significant_bits(uint32_t v) { return v == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(v)); }

uint32_t magnitude(uint32_t v) { return (v & 0x80000000u) ? 0u - v : v; }

// Bits a multiplier operand needs: unsigned, its significant bits; signed, those of the
// smallest two's-complement number holding it, less its sign.
unsigned multiplier_bits(uint32_t v, bool is_signed)
{
    return is_signed ? significant_bits((v & 0x80000000u) ? ~v : v) : significant_bits(v);
}

// A divide by its quotient: two cycles, then ten quotient bits found in every 32 further ones.
unsigned quotient_cycles(uint32_t quotient, bool is_signed)
{
    unsigned bits = significant_bits(is_signed ? magnitude(quotient) : quotient);
    return bits == 0 ? 2 : 2 + (bits * 10 + 31) / 32;
}

} // namespace

unsigned divide_cycles(uint32_t dividend, uint32_t divisor, bool is_signed)
{
    uint32_t quotient = 0;
    if (divisor != 0) {
        if (!is_signed) {
            quotient = dividend / divisor;
        } else if (dividend == 0x80000000u && divisor == 0xFFFFFFFFu) {
            quotient = 0x80000000u; // the one quotient that overflows: the core gives INT_MIN
        } else {
            quotient = static_cast<uint32_t>(static_cast<int32_t>(dividend) / static_cast<int32_t>(divisor));
        }
    }
    return quotient_cycles(quotient, is_signed);
}

unsigned operand_cycles(ThumbInstruction::Operands kind, uint32_t deciding)
{
    switch (kind) {
    case Operands::udiv: return quotient_cycles(deciding, false) - kDivide;
    case Operands::sdiv: return quotient_cycles(deciding, true) - kDivide;
    case Operands::umull:
    case Operands::smull:
    case Operands::umlal:
    case Operands::smlal: {
        // The multiplier ends early by the second operand's size: a byte or a halfword costs
        // less than a full word.
        bool is_signed = kind == Operands::smull || kind == Operands::smlal;
        bool accumulate = kind == Operands::umlal || kind == Operands::smlal;
        unsigned bits = multiplier_bits(deciding, is_signed);
        unsigned extra = bits <= 8 ? 0 : bits <= 16 ? 1 : bits <= 24 ? 2 : 3;
        return accumulate ? extra : (extra == 0 ? 0 : extra - 1);
    }
    case Operands::none: break;
    }
    return 0;
}

unsigned unknown_operand_cycles(ThumbInstruction::Operands kind)
{
    switch (kind) {
    case Operands::udiv:
    case Operands::sdiv: return 7 - kDivide;
    case Operands::umull:
    case Operands::smull: return 4 - kLongMultiply;
    case Operands::umlal:
    case Operands::smlal: return 5 - kLongMultiplyAccumulate;
    case Operands::none: break;
    }
    return 0;
}

std::optional<uint32_t> literal_load(uint16_t hw1, uint16_t hw2, uint32_t pc, unsigned &rt)
{
    uint32_t base = (pc + 4) & ~3u; // Align(PC, 4)
    if ((hw1 & 0xF800) == 0x4800) {
        rt = (hw1 >> 8) & 7;
        return base + (hw1 & 0xFFu) * 4;
    }
    if ((hw1 & 0xFF7F) == 0xF85F && (hw2 >> 12) != 15) {
        rt = hw2 >> 12;
        return (hw1 & 0x0080) ? base + (hw2 & 0xFFFu) : base - (hw2 & 0xFFFu);
    }
    return std::nullopt;
}

ThumbInstruction decode_thumb(uint16_t hw1, uint16_t hw2, bool in_it)
{
    bool wide = (hw1 & 0xE000) == 0xE000 && (hw1 & 0x1800) != 0;
    return wide ? decode32(hw1, hw2, in_it) : decode16(hw1, in_it);
}

} // namespace sim

#include "sim/arm/cycle_model.h"

namespace sim {

namespace {

constexpr unsigned kTaken = 1 + ThumbCosts::kBranchTaken; // a branch that always branches
constexpr unsigned kLoadStore = 2;
// The core's divides take 2 to 12 cycles, ending early by the operands' sizes; the cost is
// fixed when the block is costed, before the operands exist, so every divide is charged the
// middle of that range.
constexpr unsigned kDivide = 7;

unsigned registers_in(uint32_t list) { return static_cast<unsigned>(__builtin_popcount(list)); }

// The registers a 16-bit instruction may write; more than it does where in doubt.
uint16_t writes16(uint16_t hw)
{
    auto bit = [](unsigned r) { return static_cast<uint16_t>(1u << r); };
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
        case 0x0: return bit(13);                                           // ADD/SUB SP
        case 0x2:
        case 0xA: return bit(low);                                          // extends, REV
        case 0x4:
        case 0x5: return bit(13);                                           // PUSH
        case 0xC:
        case 0xD: return static_cast<uint16_t>(bit(13) | (hw & 0xFF) | ((hw & 0x100) << 7)); // POP
        default: return 0;                                                  // CBZ, CPS, BKPT, IT, hints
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
    if ((hw & 0xF800) == 0x4800 || (hw & 0xF000) == 0x5000 || (hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000 ||
        (hw & 0xF000) == 0x9000) {
        insn.cycles = kLoadStore; // LDR literal, register offset, immediate, halfword, SP-relative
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
        } else {
            insn.cycles = 3; // LDRD / STRD
        }
    } else if ((hw1 & 0xFE00) == 0xF800) {
        // Single loads and stores; a load into PC branches.
        insn.cycles = kLoadStore;
        if ((hw1 & 0xFF70) == 0xF850 && (hw2 >> 12) == 0xF) {
            insn.cycles += ThumbCosts::kBranchTaken; // LDR PC
        }
    } else if ((hw1 & 0xFFF0) == 0xFBB0 && (hw2 & 0x00F0) == 0x00F0) {
        insn.cycles = kDivide; // UDIV
    } else if ((hw1 & 0xFFF0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {
        insn.cycles = kDivide; // SDIV
    } else if ((hw1 & 0xFFF0) == 0xFB00) {
        insn.cycles = ((hw2 >> 12) & 0xF) == 0xF && (hw2 & 0xF0) == 0 ? 1 : 2; // MUL; MLA, MLS
    } else if ((hw1 & 0xFFD0) == 0xFB80) {
        insn.cycles = 4; // SMULL / UMULL
    } else if ((hw1 & 0xFFD0) == 0xFBC0) {
        insn.cycles = 5; // SMLAL / UMLAL
    }
    if (in_it && (insn.cycles >= kTaken) && !insn.conditional_branch && (hw1 & 0xF800) == 0xF000) {
        insn.conditional_branch = true;
        insn.cycles -= ThumbCosts::kBranchTaken;
    }
    // Whatever the encoding, a 32-bit instruction writes at most the registers named in these
    // fields (Rd, Rt, Rt2/RdHi, a written-back Rn), a loaded list, and LR for BL.
    unsigned rn = hw1 & 0xF;
    insn.writes = static_cast<uint16_t>((1u << ((hw2 >> 12) & 0xF)) | (1u << ((hw2 >> 8) & 0xF)) | (1u << rn) | (1u << 14));
    if ((hw1 & 0xFE40) == 0xE800) {
        if (hw1 & 0x10) {
            insn.writes |= hw2; // LDM's list
        }
        insn.aligned_base = rn != 13 ? static_cast<int>(rn) : -1;
    } else if ((hw1 & 0xFE40) == 0xE840 && !((hw1 & 0xFFF0) == 0xE8D0) && (hw1 & 0xFFE0) != 0xE840 &&
               (hw1 & 0xFFF0) != 0xE8C0) {
        insn.aligned_base = (rn != 13 && rn != 15) ? static_cast<int>(rn) : -1; // LDRD / STRD
    }
    return insn;
}

} // namespace

ThumbInstruction decode_thumb(uint16_t hw1, uint16_t hw2, bool in_it)
{
    bool wide = (hw1 & 0xE000) == 0xE000 && (hw1 & 0x1800) != 0;
    return wide ? decode32(hw1, hw2, in_it) : decode16(hw1, in_it);
}

} // namespace sim

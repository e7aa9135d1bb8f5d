// The Arm processor's cycle model: what each Thumb-2 instruction costs on the Cortex-M3, decided
// from its encoding and its neighbours in the block (sim/README.md lists the costs, their
// sources and what is left out). Blocks are costed once, when first executed, and cached by the
// processor; divides and long multiplies add what their operands cost once the block has run
// (BlockTimer::sites, operand_cycles).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

// What one instruction is, for timing and for the checks the processor makes around it.
struct ThumbInstruction {
    unsigned size = 2;               // bytes
    unsigned cycles = 1;             // its cost when it does not branch (a taken branch: see below)
    bool conditional_branch = false; // costs kBranchTaken more when taken
    bool self_branch = false;        // B to itself: the endless loop every halt of the firmware is
    // The registers it may write (a superset: bit n for rn), and for LDM/STM/LDRD/STRD through
    // a base register other than SP, that base (which must hold a word-aligned address).
    uint16_t writes = 0;
    int aligned_base = -1;

    // How it may pipeline with its neighbours: a single load (LDR of any width, LDREX, STREX),
    // a store of one register with an immediate offset, one with a register offset; anything
    // else (LDRD/STRD, LDM/STM, a load into PC included) neither pipelines nor lets the next.
    enum class Access : uint8_t { other, load, store_immediate, store_register };
    Access access = Access::other;
    int8_t loaded = -1;        // a single load's destination (for STREX: its status register)
    uint16_t address_uses = 0; // the registers a single load's or store's address is made of

    // Divides and long multiplies: `cycles` is their least, operand_cycles adds the rest by the
    // register that decides it (`deciding`: a divide's destination, which then holds the
    // quotient; a long multiply's second operand), as it stands once the instruction has run.
    enum class Operands : uint8_t { none, udiv, sdiv, umull, smull, umlal, smlal };
    Operands operands = Operands::none;
    int8_t deciding = -1;
    uint16_t writes_exactly = 0; // the registers it writes (a divide's or multiply's own)
};

struct ThumbCosts {
    // The pipeline refill after a taken branch beyond the branch's own cycle: the core's
    // 1 to 3, taken as 1, which makes its delay loop (subs, bne) three cycles an iteration.
    static constexpr unsigned kBranchTaken = 1;
    // Exceptions, for the processor's exception code: entry (stacking and the vector fetch) from
    // the request to the handler's first instruction; return (unstacking) to the interrupted
    // code's; from one handler's return straight into the next pending one's (tail-chaining,
    // no unstacking and stacking in between). A late-arriving exception of higher priority takes
    // over the entry under way, so its handler starts kExceptionEntry cycles after the first
    // request: nothing is added for it.
    static constexpr unsigned kExceptionEntry = 12;
    static constexpr unsigned kExceptionReturn = 10;
    static constexpr unsigned kTailChain = 6;
    static constexpr unsigned kLateArrival = 0;
};

// Times a block's instructions in order: what each costs next to the one before it. Neighbouring
// single loads and stores pipeline their address and data phases: after a single load (whose
// result the next one's address does not use), the next single load or store takes one cycle
// less, so N loads take N + 1 cycles. Nothing pipelines after a store.
//
// Divides and long multiplies are charged their least here; what their operands add is settled
// once the block has run, from the register that decides it (sites()), when nothing after them
// in the block writes it. Where something does, or where a block has more of them than sites()
// holds, the middle of their range is charged here instead (kUnknownOperands).
class BlockTimer {
public:
    struct Sites {
        static constexpr unsigned kMax = 4;
        uint8_t count = 0;
        uint8_t deciding[kMax] = {};
        ThumbInstruction::Operands kind[kMax] = {};
    };

    unsigned next(const ThumbInstruction &insn);
    // At the block's end: the divides and long multiplies still to settle.
    const Sites &sites() const { return sites_; }

private:
    bool after_load_ = false;
    int loaded_ = -1;
    Sites sites_;
};

// What a divide or long multiply adds to ThumbInstruction::cycles, by the value of its deciding
// register once it has run (a divide's quotient, a long multiply's second operand).
unsigned operand_cycles(ThumbInstruction::Operands kind, uint32_t deciding);
// The same where that value is not known: the middle of the instruction's range.
unsigned unknown_operand_cycles(ThumbInstruction::Operands kind);

// The whole cost of a divide: 2 to 12 cycles, ending early by the size of the quotient it finds
// (its magnitude for SDIV): 2 when the quotient is 0 (the divisor larger, or 0), 12 for 32 bits.
unsigned divide_cycles(uint32_t dividend, uint32_t divisor, bool is_signed);

// A word load from the literal pool (LDR Rt, [PC, #imm], either width) at `pc`: the literal's
// address, with `rt` set; nothing for any other instruction.
std::optional<uint32_t> literal_load(uint16_t hw1, uint16_t hw2, uint32_t pc, unsigned &rt);

// Decodes the instruction at `hw1` (and `hw2`, its second half-word where it has one).
// `in_it` says whether it stands inside an IT block.
ThumbInstruction decode_thumb(uint16_t hw1, uint16_t hw2, bool in_it);

} // namespace sim

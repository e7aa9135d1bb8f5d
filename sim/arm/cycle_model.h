// The Arm processor's cycle model: what each Thumb-2 instruction costs on the Cortex-M3, decided
// from its encoding (sim/README.md lists the costs and what is left out). Blocks are costed once,
// when first executed, and cached by the processor.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

// What one instruction is, for timing and for the checks the processor makes around it.
struct ThumbInstruction {
    unsigned size = 2;          // bytes
    unsigned cycles = 1;        // its cost when it does not branch (a taken branch: see below)
    bool conditional_branch = false; // costs kBranchTaken more when taken
    bool self_branch = false;   // B to itself: the endless loop every halt of the firmware is
    // The registers it may write (a superset: bit n for rn), and for LDM/STM/LDRD/STRD through
    // a base register other than SP, that base (which must hold a word-aligned address).
    uint16_t writes = 0;
    int aligned_base = -1;
};

struct ThumbCosts {
    // The pipeline refill after a taken branch beyond the branch's own cycle: the core's
    // 1 to 3, taken as 1, which makes its delay loop (subs, bne) three cycles an iteration.
    static constexpr unsigned kBranchTaken = 1;
};

// Decodes the instruction at `hw1` (and `hw2`, its second half-word where it has one).
// `in_it` says whether it stands inside an IT block.
ThumbInstruction decode_thumb(uint16_t hw1, uint16_t hw2, bool in_it);

} // namespace sim

// A profile of the board image: every cycle the Arm processor's cycle model charges, put to
// the function it was charged in with the stack of calls that led there, written as collapsed
// stacks ("ResetISR;main;SaveBitmap;f_write 123456", one line per stack, the lines sorted) as
// flame-graph tools and profile viewers read them.
//
// The stack is a shadow kept from the blocks the processor runs, by the functions of the
// image's symbols: a block at a function's first instruction is a call (a tail call looks the
// same and is shown as one); a block in a function further down the stack is a return to it;
// a block elsewhere in another function replaces the innermost frame (code reached by a jump).
// An exception starts a stack of its own, rooted at its handler, which its return throws away:
// handlers appear under their own roots, never under what they interrupted. Code outside every
// symbol is "[no symbol]".
//
// The cycles of a profile add up to the processor's `cycles` over the span it gathered.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/arm/cycle_observer.h"
#include "sim/observe/functions.h"

namespace sim {

class Profile final : public CycleObserver {
public:
    explicit Profile(const FunctionNames &functions);

    // Gathering: on from the start; start() throws away what was gathered and goes on from
    // there, stop() ends gathering (the stack is followed still, so a later start is right).
    void start();
    void stop() { gathering_ = false; }
    bool gathering() const { return gathering_; }
    // A new board (a power cycle): its processor starts from reset, outside every function.
    void restart_stacks();

    // The collapsed stacks gathered, and their sum.
    std::string collapsed() const;
    uint64_t total() const { return total_; }

    void block(uint32_t address) override;
    void cycles(uint64_t count) override
    {
        if (gathering_) {
            node_cycles_[current_] += count;
            total_ += count;
        }
    }
    void exception_entered(unsigned vector, uint32_t handler) override;
    void exception_returned() override;

private:
    static constexpr uint32_t kRoot = 0;
    static constexpr uint32_t kNoSymbol = FunctionNames::kNone;
    struct Node {
        uint32_t parent;
        uint32_t function;
    };
    uint32_t function_of(uint32_t address);
    uint32_t child(uint32_t parent, uint32_t function);
    void call(uint32_t function);

    const FunctionNames &functions_;
    // Functions by block address, cached (most blocks run again and again).
    std::unordered_map<uint32_t, uint32_t> function_cache_;
    // A tree of stacks: node 0 the empty one, each other a function called from its parent.
    std::vector<Node> nodes_;
    std::unordered_map<uint64_t, uint32_t> children_;
    std::vector<uint64_t> node_cycles_;
    // The stack of each context (thread, then each exception entered): its nodes, innermost
    // last, and the functions they hold.
    struct Context {
        std::vector<uint32_t> nodes;
    };
    std::vector<Context> contexts_;
    uint32_t current_ = kRoot;
    bool gathering_ = true;
    uint64_t total_ = 0;
};

} // namespace sim

// What the Arm processor tells a profile (sim/observe/profile.h) of its cycles: the block about
// to run, every cycle the cycle model charges as it is charged, exception entry and return.
// Attached with ArmProcessor::set_cycle_observer; without one each of these is a null check.
#pragma once

#include <cstdint>

namespace sim {

class CycleObserver {
public:
    virtual ~CycleObserver() = default;
    // The block at `address` is about to run; its cycles follow.
    virtual void block(uint32_t address) = 0;
    // Cycles charged: a block's, an access's, an entry's or a return's.
    virtual void cycles(uint64_t count) = 0;
    // Exception `vector` is entered, its handler at `handler` (the Thumb bit clear); the
    // entry's cycles follow.
    virtual void exception_entered(unsigned vector, uint32_t handler) = 0;
    // The innermost exception has returned, its return's cycles charged.
    virtual void exception_returned() = 0;
};

} // namespace sim

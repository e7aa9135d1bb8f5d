// What runs firmware on a machine (sim/machine/machine.h). Two kinds sit behind this interface: the PC
// processor (sim/pc/pc_processor.h), which runs the firmware compiled for the PC on its own
// execution context, and the Arm processor (sim/arm/arm_processor.h), which executes the board
// image itself. Harnesses (tests, camsim) drive either the same way: reset, run to a time, look
// at why it stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vector.h"
#include "sim/core/time.h"

namespace sim {

// A fault the processor took: its kind ("bus fault", "usage fault: undefined instruction", ...),
// the address of the instruction that caused it and the link register then.
struct Fault {
    std::string kind;
    uint32_t pc = 0;
    uint32_t lr = 0;
};

struct ProcessorStats {
    uint64_t accesses = 0;      // register accesses of the firmware
    uint64_t memory_polls = 0;  // bit-band accesses of its RAM
    uint64_t exceptions = 0;    // interrupts and SysTick taken
    uint64_t fast_forwards = 0; // idle polls skipped to the next event (PC processor)
    uint64_t by_vector[NUM_VECTORS] = {};
    uint64_t instructions = 0; // executed (Arm processor)
    uint64_t cycles = 0;       // counted by its cycle model (Arm processor)
    double host_seconds = 0;   // host time spent running (for performance reports)
};

class Processor {
public:
    virtual ~Processor() = default;

    // "pc" or "arm", as --stats reports it.
    virtual const char *kind() const = 0;
    // Back to the reset state: the firmware starts from its reset entry at the next run.
    virtual void reset() = 0;
    // Runs the firmware until simulated time reaches `end` or it halts, whichever is first.
    // The machine's time is then `end` (the Arm processor finishes the block of instructions
    // it is in, so it may stand a few cycles past), or the moment of the halt.
    virtual void run_until(Time end) = 0;

    bool halted() const { return halted_; }
    // The last run ended early for a debugger (sim/arm/arm_processor.h: a breakpoint, a
    // watchpoint, a step's end, a fault or halt while one is attached): the machine's time is
    // that moment's, and nothing runs on to the span's end. The next run clears it.
    bool stopped() const { return stopped_; }
    const std::string &halt_reason() const { return halt_reason_; }
    // The latest fault the core took, if any (a halt in its handler names it).
    const std::optional<Fault> &fault() const { return fault_; }
    const ProcessorStats &stats() const { return stats_; }

    // Whether the processor's interrupt mask (PRIMASK) is set.
    virtual bool interrupts_masked() const = 0;
    // The core registers by name, for reports; empty where the processor has none to show.
    virtual std::vector<std::pair<std::string, uint32_t>> registers() const { return {}; }
    // The address of the instruction running (during a register access, the one making it),
    // where the processor can tell.
    virtual std::optional<uint32_t> program_counter() const { return std::nullopt; }
    // The deepest the stack has been, in bytes, where the processor can tell.
    virtual std::optional<uint32_t> stack_high_water() const { return std::nullopt; }

protected:
    void set_halted(std::string reason)
    {
        halted_ = true;
        halt_reason_ = std::move(reason);
    }
    void clear_halt()
    {
        halted_ = false;
        halt_reason_.clear();
        fault_.reset();
    }

    ProcessorStats stats_;
    std::optional<Fault> fault_;
    bool stopped_ = false;

private:
    bool halted_ = false;
    std::string halt_reason_;
};

} // namespace sim

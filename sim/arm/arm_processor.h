// The Arm processor: the board image itself (camera.elf with our rom.elf at 0x01000000)
// executed instruction by instruction on an emulated Thumb-2 core (Unicorn), on the same machine
// and models as the PC processor.
//
// The core is emulated; everything around it is ours: the memory map (flash read-only, SRAM,
// the bit-band aliases, the peripherals, the external bus windows and the system control space
// on the machine's models), exception entry and return by the architecture's rules (the 8-word
// frame, EXC_RETURN, priorities, PRIMASK, the exclusive monitor cleared on entry and return),
// WFI, the faults the Cortex-M3 would take, and time: simulated time advances by the cycles of
// the instructions executed, under the cycle model of sim/arm/cycle_model.h (sim/README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/arm/arm_image.h"
#include "sim/arm/cycle_observer.h"
#include "sim/core/processor.h"

namespace sim {

class Machine;

// What a data watchpoint watches for.
enum class WatchKind { write, read, access };

// Why a run or a step ended early for a debugger (ArmProcessor::debug_stop).
struct DebugStop {
    enum class Why { none, breakpoint, watchpoint, step, fault, halt };
    DebugStop() = default;
    explicit DebugStop(Why why) : why(why) {}

    Why why = Why::none;
    // watchpoint: the watched address the access reached, and the watchpoint's kind.
    uint32_t address = 0;
    WatchKind watch = WatchKind::write;
    // fault: the exception entered for it (3 hard fault, 4 memory management, 5 bus, 6 usage,
    // 12 debug monitor) and the fault the core took (Fault::kind), which may have escalated.
    unsigned vector = 0;
    unsigned taken = 0;
    std::string fault;
};

class ArmProcessor final : public Processor {
public:
    ArmProcessor(Machine &machine, const ArmImage &image);
    ~ArmProcessor() override;
    ArmProcessor(const ArmProcessor &) = delete;
    ArmProcessor &operator=(const ArmProcessor &) = delete;

    const char *kind() const override { return "arm"; }
    // Power-on: flash and ROM hold the images, SRAM is cleared and the stack painted, SP and
    // PC come from the vector table's first two words.
    void reset() override;
    void run_until(Time end) override;

    bool interrupts_masked() const override;
    std::vector<std::pair<std::string, uint32_t>> registers() const override;
    // Bytes from the top of the stack section down to the deepest word ever written.
    std::optional<uint32_t> stack_high_water() const override;
    uint32_t stack_size() const { return stack_size_; }
    std::optional<uint32_t> program_counter() const override;
    // Tells `observer` of every cycle charged from now on (nullptr: nobody).
    void set_cycle_observer(CycleObserver *observer);

    const ArmImage &image() const { return image_; }
    // The firmware's memory as the processor sees it (flash, ROM, SRAM); false outside them.
    bool read_memory(uint32_t address, void *out, size_t size) const;
    bool write_memory(uint32_t address, const void *in, size_t size);

    // ---- A debugger's hold (camsim --gdb) ----
    //
    // Once one is attached, a run stops (Processor::stopped) at a breakpoint before the
    // instruction there runs; right after an instruction that touched a watched address (as a
    // core's data watchpoint, which stops after the access); at a fault handler's first
    // instruction; where the firmware halts. Time stands there. No instruction ever runs twice.
    // Without one attached nothing of this costs anything.
    void attach_debugger();
    bool debugger_attached() const;
    // The debugger lets the processor go from where it stands: the stop is over (stopped() is
    // false until the next), and a breakpoint there does not stop the first instruction (it
    // was the one just reported).
    void debugger_resumes();
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // Watches [address, address + length) of SRAM; false elsewhere.
    bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    void remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
    void clear_debug_points();
    // One instruction, or, with an interrupt due, its entry: stops at the handler's first
    // instruction (an exception return likewise runs to the instruction returned to). A fault
    // or a watched access stops it as a run's would.
    void step();
    const DebugStop &debug_stop() const;

    // The registers a debugger sees, in its numbering: r0-r12, sp, lr, pc, xpsr, then msp,
    // psp, primask, basepri, faultmask, control.
    static constexpr unsigned kDebugRegisters = 23;
    static const char *debug_register_name(unsigned n);
    uint32_t debug_register(unsigned n) const;
    void set_debug_register(unsigned n, uint32_t value);
    // Memory as a debugger reaches it: flash, ROM and SRAM (and its bit-band alias) directly,
    // everything else through the machine's debugger access (Machine::debug_read/write), which
    // changes nothing by reading. A write of flash or ROM replaces the code there. False where
    // any byte cannot be reached.
    bool debug_read(uint32_t address, uint8_t *out, size_t size);
    bool debug_write(uint32_t address, const uint8_t *in, size_t size);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    ArmImage image_;
    uint32_t stack_size_ = 0;
};

} // namespace sim

// The Arm processor's inside, shared by its three parts: the engine and the memory map
// (arm_engine.cpp), exceptions and system control (arm_exceptions.cpp) and the debugger's side
// (arm_debugger.cpp). Only those include it.
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/arm/arm_processor.h"
#include "sim/arm/cycle_model.h"
#include "sim/machine/machine.h"

namespace sim::arm {

inline constexpr uint32_t kFlashBase = ArmImage::kFlashBase, kFlashSize = ArmImage::kFlashSize;
inline constexpr uint32_t kSramBase = ArmImage::kSramBase, kSramSize = ArmImage::kSramSize;
inline constexpr uint32_t kRomBase = ArmImage::kRomBase, kRomSize = ArmImage::kRomSize;
inline constexpr uint32_t kSramAlias = 0x22000000, kSramAliasSize = kSramSize * 32;
inline constexpr uint32_t kPeripherals = 0x40000000, kPeripheralsSize = 0x04000000; // with their alias
inline constexpr uint32_t kExternal = 0x60000000, kExternalSize = 0x80000000;
inline constexpr uint32_t kScs = 0xE000E000, kScsSize = 0x1000;

// Our own code page, where the board has nothing (the firmware never goes there): exception entry and return pass
// through it so that the exclusive monitor is cleared by the core itself.
inline constexpr uint32_t kStubBase = 0x1FFFF000, kStubSize = 0x1000; // in the code region: executable
inline constexpr uint32_t kEntryStub = kStubBase;                     // clrex; bx r12 (r12: the handler)
inline constexpr uint32_t kReturnStub = kStubBase + 8;                // clrex; pop {r12, pc}
inline constexpr uint32_t kNeverReached = kStubBase + 0x100;
inline constexpr uint16_t kStubCode[] = {0xF3BF, 0x8F2F, 0x4760, 0xBF00, 0xF3BF, 0x8F2F, 0xE8BD, 0x9000};

inline constexpr uint32_t kStackPaint = 0xC5C5C5C5;
inline constexpr unsigned kEntryCycles = ThumbCosts::kExceptionEntry, kReturnCycles = ThumbCosts::kExceptionReturn,
                          kTailChainCycles = ThumbCosts::kTailChain;
inline constexpr int kThreadPriority = 256;

inline uint32_t read32(const std::vector<uint8_t> &mem, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, mem.data() + offset, 4);
    return v;
}

struct BlockCost {
    uint32_t size = 0; // 0: not costed yet
    uint32_t instructions = 0;
    uint32_t cycles = 0;
    uint32_t fallthrough = 0;
    bool conditional_end = false;
    bool self_loop = false;
    // Multiples whose base register nothing before them in the block writes, so that the
    // register holds their address when the block starts: checked for alignment then (the
    // emulator does not take the fault).
    static constexpr unsigned kChecks = 4;
    uint8_t checks = 0;
    uint8_t check_register[kChecks] = {};
    uint16_t check_offset[kChecks] = {};
    // Its divides and long multiplies whose operands' cost is settled after it has run.
    BlockTimer::Sites operand_sites;
};

} // namespace sim::arm

namespace sim {

// The constants above are the processor's own vocabulary in all three parts.
using namespace arm;

struct ArmProcessor::Impl {
    Impl(ArmProcessor &owner, Machine &machine) : owner(owner), machine(machine) {}

    ArmProcessor &owner;
    Machine &machine;
    uc_engine *uc = nullptr;
    std::vector<uc_hook> hooks;
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
    std::vector<uint8_t> sram = std::vector<uint8_t>(kSramSize, 0);
    std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize, 0xFF);
    std::vector<uint8_t> stubs = std::vector<uint8_t>(kStubSize, 0);

    // Costs of the blocks seen so far, by address: flash and ROM directly, anything else hashed.
    std::vector<BlockCost> flash_blocks = std::vector<BlockCost>(kFlashSize / 2);
    std::vector<BlockCost> rom_blocks = std::vector<BlockCost>(kRomSize / 2);
    std::unordered_map<uint64_t, BlockCost> other_blocks;
    bool previous_conditional = false;
    uint32_t previous_fallthrough = 0;
    // The last block's divides and long multiplies, charged what their operands add once it has
    // run (settle_operands).
    BlockTimer::Sites unsettled;

    // Time: cycles not yet handed to the scheduler, and the next moment something is due.
    Time pending = 0;
    Time cycle_time = 0;
    Time horizon = 0;
    Time deadline = 0;

    // Why the emulation was stopped from inside. `debug`: for the debugger (Debug::pending
    // says why).
    // `retry`: the block about to run is translated anew first (instruction checks attached).
    enum class Stop { none, horizon, interrupt, halt, fault, debug, retry };
    Stop stop = Stop::none;
    bool masked_pending = false;
    bool sleeping = false;
    bool system_reset_due = false; // AIRCR.SYSRESETREQ was written: reset when the emulation stops
    std::vector<unsigned> active;  // exceptions entered and not yet returned, innermost last

    // A fault noticed inside an access, taken when the emulation stops.
    struct PendingFault {
        PendingFault() = default;
        PendingFault(unsigned vector, std::string kind, uint32_t pc, bool precise, std::optional<uint32_t> resume)
            : vector(vector), kind(std::move(kind)), pc(pc), precise(precise), resume(resume)
        {
        }
        unsigned vector = 0;
        std::string kind;
        uint32_t pc = 0;
        bool precise = false;
        std::optional<uint32_t> resume;  // the stacked return address, when not `pc`
        uint32_t cfsr = 0;               // the fault status bits it sets
        std::optional<uint32_t> address; // the data address, for MMFAR or BFAR
    };
    std::optional<PendingFault> pending_fault;

    // Checks made as one instruction starts, through a code hook bound to its address: the
    // alignment of a multiple's base computed inside its block, a divisor of zero under
    // CCR.DIV_0_TRP (every divide has one), an instruction the library runs that a Cortex-M3
    // does not have, and while CCR.UNALIGN_TRP is set the alignment of every single load and
    // store of a halfword or word.
    struct InstructionCheck {
        enum Kind : uint8_t { aligned_base, divisor, undefined, aligned_access } kind;
        uint8_t reg;
        uc_hook hook;
    };
    std::unordered_map<uint32_t, InstructionCheck> instruction_checks;
    bool retranslate = false; // checks were attached to the block being costed
    std::optional<std::pair<uint64_t, uint32_t>> retranslate_block;
    uint32_t ccr_seen = 0;
    void check_instruction(uint32_t address, InstructionCheck::Kind kind, unsigned reg);
    void on_check(uint32_t address);
    void forget_costs();
    void after_system_write(uint32_t address);
    bool unaligned_switched = false; // CCR.UNALIGN_TRP changed: checks attached or removed
    // Handler mode, or thread mode without CONTROL.nPRIV.
    bool privileged() const { return !active.empty() || (reg(UC_ARM_REG_CONTROL) & 1) == 0; }
    uint32_t protected_write = 0;
    uint32_t unmapped_address = 0;

    // ---- a debugger's state, only while one is attached ----
    struct Watch {
        uint32_t address, length;
        WatchKind kind;
    };
    struct Debug {
        // Looked up at every instruction and every SRAM access: a set, and counts by byte, so
        // that a check costs the same however many breakpoints and watchpoints are set.
        std::unordered_set<uint32_t> breakpoints;
        std::vector<Watch> watches;
        // How many watches catch a read, and a write, of each SRAM byte (sized at the first).
        std::vector<uint32_t> reads_watched, writes_watched;
        void count_watch(const Watch &w, int by)
        {
            if (reads_watched.empty()) {
                reads_watched.assign(kSramSize, 0);
                writes_watched.assign(kSramSize, 0);
            }
            bool reads = w.kind != WatchKind::write, writes = w.kind != WatchKind::read;
            for (uint32_t i = w.address - kSramBase; i < w.address - kSramBase + w.length; ++i) {
                reads_watched[i] += reads ? by : 0;
                writes_watched[i] += writes ? by : 0;
            }
        }
        bool watched(bool write, uint64_t address, int size) const
        {
            const std::vector<uint32_t> &counts = write ? writes_watched : reads_watched;
            if (counts.empty() || address < kSramBase) {
                return false;
            }
            uint64_t end = std::min<uint64_t>(address - kSramBase + static_cast<uint64_t>(size), kSramSize);
            for (uint64_t i = address - kSramBase; i < end; ++i) {
                if (counts[i] != 0) {
                    return true;
                }
            }
            return false;
        }
        uc_hook watch_hook = 0;
        DebugStop stop;                      // why the last run or step ended early
        std::optional<DebugStop> pending;    // why the emulation is being stopped (Stop::debug)
        std::optional<DebugStop> at_handler; // a fault was entered: stop at its handler
        uc_hook code_hook = 0;
        // A stop the block hook asked for, made by the code hook at the block's first
        // instruction (see stop_here).
        bool stop_request = false;
        uint32_t executed = 0; // instructions begun in this emulation
        // Resumed by the debugger at this address: the breakpoint there, if any, is not hit by
        // the first instruction, or the firmware could never leave it.
        std::optional<uint32_t> resumed_at;
        bool is_breakpoint(uint32_t address) const { return breakpoints.count(address) != 0; }
    };
    std::unique_ptr<Debug> debug;

    // What was charged for instructions a stop inside their block kept from running (a
    // debugger's stop, a precise fault or interrupt inside a block): taken off what runs next,
    // so that the count comes out the same.
    struct Refund {
        uint64_t cycles = 0, instructions = 0;
        void take(uint64_t &c, uint64_t &n)
        {
            uint64_t dc = std::min(c, cycles), dn = std::min(n, instructions);
            c -= dc;
            cycles -= dc;
            n -= dn;
            instructions -= dn;
        }
    } refund;
    // Credits the rest of the block being run from `address` on (refund).
    void refund_rest_of_block(uint64_t address);
    // The one instruction of the block being run whose data access covers `address` (worked
    // out from the registers, which the library leaves as before it while inside its access);
    // false when none or several do.
    bool find_access(uint32_t address, bool store, uint32_t &instruction, uint32_t &next, bool &simple);
    // Inside a model's access: a fault taken at its instruction, an exception a store made
    // pending taken after it, where that instruction can be told; else at the next block.
    void precise_fault_in_access(uint32_t address, bool store);
    void interrupt_after_store(uint32_t address);
    std::optional<uint32_t> restore_pc; // where the PC is put once such a stop is made
    uint64_t charged_block = 0;         // the block last charged (on_block), and its size
    uint32_t charged_size = 0;
    bool stepping = false; // an emulation of one instruction (ArmProcessor::step)
    bool step_charged = false;

    // ---- registers ----
    // r0 to r12 in the library's own processor state, for the checked build only (page_locks.h);
    // null: read through the library. Taken once the engine is mapped: an engine opened anew
    // must take it anew.
    const uint32_t *core_registers = nullptr;
    uint32_t reg(int id) const
    {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void set_reg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
    // Register n of an instruction's encoding (r0 to r12, SP, LR, PC): the library's ids for
    // r13 to r15 are not r0's plus n.
    static int core_reg_id(unsigned n)
    {
        return n <= 12   ? UC_ARM_REG_R0 + static_cast<int>(n)
               : n == 13 ? UC_ARM_REG_SP
               : n == 14 ? UC_ARM_REG_LR
                         : UC_ARM_REG_PC;
    }
    uint32_t core_reg(unsigned n) const
    {
        return n <= 12 && core_registers != nullptr ? core_registers[n] : reg(core_reg_id(n));
    }
    // r0 to r12, SP and LR (r[15] is left as it is: the PC is each instruction's own).
    void read_core_registers(uint32_t (&r)[16]) const
    {
        for (int i = 0; i <= 12; ++i) {
            r[i] = reg(UC_ARM_REG_R0 + i);
        }
        r[13] = reg(UC_ARM_REG_SP);
        r[14] = reg(UC_ARM_REG_LR);
    }

    // ---- time ----
    void sync_time()
    {
        if (pending != 0) {
            Time t = pending;
            pending = 0;
            machine.scheduler().advance(t);
        }
        cycle_time = machine.scheduler().cycle_time();
    }
    void update_horizon()
    {
        horizon = deadline;
        if (std::optional<Time> next = machine.scheduler().next_event(); next && *next < horizon) {
            horizon = *next;
        }
    }
    CycleObserver *cycle_observer = nullptr;
    void charge(uint64_t cycles)
    {
        if (cycle_observer != nullptr) [[unlikely]] {
            cycle_observer->cycles(cycles);
        }
        charge_unobserved(cycles);
    }
    // A block's cycles: the one test for an observer, who hears of the block first.
    void charge_block(uint64_t address, uint64_t cycles)
    {
        if (cycle_observer != nullptr) [[unlikely]] {
            cycle_observer->block(static_cast<uint32_t>(address));
            cycle_observer->cycles(cycles);
        }
        charge_unobserved(cycles);
    }
    void charge_unobserved(uint64_t cycles)
    {
        owner.stats_.cycles += cycles;
        pending += cycles * cycle_time;
    }
    Time now() const { return machine.now() + pending; }
    // At the next block, or as the emulation ends: the last block's divides and long multiplies
    // by what their deciding registers now hold.
    void settle_operands()
    {
        for (unsigned i = 0; i < unsettled.count; ++i) {
            charge(operand_cycles(unsettled.kind[i], core_reg(unsettled.deciding[i])));
        }
        unsettled.count = 0;
    }

    // Stops are only ever made at the start of a block, before it runs: the emulator restarts
    // a block from its first instruction when it is stopped inside one (from an access), which
    // would run its earlier instructions twice. Everything else asks for a stop here and the
    // next block makes it.
    Stop deferred = Stop::none;
    static int rank(Stop why)
    {
        switch (why) {
        case Stop::none: return 0;
        case Stop::fault:
        case Stop::halt: return 3;
        case Stop::debug: return 2;
        default: return 1;
        }
    }
    void defer_stop(Stop why)
    {
        if (deferred == Stop::none || rank(why) >= rank(deferred)) {
            deferred = why;
        }
    }
    // While a debugger is attached the emulator runs with a code hook, and then a stop asked
    // for from the block hook would leave the PC stale: the code hook makes it, before the
    // block's first instruction, as the emulator's own instruction count does. Without one,
    // the code hooks of the instruction checks (bound to their own addresses) leave it stale
    // too, at the last of them that ran: the PC is put back to the block's start after the
    // stop (emulate), where the emulation stood.
    void stop_here(Stop why)
    {
        stop = why;
        if (debug) {
            debug->stop_request = true;
        } else {
            block_stop = true;
            uc_emu_stop(uc);
        }
    }
    uint64_t block_now = 0; // the block whose hook runs (on_block), and its size
    uint32_t block_size_now = 0;
    unsigned block_accesses = 0; // the bus accesses the block has made so far (find_access)
    bool block_stop = false;     // the emulation was stopped from the block hook
    // With the masks (PRIMASK, FAULTMASK, BASEPRI), or of the active exceptions alone.
    int execution_priority(bool with_masks = true) const;
    void set_xpsr(uint32_t value);
    // Selects the stack of thread mode (CONTROL.SPSEL), whatever CONTROL.nPRIV says.
    void set_thread_spsel(bool process_stack);

    // Is an interrupt due that the core would take now?
    void check_interrupts();

    void after_access()
    {
        update_horizon();
        check_interrupts();
    }

    // ---- blocks ----
    BlockCost &cost_slot(uint64_t address, uint32_t size)
    {
        if (address < kFlashSize) {
            return flash_blocks[address / 2];
        }
        if (address >= kRomBase && address - kRomBase < kRomSize) {
            return rom_blocks[(address - kRomBase) / 2];
        }
        return other_blocks[address << 16 | size];
    }

    // A word of code memory (flash, ROM, SRAM): a literal the code loads.
    bool read_memory_word(uint64_t address, uint32_t &word) const
    {
        uint16_t low = 0, high = 0;
        if (!fetch16(address, low) || !fetch16(address + 2, high)) {
            return false;
        }
        word = static_cast<uint32_t>(high) << 16 | low;
        return true;
    }
    bool fetch16(uint64_t address, uint16_t &hw) const
    {
        if (address + 2 <= kFlashSize) {
            std::memcpy(&hw, flash.data() + address, 2);
        } else if (address >= kRomBase && address + 2 - kRomBase <= kRomSize) {
            std::memcpy(&hw, rom.data() + (address - kRomBase), 2);
        } else if (address >= kSramBase && address + 2 - kSramBase <= kSramSize) {
            std::memcpy(&hw, sram.data() + (address - kSramBase), 2);
        } else {
            return false;
        }
        return true;
    }

    BlockCost cost_block(uint64_t address, uint32_t size);

    // Before each block runs: the stops asked for, the interrupts due, then its cost.
    void on_block(uint64_t address, uint32_t size);
    // on_block's rare cases, out of its common path: false when the block hook is done.
    [[gnu::noinline]] bool block_stops(uint64_t address, uint32_t size);
    [[gnu::noinline]] bool at_horizon();
    // A block run the first time, one that ends the run, or one whose multiples are checked as
    // it starts: the block's costs, or null when it is not to run now.
    [[gnu::noinline]] BlockCost *first_of_block(BlockCost &slot, uint64_t address, uint32_t size);

    // Before each instruction, while a debugger is attached: the stops asked for, a step's
    // end, a watched access just made, a breakpoint.
    void on_code(uint64_t address);

    // A debugger's stop before the instruction at `address`, inside the block that was
    // charged whole: what it kept from running is credited to the block that runs it.
    void stop_inside(uint64_t address);

    // A step's block: only its first instruction runs (the emulator's count ends it), and only
    // that is charged, once: a branch's target block is announced before the count stops it.
    void on_step_block(uint64_t address);

    // A block about to run, while a debugger is attached: true when it stops there (a fault's
    // handler reached).
    bool debug_block(uint64_t, uint32_t);

    // A load or store of a watched range (the emulator's memory hook, before the access).
    void on_watched_access(bool write, uint64_t address, int size);

    // Drops the emulator's translated blocks: those of the places code runs from, one at a
    // time (a range over all 4 GiB takes the emulator seconds).
    void forget_translations();
    void drop_alignment_checks();
    // The core's reset (registers, exception state) and the system reset around it.
    void reset_core();
    void system_reset();
    bool emulate(bool step);
    bool on_its_thread();
    bool take_interrupt(bool &taken);

    // ---- accesses ----
    uint32_t bus_read(uint32_t address, unsigned size);

    void bus_write(uint32_t address, uint32_t value, unsigned size);

    uint32_t alias_read(uint32_t offset, unsigned size);

    void alias_write(uint32_t offset, uint32_t value, unsigned size);

    // A model's bus error: a data access the Cortex-M3 faults on precisely (PRECISERR, BFAR).
    void fault_in_access(unsigned vector, std::string kind, uint32_t address)
    {
        if (!pending_fault) {
            pending_fault = PendingFault{vector, std::move(kind), 0, false, std::nullopt};
            pending_fault->cfsr = 1u << 9;
            pending_fault->address = address;
        }
        defer_stop(Stop::fault);
    }

    // ---- exceptions ----
    bool push_frame(uint32_t return_address, uint32_t &sp_out);

    // Enters `vector`; false when the core could not (a stacking fault, a bad vector): a lockup.
    // `tail_chained`: entered on the frame of the exception just returned from, with its
    // EXC_RETURN.
    bool enter(unsigned vector, uint32_t return_address, std::string &why,
               std::optional<uint32_t> tail_chained = std::nullopt);

    // An exception return: the branch to EXC_RETURN surfaced at `pc`.
    void exception_return(uint32_t pc);

    // A fault taken at once, the processor's state being that of the faulting instruction.
    void raise_now(unsigned vector, std::string kind, uint32_t pc, uint32_t cfsr = 0,
                   std::optional<uint32_t> address = std::nullopt);

    void take_fault(PendingFault fault);

    void lockup(const std::string &why);
    // Halts at once, from inside the emulation (before any block can run).
    void halt_now(const std::string &why);

    // The firmware's halts are a branch to itself with the reason's text in r0 (CoreHalt); any
    // other endless loop is named by where it is.
    void halt_in_loop(uint32_t pc);

    // Sleeps after WFI until an enabled interrupt is pending (even one the mask holds off) or
    // the run's end; false when nothing could ever wake it.
    bool sleep();
};

namespace arm {

// The processor behind the library's callbacks' user pointer.
inline ArmProcessor::Impl &impl_of(void *user) { return *static_cast<ArmProcessor::Impl *>(user); }

// A library call the processor cannot do without.
inline void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("Arm processor: ") + what + ": " + uc_strerror(err));
    }
}

// The library's interrupt hook: SVC, BKPT, exception returns and the core's own exceptions.
void hook_interrupt(uc_engine *, uint32_t number, void *user);

} // namespace arm
} // namespace sim

#include "sim/arm/arm_processor.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "sim/arm/cycle_model.h"
#include "sim/arm/page_locks.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

constexpr uint32_t kFlashBase = ArmImage::kFlashBase, kFlashSize = ArmImage::kFlashSize;
constexpr uint32_t kSramBase = ArmImage::kSramBase, kSramSize = ArmImage::kSramSize;
constexpr uint32_t kRomBase = ArmImage::kRomBase, kRomSize = ArmImage::kRomSize;
constexpr uint32_t kSramAlias = 0x22000000, kSramAliasSize = kSramSize * 32;
constexpr uint32_t kPeripherals = 0x40000000, kPeripheralsSize = 0x04000000; // with their alias
constexpr uint32_t kExternal = 0x60000000, kExternalSize = 0x80000000;
constexpr uint32_t kScs = 0xE000E000, kScsSize = 0x1000;

// Our own code page, where the board has nothing (the firmware never goes there): exception entry and return pass
// through it so that the exclusive monitor is cleared by the core itself.
constexpr uint32_t kStubBase = 0x1FFFF000, kStubSize = 0x1000; // in the code region: executable
constexpr uint32_t kEntryStub = kStubBase;      // clrex; bx r12 (r12: the handler)
constexpr uint32_t kReturnStub = kStubBase + 8; // clrex; pop {r12, pc}
constexpr uint32_t kNeverReached = kStubBase + 0x100;
constexpr uint16_t kStubCode[] = {0xF3BF, 0x8F2F, 0x4760, 0xBF00, 0xF3BF, 0x8F2F, 0xE8BD, 0x9000};

constexpr uint32_t kStackPaint = 0xC5C5C5C5;
constexpr unsigned kEntryCycles = ThumbCosts::kExceptionEntry, kReturnCycles = ThumbCosts::kExceptionReturn;
constexpr int kThreadPriority = 256;

uint32_t read32(const std::vector<uint8_t> &mem, uint32_t offset)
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

} // namespace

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
    enum class Stop { none, horizon, interrupt, halt, fault, debug };
    Stop stop = Stop::none;
    bool masked_pending = false;
    bool sleeping = false;
    std::vector<unsigned> active; // exceptions entered and not yet returned, innermost last

    // A fault noticed inside an access, taken when the emulation stops.
    struct PendingFault {
        unsigned vector = 0;
        std::string kind;
        uint32_t pc = 0;
        bool precise = false;
        std::optional<uint32_t> resume; // the stacked return address, when not `pc`
    };
    std::optional<PendingFault> pending_fault;
    uint32_t protected_write = 0;
    uint32_t unmapped_address = 0;

    // ---- a debugger's state, only while one is attached ----
    struct Watch {
        uint32_t address, length;
        WatchKind kind;
    };
    struct Debug {
        std::vector<uint32_t> breakpoints;
        std::vector<Watch> watches;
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
        // The block being run, and what was charged for instructions a stop inside it kept
        // from running: taken off what runs next, so that the count comes out the same.
        uint64_t block_address = 0;
        uint32_t block_size = 0;
        uint64_t refund_cycles = 0, refund_instructions = 0;
        void refund(uint64_t &cycles, uint64_t &instructions)
        {
            uint64_t c = std::min(cycles, refund_cycles), n = std::min(instructions, refund_instructions);
            cycles -= c;
            refund_cycles -= c;
            instructions -= n;
            refund_instructions -= n;
        }
        bool is_breakpoint(uint32_t address) const
        {
            return std::find(breakpoints.begin(), breakpoints.end(), address) != breakpoints.end();
        }
    };
    std::unique_ptr<Debug> debug;
    bool stepping = false; // an emulation of one instruction (ArmProcessor::step)
    bool step_charged = false;

    // ---- registers ----
    uint32_t reg(int id) const
    {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void set_reg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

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
    void charge(uint64_t cycles)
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
            unsigned r = unsettled.deciding[i];
            int id = r <= 12 ? UC_ARM_REG_R0 + static_cast<int>(r) : r == 13 ? UC_ARM_REG_SP : r == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
            charge(operand_cycles(unsettled.kind[i], reg(id)));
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
    // block's first instruction, as the emulator's own instruction count does.
    void stop_here(Stop why)
    {
        stop = why;
        if (debug) {
            debug->stop_request = true;
        } else {
            uc_emu_stop(uc);
        }
    }
    int execution_priority() const
    {
        int priority = kThreadPriority;
        for (unsigned vector : active) {
            priority = std::min(priority, machine.core().priority_of(vector));
        }
        return priority;
    }

    // Is an interrupt due that the core would take now?
    void check_interrupts()
    {
        int vector = machine.core().pending_vector_above(execution_priority());
        if (vector < 0) {
            masked_pending = false;
            return;
        }
        if (reg(UC_ARM_REG_PRIMASK) & 1) {
            masked_pending = true; // looked at again at every block until the mask clears
            return;
        }
        masked_pending = false;
        defer_stop(Stop::interrupt);
    }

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

    BlockCost cost_block(uint64_t address, uint32_t size)
    {
        BlockCost cost;
        cost.size = size;
        cost.fallthrough = static_cast<uint32_t>(address + size);
        unsigned it_left = 0;
        uint16_t written = 0;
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
            if (insn.aligned_base >= 0 && !(written & (1u << insn.aligned_base)) && cost.checks < BlockCost::kChecks) {
                cost.check_register[cost.checks] = static_cast<uint8_t>(insn.aligned_base);
                cost.check_offset[cost.checks] = static_cast<uint16_t>(pc - address);
                ++cost.checks;
            }
            written |= insn.writes;
            pc += insn.size;
            if (pc >= address + size) {
                cost.conditional_end = insn.conditional_branch;
                cost.self_loop = insn.self_branch && cost.instructions == 1;
            }
        }
        cost.operand_sites = timer.sites();
        return cost;
    }

    // Before each block runs: the stops asked for, the interrupts due, then its cost.
    void on_block(uint64_t address, uint32_t size)
    {
        if (unsettled.count != 0) {
            settle_operands();
        }
        if (stepping) {
            on_step_block(address);
            return;
        }
        if (deferred != Stop::none) {
            Stop why = deferred;
            deferred = Stop::none;
            stop_here(why);
            return;
        }
        if (address >= kStubBase && address < kStubBase + kStubSize) {
            return; // our own entry and return code: charged as entry and return
        }
        if (debug && debug_block(address, size)) {
            return;
        }
        if (masked_pending && !(reg(UC_ARM_REG_PRIMASK) & 1)) {
            // The mask has just been cleared (cpsie): what it held off is taken now.
            masked_pending = false;
            if (machine.core().pending_vector_above(execution_priority()) >= 0) {
                stop_here(Stop::interrupt);
                return;
            }
        }
        if (now() >= horizon) {
            sync_time();
            update_horizon();
            if (machine.now() >= deadline) {
                stop_here(Stop::horizon);
                return;
            }
            check_interrupts();
            if (deferred != Stop::none) {
                deferred = Stop::none;
                stop_here(Stop::interrupt);
                return;
            }
        }
        BlockCost &slot = cost_slot(address, size);
        if (slot.size != size) {
            slot = cost_block(address, size);
        }
        if (slot.self_loop) {
            stop_here(Stop::halt);
            return;
        }
        for (unsigned i = 0; i < slot.checks; ++i) {
            uint32_t base = reg(UC_ARM_REG_R0 + slot.check_register[i]);
            if (base & 3) {
                // Nothing of the block has run: the fault is taken with the state at its start,
                // and names the instruction.
                pending_fault = PendingFault{6, format("usage fault: unaligned load or store multiple at 0x%08X", base),
                                             static_cast<uint32_t>(address) + slot.check_offset[i], true,
                                             static_cast<uint32_t>(address)};
                stop_here(Stop::fault);
                return;
            }
        }
        uint64_t cycles = slot.cycles;
        if (previous_conditional && address != previous_fallthrough) {
            cycles += ThumbCosts::kBranchTaken;
        }
        previous_conditional = slot.conditional_end;
        previous_fallthrough = slot.fallthrough;
        uint64_t instructions = slot.instructions;
        if (debug) {
            Debug &d = *debug;
            d.block_address = address;
            d.block_size = size;
            d.refund(cycles, instructions);
        }
        owner.stats_.instructions += instructions;
        charge(cycles);
        unsettled = slot.operand_sites;
    }

    // Before each instruction, while a debugger is attached: the stops asked for, a step's
    // end, a watched access just made, a breakpoint.
    void on_code(uint64_t address)
    {
        Debug &d = *debug;
        if (d.stop_request) {
            d.stop_request = false;
            uc_emu_stop(uc);
            return;
        }
        bool ours = address >= kStubBase && address < kStubBase + kStubSize;
        if (stepping) {
            if (d.executed++ != 0) {
                uc_emu_stop(uc);
            }
            return;
        }
        if (deferred == Stop::debug && !ours) {
            deferred = Stop::none;
            stop_inside(address);
            return;
        }
        if (d.resumed_at) {
            bool leaving = *d.resumed_at == address;
            d.resumed_at.reset();
            if (leaving) {
                ++d.executed;
                return;
            }
        }
        if (!d.breakpoints.empty() && d.is_breakpoint(static_cast<uint32_t>(address))) {
            d.pending = DebugStop{DebugStop::Why::breakpoint};
            stop_inside(address);
            return;
        }
        ++d.executed;
    }

    // A debugger's stop before the instruction at `address`, inside the block that was
    // charged whole: what it kept from running is credited to the block that runs it.
    void stop_inside(uint64_t address)
    {
        Debug &d = *debug;
        stop = Stop::debug;
        if (address > d.block_address && address < d.block_address + d.block_size) {
            BlockCost rest = cost_block(address, static_cast<uint32_t>(d.block_address + d.block_size - address));
            d.refund_cycles += rest.cycles;
            d.refund_instructions += rest.instructions;
            previous_conditional = false;
            unsettled.count = 0; // the rest runs (and settles) as a block of its own
        }
        uc_emu_stop(uc);
    }

    // A step's block: only its first instruction runs (the emulator's count ends it), and only
    // that is charged, once: a branch's target block is announced before the count stops it.
    void on_step_block(uint64_t address)
    {
        if ((address >= kStubBase && address < kStubBase + kStubSize) || step_charged) {
            return;
        }
        step_charged = true;
        uint16_t hw1 = 0, hw2 = 0;
        fetch16(address, hw1);
        fetch16(address + 2, hw2);
        ThumbInstruction insn = decode_thumb(hw1, hw2, (reg(UC_ARM_REG_XPSR) & 0x0600FC00) != 0);
        uint64_t cycles = insn.cycles;
        if (previous_conditional && address != previous_fallthrough) {
            cycles += ThumbCosts::kBranchTaken;
        }
        previous_conditional = insn.conditional_branch;
        previous_fallthrough = static_cast<uint32_t>(address + insn.size);
        uint64_t instructions = 1;
        debug->refund(cycles, instructions);
        owner.stats_.instructions += instructions;
        charge(cycles);
    }

    // A block about to run, while a debugger is attached: true when it stops there (a fault's
    // handler reached).
    bool debug_block(uint64_t, uint32_t)
    {
        Debug &d = *debug;
        if (d.at_handler) {
            d.pending = d.at_handler;
            d.at_handler.reset();
            stop_here(Stop::debug);
            return true;
        }
        return false;
    }

    // A load or store of a watched range (the emulator's memory hook, before the access).
    void on_watched_access(bool write, uint64_t address, int size)
    {
        for (const Watch &w : debug->watches) {
            bool kind = w.kind == WatchKind::access || (w.kind == WatchKind::write) == write;
            if (kind && address < uint64_t(w.address) + w.length && address + uint64_t(size) > w.address) {
                if (!debug->pending) {
                    DebugStop hit{DebugStop::Why::watchpoint};
                    hit.address = std::max(static_cast<uint32_t>(address), w.address);
                    hit.watch = w.kind;
                    debug->pending = hit;
                }
                defer_stop(Stop::debug);
            }
        }
    }

    // Drops the emulator's translated blocks: those of the places code runs from, one at a
    // time (a range over all 4 GiB takes the emulator seconds).
    void forget_translations()
    {
        uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
        uc_ctl_remove_cache(uc, kRomBase, kRomBase + kRomSize);
        uc_ctl_remove_cache(uc, kSramBase, kSramBase + kSramSize);
        uc_ctl_remove_cache(uc, kStubBase, kStubBase + kStubSize);
    }
    bool emulate(bool step);
    bool take_interrupt(bool &taken);

    // ---- accesses ----
    uint32_t bus_read(uint32_t address, unsigned size)
    {
        sync_time();
        ++owner.stats_.accesses;
        BusAccess a = machine.access(address, 0, size, false);
        charge(a.cycles);
        if (!a.ok()) {
            fault_in_access(5, "bus fault: " + a.fault);
        }
        after_access();
        return a.value;
    }

    void bus_write(uint32_t address, uint32_t value, unsigned size)
    {
        sync_time();
        ++owner.stats_.accesses;
        BusAccess a = machine.access(address, value, size, true);
        charge(a.cycles);
        if (!a.ok()) {
            fault_in_access(5, "bus fault: " + a.fault);
        }
        after_access();
    }

    uint32_t alias_read(uint32_t offset, unsigned size)
    {
        ++owner.stats_.memory_polls;
        if (size != 4) {
            machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit",
                                        size, kSramAlias + offset));
        }
        uint32_t byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
        return (read32(sram, byte & ~3u) >> bit) & 1;
    }

    void alias_write(uint32_t offset, uint32_t value, unsigned size)
    {
        ++owner.stats_.memory_polls;
        if (size != 4) {
            machine.errors().add(format("sram alias: %u-byte access of bit-band word 0x%08X; alias words are 32-bit",
                                        size, kSramAlias + offset));
        }
        uint32_t byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
        uint32_t word = read32(sram, byte & ~3u);
        word = (value & 1) ? word | (1u << bit) : word & ~(1u << bit);
        std::memcpy(sram.data() + (byte & ~3u), &word, 4);
    }

    void fault_in_access(unsigned vector, std::string kind)
    {
        if (!pending_fault) {
            pending_fault = PendingFault{vector, std::move(kind), 0, false, std::nullopt};
        }
        defer_stop(Stop::fault);
    }

    // ---- exceptions ----
    bool push_frame(uint32_t return_address, uint32_t &sp_out)
    {
        uint32_t sp = reg(UC_ARM_REG_SP);
        uint32_t align = (sp >> 2) & 1;
        uint32_t frame_sp = (sp - 0x20) & ~4u;
        uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & ~(1u << 9)) | (align << 9);
        uint32_t frame[8] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
                             reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_address & ~1u, xpsr};
        if (uc_mem_write(uc, frame_sp, frame, sizeof frame) != UC_ERR_OK ||
            frame_sp < kSramBase || frame_sp + 32 > kSramBase + kSramSize) {
            return false;
        }
        sp_out = frame_sp;
        return true;
    }

    // Enters `vector`; false when the core could not (a stacking fault, a bad vector): a lockup.
    bool enter(unsigned vector, uint32_t return_address, std::string &why)
    {
        uint32_t table = machine.core().vtor();
        uint32_t handler = 0;
        if (uc_mem_read(uc, table + 4 * vector, &handler, 4) != UC_ERR_OK) {
            why = format("the vector table entry of exception %u at 0x%08X cannot be read", vector, table + 4 * vector);
            return false;
        }
        if ((handler & 1) == 0) {
            why = format("exception %u's vector table entry 0x%08X is not a Thumb address", vector, handler);
            return false;
        }
        uint32_t sp = 0;
        if (!push_frame(return_address, sp)) {
            why = format("stacking for exception %u failed: SP 0x%08X is outside SRAM", vector, reg(UC_ARM_REG_SP));
            return false;
        }
        set_reg(UC_ARM_REG_SP, sp);
        set_reg(UC_ARM_REG_LR, active.empty() ? 0xFFFFFFF9 : 0xFFFFFFF1);
        set_reg(UC_ARM_REG_XPSR, 0x01000000 | vector);
        set_reg(UC_ARM_REG_R12, handler);
        set_reg(UC_ARM_REG_PC, kEntryStub | 1);
        machine.core().enter(vector);
        active.push_back(vector);
        ++owner.stats_.exceptions;
        if (vector < NUM_VECTORS) {
            ++owner.stats_.by_vector[vector];
        }
        charge(kEntryCycles);
        previous_conditional = false;
        return true;
    }

    // An exception return: the branch to EXC_RETURN surfaced at `pc`.
    void exception_return(uint32_t pc)
    {
        uint32_t exc_return = pc | 1;
        if (active.empty() || (exc_return != 0xFFFFFFF1 && exc_return != 0xFFFFFFF9 && exc_return != 0xFFFFFFFD)) {
            raise_now(6, format("usage fault: exception return to 0x%08X (invalid EXC_RETURN)", exc_return),
                      reg(UC_ARM_REG_LR));
            return;
        }
        if (exc_return == 0xFFFFFFFD) {
            raise_now(6, "usage fault: exception return to the process stack, which this system never uses", pc);
            return;
        }
        unsigned vector = active.back();
        active.pop_back();
        machine.core().leave(vector);
        uint32_t sp = reg(UC_ARM_REG_SP);
        uint32_t frame[8];
        if (uc_mem_read(uc, sp, frame, sizeof frame) != UC_ERR_OK) {
            lockup(format("unstacking from 0x%08X failed", sp));
            return;
        }
        sp += 0x20 + ((frame[7] >> 9) & 1) * 4;
        set_reg(UC_ARM_REG_R0, frame[0]);
        set_reg(UC_ARM_REG_R1, frame[1]);
        set_reg(UC_ARM_REG_R2, frame[2]);
        set_reg(UC_ARM_REG_R3, frame[3]);
        set_reg(UC_ARM_REG_LR, frame[5]);
        set_reg(UC_ARM_REG_XPSR, frame[7] & ~(1u << 9));
        bool in_it = (frame[7] & 0x0600FC00) != 0;
        if (in_it) {
            // Returning into an IT block: straight back, the monitor already cleared on entry.
            set_reg(UC_ARM_REG_R12, frame[4]);
            set_reg(UC_ARM_REG_SP, sp);
            set_reg(UC_ARM_REG_PC, frame[6] | 1);
        } else {
            uint32_t tail[2] = {frame[4], frame[6] | 1};
            sp -= 8;
            uc_mem_write(uc, sp, tail, sizeof tail);
            set_reg(UC_ARM_REG_SP, sp);
            set_reg(UC_ARM_REG_PC, kReturnStub | 1);
        }
        charge(kReturnCycles);
        previous_conditional = false;
        check_interrupts();
    }

    // A fault taken at once, the processor's state being that of the faulting instruction.
    void raise_now(unsigned vector, std::string kind, uint32_t pc)
    {
        take_fault(PendingFault{vector, std::move(kind), pc, true, std::nullopt});
    }

    void take_fault(PendingFault fault)
    {
        uint32_t lr = reg(UC_ARM_REG_LR);
        if (!owner.fault_) {
            owner.fault_ = Fault{fault.kind, fault.pc, lr};
        }
        unsigned vector = fault.vector;
        // A configurable fault that is disabled, masked by PRIMASK or of no higher priority than
        // what runs is escalated to the hard fault; a hard fault that cannot be taken either is a
        // lockup.
        if (vector >= 4 && vector <= 6 &&
            (!machine.core().fault_enabled(vector) || (reg(UC_ARM_REG_PRIMASK) & 1) ||
             machine.core().priority_of(vector) >= execution_priority())) {
            vector = 3;
        }
        if (machine.core().priority_of(vector) >= execution_priority()) {
            lockup(fault.kind + format(" at pc 0x%08X, while exception %u was active", fault.pc,
                                       active.empty() ? 0 : active.back()));
            return;
        }
        std::string why;
        if (!enter(vector, fault.resume.value_or(fault.pc), why)) {
            lockup(fault.kind + "; then " + why);
            return;
        }
        if (debug) {
            DebugStop stop{DebugStop::Why::fault};
            stop.vector = vector;
            stop.taken = fault.vector;
            stop.fault = fault.kind;
            debug->at_handler = stop;
            debug->pending.reset();
        }
    }

    void lockup(const std::string &why)
    {
        owner.set_halted("lockup: " + why);
        defer_stop(Stop::halt);
    }

    // The firmware's halts are a branch to itself with the reason's text in r0 (CoreHalt); any
    // other endless loop is named by where it is.
    void halt_in_loop(uint32_t pc)
    {
        std::string reason;
        uint32_t text = reg(UC_ARM_REG_R0);
        for (uint32_t a = text; a < text + 200; ++a) {
            uint8_t c = 0;
            bool in_image = (a < kFlashSize) || (a >= kRomBase && a - kRomBase < kRomSize);
            if (!in_image || uc_mem_read(uc, a, &c, 1) != UC_ERR_OK || (c != 0 && (c < 0x20 || c > 0x7E))) {
                reason.clear();
                break;
            }
            if (c == 0) {
                break;
            }
            reason += static_cast<char>(c);
        }
        if (reason.empty()) {
            std::string where = owner.image_.firmware.function_at(pc);
            if (where.empty()) {
                where = owner.image_.rom.function_at(pc);
            }
            reason = format("endless loop at 0x%08X", pc);
            if (!where.empty()) {
                reason += " in " + where;
            }
        }
        if (owner.fault_) {
            reason = owner.fault_->kind + format(" (pc 0x%08X, lr 0x%08X); ", owner.fault_->pc, owner.fault_->lr) + reason;
        }
        owner.set_halted(reason);
    }

    // Sleeps after WFI until an enabled interrupt is pending (even one the mask holds off) or
    // the run's end; false when nothing could ever wake it.
    bool sleep()
    {
        for (;;) {
            if (machine.core().pending_vector_above(kThreadPriority + 1) >= 0) {
                sleeping = false;
                return true;
            }
            std::optional<Time> next = machine.scheduler().next_event();
            if (!next) {
                owner.set_halted((reg(UC_ARM_REG_PRIMASK) & 1)
                                     ? "deadlock: wait for interrupt with interrupts masked and nothing scheduled"
                                     : "deadlock: wait for interrupt with nothing scheduled that could wake it");
                return false;
            }
            if (*next >= deadline) {
                machine.scheduler().advance_to(deadline);
                return true;
            }
            machine.scheduler().advance_to(*next);
        }
    }
};

// ---- Unicorn's callbacks ----
namespace {

ArmProcessor::Impl &impl_of(void *user) { return *static_cast<ArmProcessor::Impl *>(user); }

void hook_block(uc_engine *, uint64_t address, uint32_t size, void *user) { impl_of(user).on_block(address, size); }

void hook_interrupt(uc_engine *, uint32_t number, void *user)
{
    ArmProcessor::Impl &p = impl_of(user);
    uint32_t pc = p.reg(UC_ARM_REG_PC);
    if (number == 8 && pc >= 0xFFFFFF00) {
        p.exception_return(pc);
        return;
    }
    if (number == 2) {
        // SVC: the return address is the next instruction.
        p.pending_fault = ArmProcessor::Impl::PendingFault{11, "supervisor call", pc, true, std::nullopt};
    } else if (number == 7) {
        p.pending_fault = ArmProcessor::Impl::PendingFault{12, "breakpoint instruction", pc, true, std::nullopt};
    } else {
        p.pending_fault = ArmProcessor::Impl::PendingFault{6, format("usage fault: exception %u", number), pc, true, std::nullopt};
    }
    p.defer_stop(ArmProcessor::Impl::Stop::fault);
}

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
    return impl_of(user).bus_read(static_cast<uint32_t>(offset) + kScs, size);
}
void mmio_scs_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
    impl_of(user).bus_write(static_cast<uint32_t>(offset) + kScs, static_cast<uint32_t>(value), size);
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

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("Arm processor: ") + what + ": " + uc_strerror(err));
    }
}

} // namespace

ArmProcessor::ArmProcessor(Machine &machine, const ArmImage &image)
    : impl_(std::make_unique<Impl>(*this, machine)), image_(image)
{
    Impl &p = *impl_;
    // Decided before the first store: the library's page locks or ours (page_locks.h). The call
    // also links them into every program that has this processor.
    (void)emulator_page_locks_free();
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &p.uc), "uc_open");
    // The emulator's M-class core is a later one than ours whatever is asked: only the
    // Cortex-M3's instructions are relied on.
    uc_ctl_set_cpu_model(p.uc, UC_CPU_ARM_CORTEX_M3);
    check(uc_mem_map_ptr(p.uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, p.flash.data()), "flash");
    check(uc_mem_map_ptr(p.uc, kSramBase, kSramSize, UC_PROT_ALL, p.sram.data()), "SRAM");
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
    check(uc_hook_add(p.uc, &hook, UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void *>(hook_protected),
                      &p, 1, 0),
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
    for (BlockCost &b : p.flash_blocks) {
        b = {};
    }
    for (BlockCost &b : p.rom_blocks) {
        b = {};
    }
    p.other_blocks.clear();
    // The stack is painted so that its deepest use can be read off afterwards.
    if (const ArmElf::Section *stack = image_.firmware.section(".stack")) {
        stack_size_ = stack->size;
        for (uint32_t a = stack->address; a + 4 <= stack->address + stack->size; a += 4) {
            std::memcpy(p.sram.data() + (a - kSramBase), &kStackPaint, 4);
        }
    }
    // Registers as the core leaves reset: thread mode, main stack, PRIMASK clear.
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        p.set_reg(r, 0);
    }
    p.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    p.set_reg(UC_ARM_REG_PRIMASK, 0);
    p.set_reg(UC_ARM_REG_XPSR, 0x01000000);
    p.set_reg(UC_ARM_REG_SP, read32(p.flash, 0));
    p.set_reg(UC_ARM_REG_PC, read32(p.flash, 4) | 1);
    p.active.clear();
    p.sleeping = false;
    p.masked_pending = false;
    p.pending_fault.reset();
    p.previous_conditional = false;
    p.unsettled = {};
    p.pending = 0;
    p.cycle_time = p.machine.scheduler().cycle_time();
    if (p.debug) {
        p.debug->pending.reset();
        p.debug->at_handler.reset();
        p.debug->refund_cycles = p.debug->refund_instructions = 0;
    }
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
    uc_err err = uc_emu_start(uc, start | 1, kNeverReached, 0, 0);
    stepping = false;
    settle_operands();
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (stop == Stop::none && deferred != Stop::none) {
        stop = deferred; // asked for after the last block, as the emulation ended (WFI, a count)
        deferred = Stop::none;
    }
    if (owner.halted()) {
        return false;
    }
    if (err == UC_ERR_INSN_INVALID) {
        raise_now(6, "usage fault: undefined instruction", pc);
        return true;
    }
    if (err == UC_ERR_WRITE_PROT) {
        raise_now(5, format("bus fault: write to flash at 0x%08X", protected_write), pc);
        return true;
    }
    if (err == UC_ERR_FETCH_PROT || err == UC_ERR_FETCH_UNMAPPED) {
        raise_now(4, format("memory management fault: instruction fetch from 0x%08X, where there is no code",
                            unmapped_address ? unmapped_address : pc),
                  pc);
        return true;
    }
    if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
        raise_now(5, format("bus fault: %s at 0x%08X: nothing is there", err == UC_ERR_READ_UNMAPPED ? "read" : "write",
                            unmapped_address),
                  pc);
        return true;
    }
    if (err == UC_ERR_READ_UNALIGNED || err == UC_ERR_WRITE_UNALIGNED) {
        raise_now(6, "usage fault: unaligned access", pc);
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
        if (fault.vector == 11) {
            std::string why;
            if (!enter(11, pc, why)) {
                lockup(why);
            }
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
        if (counting ? (pc == start + 2 && fetch16(start, hw) && hw == 0xBF30) : (fetch16(pc - 2, hw) && hw == 0xBF30)) {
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
    case Stop::interrupt: return true;
    }
    return true;
}

// Takes the interrupt due, if the core would now; false when it could not (a lockup).
bool ArmProcessor::Impl::take_interrupt(bool &taken)
{
    taken = false;
    int vector = machine.core().pending_vector_above(execution_priority());
    if (vector < 0 || (reg(UC_ARM_REG_PRIMASK) & 1)) {
        return true;
    }
    std::string why;
    if (!enter(static_cast<unsigned>(vector), reg(UC_ARM_REG_PC), why)) {
        lockup(why);
        return false;
    }
    taken = true;
    return true;
}

void ArmProcessor::run_until(Time end)
{
    Impl &p = *impl_;
    auto host_start = std::chrono::steady_clock::now();
    p.deadline = end;
    stopped_ = false;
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

namespace {

bool in_our_code(uint32_t pc) { return (pc >= kStubBase && pc < kStubBase + kStubSize) || pc >= 0xFFFFFF00; }

} // namespace

void ArmProcessor::step()
{
    Impl &p = *impl_;
    attach_debugger();
    Impl::Debug &d = *p.debug;
    auto host_start = std::chrono::steady_clock::now();
    stopped_ = false;
    d.stop = {};
    // A sleeping core is let wait this long for the interrupt that wakes it.
    p.deadline = p.now() + kSecond;
    p.sync_time();
    if (!halted() && p.sleeping) {
        p.sleep();
    }
    if (!halted() && !p.sleeping) {
        bool taken = false;
        if (p.take_interrupt(taken) && !taken) {
            p.emulate(true);
        }
    }
    // Through our own entry and return code to the instruction that follows.
    for (unsigned guard = 0; guard < 8 && !halted() && !stopped_ && in_our_code(p.reg(UC_ARM_REG_PC)); ++guard) {
        p.emulate(true);
    }
    if (!stopped_) {
        if (d.at_handler) {
            d.stop = *d.at_handler;
            d.at_handler.reset();
        } else {
            d.stop = DebugStop{halted() ? DebugStop::Why::halt : DebugStop::Why::step};
        }
    }
    stopped_ = true;
    p.sync_time();
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
}

// ---- the debugger's side ----

namespace {

void hook_code(uc_engine *, uint64_t address, uint32_t, void *user) { impl_of(user).on_code(address); }

void hook_watch(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user)
{
    impl_of(user).on_watched_access(type == UC_MEM_WRITE, address, size);
}

constexpr std::pair<const char *, int> kDebugRegisterIds[ArmProcessor::kDebugRegisters] = {
    {"r0", UC_ARM_REG_R0},           {"r1", UC_ARM_REG_R1},     {"r2", UC_ARM_REG_R2},     {"r3", UC_ARM_REG_R3},
    {"r4", UC_ARM_REG_R4},           {"r5", UC_ARM_REG_R5},     {"r6", UC_ARM_REG_R6},     {"r7", UC_ARM_REG_R7},
    {"r8", UC_ARM_REG_R8},           {"r9", UC_ARM_REG_R9},     {"r10", UC_ARM_REG_R10},   {"r11", UC_ARM_REG_R11},
    {"r12", UC_ARM_REG_R12},         {"sp", UC_ARM_REG_SP},     {"lr", UC_ARM_REG_LR},     {"pc", UC_ARM_REG_PC},
    {"xpsr", UC_ARM_REG_XPSR},       {"msp", UC_ARM_REG_MSP},   {"psp", UC_ARM_REG_PSP},   {"primask", UC_ARM_REG_PRIMASK},
    {"basepri", UC_ARM_REG_BASEPRI}, {"faultmask", UC_ARM_REG_FAULTMASK}, {"control", UC_ARM_REG_CONTROL}};

} // namespace

void ArmProcessor::attach_debugger()
{
    Impl &p = *impl_;
    if (p.debug) {
        return;
    }
    p.debug = std::make_unique<Impl::Debug>();
    // From now on for good: removing a code hook again leaves the emulator unable to stop
    // from the block hook now and then (Unicorn 2.0.1, seen with its own instruction count).
    check(uc_hook_add(p.uc, &p.debug->code_hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_code), &p, 1, 0),
          "debugger's code hook");
    // The watchpoints' hook likewise, over all of SRAM: added and removed with each watchpoint,
    // it misses accesses in blocks translated in between.
    check(uc_hook_add(p.uc, &p.debug->watch_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(hook_watch),
                      &p, kSramBase, kSramBase + kSramSize - 1),
          "watchpoint hook");
    p.forget_translations(); // blocks translated before know nothing of it
}

bool ArmProcessor::debugger_attached() const { return impl_->debug != nullptr; }

void ArmProcessor::debugger_resumes()
{
    attach_debugger();
    impl_->debug->resumed_at = impl_->reg(UC_ARM_REG_PC);
    stopped_ = false; // the stop is over: stopped() tells of the next one
}

void ArmProcessor::add_breakpoint(uint32_t address)
{
    attach_debugger();
    address &= ~1u;
    if (!impl_->debug->is_breakpoint(address)) {
        impl_->debug->breakpoints.push_back(address);
    }
}

void ArmProcessor::remove_breakpoint(uint32_t address)
{
    if (impl_->debug) {
        std::erase(impl_->debug->breakpoints, address & ~1u);
    }
}

bool ArmProcessor::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind)
{
    if (length == 0 || address < kSramBase || uint64_t(address) + length > uint64_t(kSramBase) + kSramSize) {
        return false;
    }
    attach_debugger();
    impl_->debug->watches.push_back({address, length, kind});
    return true;
}

void ArmProcessor::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind)
{
    if (!impl_->debug) {
        return;
    }
    auto &watches = impl_->debug->watches;
    auto found = std::find_if(watches.begin(), watches.end(), [&](const Impl::Watch &w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (found != watches.end()) {
        watches.erase(found);
    }
}

void ArmProcessor::clear_debug_points()
{
    if (!impl_->debug) {
        return;
    }
    impl_->debug->breakpoints.clear();
    impl_->debug->watches.clear();
}

const DebugStop &ArmProcessor::debug_stop() const
{
    static const DebugStop kNone;
    return impl_->debug ? impl_->debug->stop : kNone;
}

const char *ArmProcessor::debug_register_name(unsigned n) { return n < kDebugRegisters ? kDebugRegisterIds[n].first : ""; }

uint32_t ArmProcessor::debug_register(unsigned n) const
{
    return n < kDebugRegisters ? impl_->reg(kDebugRegisterIds[n].second) : 0;
}

void ArmProcessor::set_debug_register(unsigned n, uint32_t value)
{
    if (n >= kDebugRegisters) {
        return;
    }
    if (kDebugRegisterIds[n].second == UC_ARM_REG_PC) {
        value |= 1; // Thumb: the core has no other state
        impl_->previous_conditional = false;
        impl_->sleeping = false;
    }
    impl_->set_reg(kDebugRegisterIds[n].second, value);
}

bool ArmProcessor::debug_read(uint32_t address, uint8_t *out, size_t size)
{
    Impl &p = *impl_;
    struct Area {
        uint32_t base, size;
        std::vector<uint8_t> &bytes;
    };
    Area areas[] = {{kFlashBase, kFlashSize, p.flash}, {kSramBase, kSramSize, p.sram}, {kRomBase, kRomSize, p.rom},
                    {kStubBase, kStubSize, p.stubs}};
    while (size != 0) {
        bool done = false;
        for (Area &area : areas) {
            if (address - area.base < area.size) {
                size_t n = std::min<size_t>(size, area.base + area.size - address);
                std::memcpy(out, area.bytes.data() + (address - area.base), n);
                address += static_cast<uint32_t>(n);
                out += n;
                size -= n;
                done = true;
                break;
            }
        }
        if (done) {
            continue;
        }
        unsigned n = (address % 4 == 0 && size >= 4) ? 4 : (address % 2 == 0 && size >= 2) ? 2 : 1;
        uint32_t value = 0;
        if (address - kSramAlias < kSramAliasSize) {
            uint32_t word = address & ~3u;
            uint32_t offset = word - kSramAlias, byte = offset / 32, bit = (byte & 3) * 8 + (offset % 32) / 4;
            value = (read32(p.sram, byte & ~3u) >> bit) & 1;
            value >>= 8 * (address - word);
            n = std::min<unsigned>(n, 4 - (address - word));
        } else if (!p.machine.debug_read(address, n, value)) {
            return false;
        }
        for (unsigned i = 0; i < n; ++i) {
            *out++ = static_cast<uint8_t>(value >> (8 * i));
        }
        address += n;
        size -= n;
    }
    return true;
}

bool ArmProcessor::debug_write(uint32_t address, const uint8_t *in, size_t size)
{
    Impl &p = *impl_;
    if (size == 0) {
        return true;
    }
    uint64_t end = uint64_t(address) + size;
    if (address - kSramBase < kSramSize && end <= uint64_t(kSramBase) + kSramSize) {
        std::memcpy(p.sram.data() + (address - kSramBase), in, size);
        return true;
    }
    bool flash = address < kFlashSize && end <= kFlashSize;
    bool rom = address - kRomBase < kRomSize && end <= uint64_t(kRomBase) + kRomSize;
    if (flash || rom) {
        // New code: what the emulator translated and what was costed there is forgotten.
        uint8_t *to = flash ? p.flash.data() + address : p.rom.data() + (address - kRomBase);
        std::memcpy(to, in, size);
        uc_ctl_remove_cache(p.uc, address, static_cast<uint64_t>(end));
        for (BlockCost &b : flash ? p.flash_blocks : p.rom_blocks) {
            b = {};
        }
        p.other_blocks.clear();
        return true;
    }
    if (address - kSramAlias < kSramAliasSize) {
        if (size != 4 || address % 4 != 0) {
            return false;
        }
        uint32_t value = 0;
        std::memcpy(&value, in, 4);
        p.alias_write(address - kSramAlias, value, 4);
        return true;
    }
    // The bus: one access of the write's own width where it is one, else the widest aligned pieces.
    while (size != 0) {
        unsigned n = (address % 4 == 0 && size >= 4) ? 4 : (address % 2 == 0 && size >= 2) ? 2 : 1;
        uint32_t value = 0;
        for (unsigned i = 0; i < n; ++i) {
            value |= uint32_t(in[i]) << (8 * i);
        }
        if (!p.machine.debug_write(address, value, n)) {
            return false;
        }
        address += n;
        in += n;
        size -= n;
    }
    return true;
}

bool ArmProcessor::interrupts_masked() const { return (impl_->reg(UC_ARM_REG_PRIMASK) & 1) != 0; }

std::vector<std::pair<std::string, uint32_t>> ArmProcessor::registers() const
{
    static const std::pair<const char *, int> kNames[] = {
        {"r0", UC_ARM_REG_R0},   {"r1", UC_ARM_REG_R1},   {"r2", UC_ARM_REG_R2},   {"r3", UC_ARM_REG_R3},
        {"r4", UC_ARM_REG_R4},   {"r5", UC_ARM_REG_R5},   {"r6", UC_ARM_REG_R6},   {"r7", UC_ARM_REG_R7},
        {"r8", UC_ARM_REG_R8},   {"r9", UC_ARM_REG_R9},   {"r10", UC_ARM_REG_R10}, {"r11", UC_ARM_REG_R11},
        {"r12", UC_ARM_REG_R12}, {"sp", UC_ARM_REG_SP},   {"lr", UC_ARM_REG_LR},   {"pc", UC_ARM_REG_PC},
        {"xpsr", UC_ARM_REG_XPSR}, {"primask", UC_ARM_REG_PRIMASK}};
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto &[name, id] : kNames) {
        out.emplace_back(name, impl_->reg(id));
    }
    return out;
}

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

bool ArmProcessor::read_memory(uint32_t address, void *out, size_t size) const
{
    return uc_mem_read(impl_->uc, address, out, size) == UC_ERR_OK;
}

bool ArmProcessor::write_memory(uint32_t address, const void *in, size_t size)
{
    return uc_mem_write(impl_->uc, address, in, size) == UC_ERR_OK;
}

} // namespace sim

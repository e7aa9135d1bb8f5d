#include "sim/arm/arm_processor.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "sim/arm/cycle_model.h"
#include "sim/machine.h"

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
constexpr unsigned kEntryCycles = 12, kReturnCycles = 10;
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

    // Time: cycles not yet handed to the scheduler, and the next moment something is due.
    Time pending = 0;
    Time cycle_time = 0;
    Time horizon = 0;
    Time deadline = 0;

    // Why the emulation was stopped from inside.
    enum class Stop { none, horizon, interrupt, halt, fault };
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

    // Stops are only ever made at the start of a block, before it runs: the emulator restarts
    // a block from its first instruction when it is stopped inside one (from an access), which
    // would run its earlier instructions twice. Everything else asks for a stop here and the
    // next block makes it.
    Stop deferred = Stop::none;
    void defer_stop(Stop why)
    {
        if (deferred == Stop::none || why == Stop::fault || why == Stop::halt) {
            deferred = why;
        }
    }
    void stop_here(Stop why)
    {
        stop = why;
        uc_emu_stop(uc);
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
            cost.cycles += insn.cycles;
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
        return cost;
    }

    // Before each block runs: the stops asked for, the interrupts due, then its cost.
    void on_block(uint64_t address, uint32_t size)
    {
        if (deferred != Stop::none) {
            Stop why = deferred;
            deferred = Stop::none;
            stop_here(why);
            return;
        }
        if (address >= kStubBase && address < kStubBase + kStubSize) {
            return; // our own entry and return code: charged as entry and return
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
        owner.stats_.instructions += slot.instructions;
        charge(cycles);
    }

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
    p.pending = 0;
    p.cycle_time = p.machine.scheduler().cycle_time();
}

void ArmProcessor::run_until(Time end)
{
    Impl &p = *impl_;
    auto host_start = std::chrono::steady_clock::now();
    p.deadline = end;
    while (!halted()) {
        p.sync_time();
        if (p.machine.now() >= end) {
            break;
        }
        if (p.sleeping && (!p.sleep() || p.sleeping)) {
            break;
        }
        // Interrupts the core takes before its next instruction.
        int vector = p.machine.core().pending_vector_above(p.execution_priority());
        if (vector >= 0 && !(p.reg(UC_ARM_REG_PRIMASK) & 1)) {
            std::string why;
            if (!p.enter(static_cast<unsigned>(vector), p.reg(UC_ARM_REG_PC), why)) {
                p.lockup(why);
                break;
            }
            continue;
        }
        p.update_horizon();
        p.stop = Impl::Stop::none;
        p.deferred = Impl::Stop::none;
        p.protected_write = p.unmapped_address = 0;
        uint32_t pc = p.reg(UC_ARM_REG_PC);
        uc_err err = uc_emu_start(p.uc, pc | 1, kNeverReached, 0, 0);
        pc = p.reg(UC_ARM_REG_PC);
        if (p.stop == Impl::Stop::none && p.deferred != Impl::Stop::none) {
            p.stop = p.deferred; // asked for after the last block, as the emulation ended (WFI)
            p.deferred = Impl::Stop::none;
        }
        if (halted()) {
            break;
        }
        if (err == UC_ERR_INSN_INVALID) {
            p.raise_now(6, "usage fault: undefined instruction", pc);
            continue;
        }
        if (err == UC_ERR_WRITE_PROT) {
            p.raise_now(5, format("bus fault: write to flash at 0x%08X", p.protected_write), pc);
            continue;
        }
        if (err == UC_ERR_FETCH_PROT || err == UC_ERR_FETCH_UNMAPPED) {
            p.raise_now(4, format("memory management fault: instruction fetch from 0x%08X, where there is no code",
                                  p.unmapped_address ? p.unmapped_address : pc),
                        pc);
            continue;
        }
        if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
            p.raise_now(5, format("bus fault: %s at 0x%08X: nothing is there", err == UC_ERR_READ_UNMAPPED ? "read" : "write",
                                  p.unmapped_address),
                        pc);
            continue;
        }
        if (err == UC_ERR_READ_UNALIGNED || err == UC_ERR_WRITE_UNALIGNED) {
            p.raise_now(6, "usage fault: unaligned access", pc);
            continue;
        }
        if (err != UC_ERR_OK) {
            p.lockup(format("the emulator stopped at 0x%08X: %s", pc, uc_strerror(err)));
            break;
        }
        switch (p.stop) {
        case Impl::Stop::fault: {
            Impl::PendingFault fault = *p.pending_fault;
            p.pending_fault.reset();
            if (!fault.precise) {
                fault.pc = pc; // noticed after the access: the next instruction's address
            } else if (fault.vector == 11 || fault.vector == 12) {
                fault.pc = pc;
            }
            if (fault.vector == 11) {
                std::string why;
                if (!p.enter(11, pc, why)) {
                    p.lockup(why);
                }
                continue;
            }
            p.take_fault(fault);
            continue;
        }
        case Impl::Stop::halt:
            if (!halted()) {
                p.sync_time();
                p.halt_in_loop(pc);
            }
            break;
        case Impl::Stop::none: {
            // Not stopped by us: a WFI ends the emulation with PC past it.
            uint16_t hw = 0;
            if (p.fetch16(pc - 2, hw) && hw == 0xBF30) {
                p.sleeping = true;
            }
            break;
        }
        case Impl::Stop::horizon:
        case Impl::Stop::interrupt: break;
        }
    }
    p.sync_time();
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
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

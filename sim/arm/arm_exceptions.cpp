// The Arm processor's exceptions and system control, by the ARMv7-M rules: entry and return
// (the 8-word frame on the stack in use, EXC_RETURN, both stacks), priorities by group
// (AIRCR.PRIGROUP) with PRIMASK, FAULTMASK and BASEPRI, tail-chaining and late arrival, the
// faults with their status bits (CFSR, HFSR, MMFAR, BFAR) and their escalation to the hard
// fault, the lockup, WFI's sleep and the firmware's halts (sim/README.md, "Exceptions").

#include "sim/arm/arm_processor_impl.h"

namespace sim {

namespace {

constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kHfsrForced = 1u << 30, kHfsrDebugEvent = 1u << 31;

} // namespace

void ArmProcessor::Impl::set_xpsr(uint32_t value)
{
    set_reg(UC_ARM_REG_XPSR, value);
    // The library keeps whether the core is in handler mode in state of its own that an xPSR
    // write leaves as it was; a CPSR write rebuilds it (without it an exception return from a
    // handler entered here would be taken for a branch).
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    set_reg(UC_ARM_REG_CPSR, cpsr);
}

void ArmProcessor::Impl::set_thread_spsel(bool process_stack)
{
    // In thread mode the library swaps MSP and PSP on a write of CONTROL.SPSEL; unprivileged
    // (CONTROL.nPRIV) it ignores the write, as the core ignores an MSR there, so nPRIV is
    // cleared for it (through handler mode, where it may be) and set again after.
    uint32_t control = reg(UC_ARM_REG_CONTROL);
    bool unprivileged = control & 1;
    if (unprivileged) {
        uint32_t xpsr = reg(UC_ARM_REG_XPSR);
        set_xpsr(xpsr | 1);
        set_reg(UC_ARM_REG_CONTROL, control & ~1u);
        set_xpsr(xpsr);
    }
    set_reg(UC_ARM_REG_CONTROL, (control & ~(kControlSpsel | 1u)) | (process_stack ? kControlSpsel : 0));
    if (unprivileged) {
        set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | 1);
    }
}

int ArmProcessor::Impl::execution_priority(bool with_masks) const
{
    const CorePeripherals &core = machine.core();
    int priority = kThreadPriority;
    for (unsigned vector : active) {
        priority = std::min(priority, core.group_priority(core.priority_of(vector)));
    }
    if (!with_masks) {
        return priority;
    }
    if (uint32_t basepri = reg(UC_ARM_REG_BASEPRI) & 0xE0; basepri != 0) {
        priority = std::min(priority, core.group_priority(static_cast<int>(basepri)));
    }
    if (reg(UC_ARM_REG_PRIMASK) & 1) {
        priority = std::min(priority, 0);
    }
    if (reg(UC_ARM_REG_FAULTMASK) & 1) {
        priority = std::min(priority, -1);
    }
    return priority;
}

void ArmProcessor::Impl::check_interrupts()
{
    if (machine.core().pending_vector_above(execution_priority(false)) < 0) {
        masked_pending = false;
        return;
    }
    if (machine.core().pending_vector_above(execution_priority()) < 0) {
        masked_pending = true; // looked at again at every block until a mask lets it through
        return;
    }
    masked_pending = false;
    defer_stop(Stop::interrupt);
}

bool ArmProcessor::Impl::push_frame(uint32_t return_address, uint32_t &sp_out)
{
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t align = (sp >> 2) & 1;
    uint32_t frame_sp = (sp - 0x20) & ~4u;
    uint32_t xpsr = (reg(UC_ARM_REG_XPSR) & ~(1u << 9)) | (align << 9);
    uint32_t frame[8] = {reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2),   reg(UC_ARM_REG_R3),
                         reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_address & ~1u, xpsr};
    if (frame_sp < kSramBase || frame_sp + 32 > kSramBase + kSramSize ||
        uc_mem_write(uc, frame_sp, frame, sizeof frame) != UC_ERR_OK) {
        return false;
    }
    sp_out = frame_sp;
    return true;
}

bool ArmProcessor::Impl::enter(unsigned vector, uint32_t return_address, std::string &why,
                               std::optional<uint32_t> tail_chained)
{
    uint32_t table = machine.core().vtor();
    uint32_t handler = 0;
    if (uc_mem_read(uc, table + 4 * vector, &handler, 4) != UC_ERR_OK) {
        machine.core().record_hard_fault(1u << 1); // VECTTBL
        why = format("the vector table entry of exception %u at 0x%08X cannot be read", vector, table + 4 * vector);
        return false;
    }
    if ((handler & 1) == 0) {
        why = format("exception %u's vector table entry 0x%08X is not a Thumb address", vector, handler);
        return false;
    }
    uint32_t exc_return = 0;
    if (tail_chained) {
        // The frame of the exception just returned from stays for this one: no stacking.
        exc_return = *tail_chained;
    } else {
        bool process_stack = active.empty() && (reg(UC_ARM_REG_CONTROL) & kControlSpsel);
        uint32_t sp = 0;
        if (!push_frame(return_address, sp)) {
            machine.core().record_fault(1u << 12); // STKERR
            why = format("stacking for exception %u failed: SP 0x%08X is outside SRAM", vector, reg(UC_ARM_REG_SP));
            return false;
        }
        set_reg(UC_ARM_REG_SP, sp);
        exc_return = !active.empty() ? 0xFFFFFFF1 : process_stack ? 0xFFFFFFFD : 0xFFFFFFF9;
        if (process_stack) {
            set_thread_spsel(false); // still in thread mode: the handler runs on the main stack
        }
    }
    set_reg(UC_ARM_REG_LR, exc_return);
    set_xpsr(0x01000000 | vector);
    set_reg(UC_ARM_REG_R12, handler);
    set_reg(UC_ARM_REG_PC, kEntryStub | 1);
    machine.core().enter(vector);
    active.push_back(vector);
    ++owner.stats_.exceptions;
    if (vector < NUM_VECTORS) {
        ++owner.stats_.by_vector[vector];
    }
    if (cycle_observer != nullptr) [[unlikely]] {
        cycle_observer->exception_entered(vector, handler & ~1u);
    }
    charge(tail_chained ? kTailChainCycles : kEntryCycles);
    previous_conditional = false;
    return true;
}

void ArmProcessor::Impl::exception_return(uint32_t pc)
{
    uint32_t exc_return = pc | 1;
    bool valid = exc_return == 0xFFFFFFF1 || exc_return == 0xFFFFFFF9 || exc_return == 0xFFFFFFFD;
    bool to_thread = (exc_return & 8) != 0;
    // Returning to thread mode with other exceptions still active, or to handler mode from the
    // last one, is an integrity fault (unless CCR.NONBASETHRDENA allows the former).
    bool nested_ok = to_thread ? (active.size() == 1 || (machine.core().ccr() & CorePeripherals::kNonBaseThrdEna))
                               : active.size() > 1;
    if (active.empty() || !valid || !nested_ok) {
        PendingFault fault{6, format("usage fault: exception return to 0x%08X (invalid EXC_RETURN)", exc_return), pc,
                           true, std::nullopt};
        fault.cfsr = 1u << 18; // INVPC
        take_fault(std::move(fault));
        return;
    }
    unsigned vector = active.back();
    active.pop_back();
    machine.core().leave(vector);
    if (vector != 2) {
        set_reg(UC_ARM_REG_FAULTMASK, 0); // a return from anything but NMI clears FAULTMASK
    }
    // Tail-chaining: an exception pending that would preempt what is returned to is entered
    // at once, on the same frame.
    if (int next = machine.core().pending_vector_above(execution_priority()); next >= 0) {
        if (cycle_observer != nullptr) [[unlikely]] {
            cycle_observer->exception_returned(); // the next handler's stack is its own
        }
        std::string why;
        if (!enter(static_cast<unsigned>(next), 0, why, exc_return)) {
            lockup(why);
        }
        return;
    }
    bool process_stack = (exc_return & 4) != 0;
    uint32_t sp = process_stack ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
    uint32_t frame[8];
    if (uc_mem_read(uc, sp, frame, sizeof frame) != UC_ERR_OK || sp < kSramBase || sp + 32 > kSramBase + kSramSize) {
        machine.core().record_fault(1u << 11); // UNSTKERR
        lockup(format("unstacking from 0x%08X failed", sp));
        return;
    }
    sp += 0x20 + ((frame[7] >> 9) & 1) * 4;
    set_reg(UC_ARM_REG_R0, frame[0]);
    set_reg(UC_ARM_REG_R1, frame[1]);
    set_reg(UC_ARM_REG_R2, frame[2]);
    set_reg(UC_ARM_REG_R3, frame[3]);
    set_reg(UC_ARM_REG_LR, frame[5]);
    set_xpsr(frame[7] & ~(1u << 9));
    if (process_stack) {
        set_thread_spsel(true); // in thread mode now
    }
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
    if (cycle_observer != nullptr) [[unlikely]] {
        cycle_observer->exception_returned();
    }
    previous_conditional = false;
    check_interrupts();
}

void ArmProcessor::Impl::raise_now(unsigned vector, std::string kind, uint32_t pc, uint32_t cfsr,
                                   std::optional<uint32_t> address)
{
    PendingFault fault{vector, std::move(kind), pc, true, std::nullopt};
    fault.cfsr = cfsr;
    fault.address = address;
    take_fault(std::move(fault));
}

void ArmProcessor::Impl::take_fault(PendingFault fault)
{
    CorePeripherals &core = machine.core();
    uint32_t lr = reg(UC_ARM_REG_LR);
    bool is_fault = fault.vector != 11;
    if (is_fault) {
        owner.fault_ = Fault{fault.kind, fault.pc, lr}; // the latest: the one a halt in its handler names
    }
    unsigned vector = fault.vector;
    if (vector >= 4 && vector <= 6) {
        core.record_fault(fault.cfsr, fault.address);
    }
    // A configurable fault that is disabled, or of no higher priority than what runs (masks
    // included), an SVC likewise, and a breakpoint with no debugger (the debug monitor is never
    // enabled here) are escalated to the hard fault; a hard fault that cannot be taken either
    // is a lockup.
    if (vector == 12) {
        vector = 3;
        core.record_hard_fault(kHfsrDebugEvent);
    } else if ((vector >= 4 && vector <= 6) || vector == 11) {
        bool enabled = vector == 11 || core.fault_enabled(vector);
        if (!enabled || core.group_priority(core.priority_of(vector)) >= execution_priority()) {
            vector = 3;
            core.record_hard_fault(kHfsrForced);
        }
    }
    if (core.priority_of(vector) >= execution_priority()) {
        lockup(fault.kind +
               format(" at pc 0x%08X, while exception %u was active", fault.pc, active.empty() ? 0 : active.back()));
        return;
    }
    std::string why;
    if (!enter(vector, fault.resume.value_or(fault.pc), why)) {
        lockup(fault.kind + "; then " + why);
        return;
    }
    if (debug && is_fault) {
        DebugStop stop{DebugStop::Why::fault};
        stop.vector = vector;
        stop.taken = fault.vector;
        stop.fault = fault.kind;
        debug->at_handler = stop;
        debug->pending.reset();
    }
}

void ArmProcessor::Impl::halt_now(const std::string &why)
{
    owner.set_halted(why);
    stop = Stop::halt;
    uc_emu_stop(uc);
}

void ArmProcessor::Impl::lockup(const std::string &why)
{
    owner.set_halted("lockup: " + why);
    defer_stop(Stop::halt);
}

void ArmProcessor::Impl::halt_in_loop(uint32_t pc)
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
    // A halt inside a fault's handler (the firmware's fault handlers halt) says which fault it
    // was; one after a fault that was handled and returned from does not.
    bool in_fault_handler = std::any_of(active.begin(), active.end(), [](unsigned v) { return v >= 3 && v <= 6; });
    if (owner.fault_ && in_fault_handler) {
        reason = owner.fault_->kind + format(" (pc 0x%08X, lr 0x%08X); ", owner.fault_->pc, owner.fault_->lr) + reason;
    }
    owner.set_halted(reason);
}

bool ArmProcessor::Impl::sleep()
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

// Takes the interrupt due, if the core would now; false when it could not (a lockup).
// Takes the interrupt due, if the core would now; false when it could not (a lockup).
bool ArmProcessor::Impl::take_interrupt(bool &taken)
{
    taken = false;
    int vector = machine.core().pending_vector_above(execution_priority());
    if (vector < 0) {
        return true;
    }
    std::string why;
    uint32_t pc = reg(UC_ARM_REG_PC);
    if ((pc & ~1u) == kEntryStub && !active.empty()) {
        // Late arrival: the exception just entered has not run its handler's first instruction;
        // the one of higher priority takes its place on the same frame, and it stays pending.
        unsigned first = active.back();
        active.pop_back();
        machine.core().unenter(first);
        --owner.stats_.exceptions;
        if (first < NUM_VECTORS) {
            --owner.stats_.by_vector[first];
        }
        if (!enter(static_cast<unsigned>(vector), 0, why, reg(UC_ARM_REG_LR))) {
            lockup(why);
            return false;
        }
        taken = true;
        return true;
    }
    if (!enter(static_cast<unsigned>(vector), pc, why)) {
        lockup(why);
        return false;
    }
    taken = true;
    return true;
}

namespace arm {

namespace {

using PendingFault = ArmProcessor::Impl::PendingFault;

PendingFault usage_fault(const char *what, uint32_t pc, uint32_t cfsr)
{
    PendingFault fault{6, std::string("usage fault: ") + what, pc, true, std::nullopt};
    fault.cfsr = cfsr;
    return fault;
}

} // namespace

// The library's exceptions, by its numbers: each the Cortex-M3's own.
void hook_interrupt(uc_engine *uc, uint32_t number, void *user)
{
    ArmProcessor::Impl &p = impl_of(user);
    uint32_t pc = p.reg(UC_ARM_REG_PC);
    switch (number) {
    case 8: // an exception return (a branch to EXC_RETURN in handler mode)
        if (pc >= 0xFFFFFF00) {
            p.exception_return(pc);
            return;
        }
        p.pending_fault = usage_fault("exception return outside handler mode", pc, 1u << 18);
        break;
    case 2: // SVC: the return address is the next instruction
        p.pending_fault = PendingFault{11, "supervisor call", pc, true, std::nullopt};
        break;
    case 7: p.pending_fault = PendingFault{12, "breakpoint instruction", pc, true, std::nullopt}; break;
    case 1: p.pending_fault = usage_fault("undefined instruction", pc, 1u << 16); break;
    case 17: p.pending_fault = usage_fault("coprocessor instruction (no coprocessor)", pc, 1u << 19); break;
    case 18: p.pending_fault = usage_fault("invalid state (an instruction in ARM state)", pc, 1u << 17); break;
    case 22: p.pending_fault = usage_fault("unaligned access", pc, 1u << 24); break;
    case 3: {
        // An instruction fetch from an execute-never region (peripherals, the external bus,
        // the system space): the library has no code to translate there and retries for ever
        // unless stopped here, before any block.
        PendingFault fault{4,
                           format("memory management fault: instruction fetch from 0x%08X, which is execute-never", pc),
                           pc, true, std::nullopt};
        fault.cfsr = 1u << 0; // IACCVIOL
        p.pending_fault = fault;
        p.stop = ArmProcessor::Impl::Stop::fault;
        uc_emu_stop(uc);
        return;
    }
    default:
        p.halt_now(format("the emulator raised its exception %u at pc 0x%08X, which is not modelled", number, pc));
        return;
    }
    p.defer_stop(ArmProcessor::Impl::Stop::fault);
}

} // namespace arm

bool ArmProcessor::interrupts_masked() const { return (impl_->reg(UC_ARM_REG_PRIMASK) & 1) != 0; }

} // namespace sim

// The Arm processor's exceptions and system control: entry and return by the architecture's
// rules (the 8-word frame, EXC_RETURN, priorities, PRIMASK), faults and their escalation, the
// lockup, WFI's sleep and the firmware's halts (sim/README.md, "Exceptions").

#include "sim/arm/arm_processor_impl.h"

namespace sim {

int ArmProcessor::Impl::execution_priority() const
{
    int priority = kThreadPriority;
    for (unsigned vector : active) {
        priority = std::min(priority, machine.core().priority_of(vector));
    }
    return priority;
}

void ArmProcessor::Impl::check_interrupts()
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

bool ArmProcessor::Impl::push_frame(uint32_t return_address, uint32_t &sp_out)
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

bool ArmProcessor::Impl::enter(unsigned vector, uint32_t return_address, std::string &why)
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
    if (cycle_observer != nullptr) [[unlikely]] {
        cycle_observer->exception_entered(vector, handler & ~1u);
    }
    charge(kEntryCycles);
    previous_conditional = false;
    return true;
}

void ArmProcessor::Impl::exception_return(uint32_t pc)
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
    if (cycle_observer != nullptr) [[unlikely]] {
        cycle_observer->exception_returned();
    }
    previous_conditional = false;
    check_interrupts();
}

void ArmProcessor::Impl::raise_now(unsigned vector, std::string kind, uint32_t pc)
{
    take_fault(PendingFault{vector, std::move(kind), pc, true, std::nullopt});
}

void ArmProcessor::Impl::take_fault(PendingFault fault)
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
    if (owner.fault_) {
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

namespace arm {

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

} // namespace arm

bool ArmProcessor::interrupts_masked() const { return (impl_->reg(UC_ARM_REG_PRIMASK) & 1) != 0; }

} // namespace sim

/*
 * Stands in for the processor core while a test runs: accesses are answered from scripts or
 * remembered writes and kept in a log. Reads, writes, memory and exclusive accesses and delays
 * first pass through point, which may run a scheduled callback, and only then take effect and are
 * logged. A callback's own accesses therefore come earlier in the log than the access it
 * interrupted.
 */
#include "tests/support/fake_core.h"

#include <algorithm>

namespace test_support {

FakeCore::FakeCore() { platform::HostCoreSet(this); }

FakeCore::~FakeCore()
{
    // Another core may have been installed since; only this one's own registration is withdrawn.
    if (platform::HostCoreGet() == this) {
        platform::HostCoreSet(nullptr);
    }
}

void FakeCore::script_read(uint32_t addr, std::vector<uint32_t> values) { scripts_[addr] = std::move(values); }

void FakeCore::interrupt_before(Kind kind, unsigned count, std::function<void()> isr)
{
    // A count of 0 is taken as 1, since decrementing an unsigned 0 in point would wrap and the
    // interrupt would not come due.
    scheduled_.push_back(Scheduled{kind, count == 0 ? 1 : count, std::move(isr)});
}

unsigned FakeCore::interrupts_pending() const { return static_cast<unsigned>(scheduled_.size()); }

std::vector<FakeCore::Access> FakeCore::log_of(Kind kind) const
{
    std::vector<Access> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [kind](const Access &a) { return kind == Kind::any || a.kind == kind; });
    return out;
}

unsigned FakeCore::count(Kind kind) const { return static_cast<unsigned>(log_of(kind).size()); }

void FakeCore::push(Access access)
{
    access.in_interrupt = in_interrupt_;
    log_.push_back(access);
}

void FakeCore::point(Kind kind)
{
    if (in_interrupt_) {
        return;
    }
    for (Scheduled &s : scheduled_) {
        // With kind read and count 2, the first read leaves remaining at 1 and the second brings
        // it to 0, so the callback runs before that second read. Counting goes on while masked;
        // the entry then waits as due.
        if (!s.due && (s.kind == Kind::any || s.kind == kind) && --s.remaining == 0) {
            s.due = true;
        }
    }
    take_due();
}

void FakeCore::take_due()
{
    while (!masked_ && !in_interrupt_) {
        auto it = std::find_if(scheduled_.begin(), scheduled_.end(), [](const Scheduled &s) { return s.due; });
        if (it == scheduled_.end()) {
            return;
        }
        // The entry is moved out and erased before the call, because the callback may schedule
        // more interrupts and so reallocate the vector.
        std::function<void()> isr = std::move(it->isr);
        scheduled_.erase(it);
        // Exception entry clears the exclusive monitor.
        platform::HostExclusiveMonitorClear();
        in_interrupt_ = true;
        isr();
        in_interrupt_ = false;
        interrupts_taken_++;
    }
}

uint32_t FakeCore::Read(uint32_t addr, unsigned size)
{
    point(Kind::read);
    uint32_t value;
    auto script = scripts_.find(addr);
    if (script != scripts_.end() && !script->second.empty()) {
        value = script->second.front();
        // The last value stays in the script, so {1, 2} reads as 1, 2, 2 and so on.
        if (script->second.size() > 1) {
            script->second.erase(script->second.begin());
        }
    } else if (read_handler_) {
        value = read_handler_(addr, size);
    } else {
        auto last = last_written_.find(addr);
        value = last != last_written_.end() ? last->second : 0;
    }
    Access a{Kind::read, addr, value, size};
    push(a);
    return value;
}

void FakeCore::Write(uint32_t addr, uint32_t value, unsigned size)
{
    point(Kind::write);
    // Stored after the interrupt point, so this write wins over one a callback made to the same
    // address.
    last_written_[addr] = value;
    Access a{Kind::write, addr, value, size};
    push(a);
}

void FakeCore::MemoryAccess(const volatile void *addr, bool write)
{
    Kind kind = write ? Kind::memory_write : Kind::memory_read;
    point(kind);
    Access a{kind};
    a.memory = addr;
    push(a);
}

void FakeCore::ExclusiveAccess()
{
    point(Kind::exclusive);
    push(Access{Kind::exclusive});
}

void FakeCore::Delay(uint64_t cycles)
{
    point(Kind::delay);
    cycles_ += cycles;
    Access a{Kind::delay};
    a.cycles = cycles;
    push(a);
}

void FakeCore::WaitForInterrupt()
{
    push(Access{Kind::wait});
    point(Kind::wait);
}

void FakeCore::SetInterruptMask(bool masked)
{
    push(Access{masked ? Kind::mask : Kind::unmask});
    if (masked) {
        // The interrupt point comes before masking, so an interrupt due here is still taken; when
        // unmasking the order is reversed, which lets pending ones run at once.
        point(Kind::mask);
        masked_ = true;
    } else {
        masked_ = false;
        point(Kind::unmask);
    }
}

void FakeCore::Halt(const char *why) { throw Halted(why != nullptr ? why : ""); }

} // namespace test_support

#include "sim/pc/pc_processor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/machine/machine.h"

// The bounds of the firmware's statics (cmake/Firmware.cmake renames its data sections), set by
// the linker; all null in a program without firmware.
extern "C" {
extern char __start_camera_fw_data[] __attribute__((weak));
extern char __stop_camera_fw_data[] __attribute__((weak));
extern char __start_camera_fw_bss[] __attribute__((weak));
extern char __stop_camera_fw_bss[] __attribute__((weak));
}

namespace sim {

namespace {

struct FirmwareStatics {
    std::vector<char> data;
    std::vector<char> bss;
    bool taken = false;
};

FirmwareStatics &firmware_statics()
{
    static FirmwareStatics statics;
    return statics;
}

// Byte by byte and unseen by AddressSanitizer: the sections hold the sanitizer's poisoned red
// zones between the firmware's variables, which a copy of the whole range must pass over (a
// library copy would be checked, and a loop the compiler turned into one too: hence volatile).
__attribute__((no_sanitize_address)) void copy_bytes(volatile char *to, const volatile char *from, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        to[i] = from[i];
    }
}

void copy_out(const char *first, const char *last, std::vector<char> &into)
{
    if (first != nullptr && last > first) {
        into.resize(static_cast<size_t>(last - first));
        copy_bytes(into.data(), first, into.size());
    }
}

void copy_in(const std::vector<char> &from, char *first, char *last)
{
    if (first != nullptr && last > first && from.size() == static_cast<size_t>(last - first)) {
        copy_bytes(first, from.data(), from.size());
    }
}

// Before the firmware first runs: the first PC processor's construction.
void take_firmware_statics()
{
    FirmwareStatics &statics = firmware_statics();
    if (!statics.taken) {
        copy_out(__start_camera_fw_data, __stop_camera_fw_data, statics.data);
        copy_out(__start_camera_fw_bss, __stop_camera_fw_bss, statics.bss);
        statics.taken = true;
    }
}

} // namespace

void PcProcessor::restore_firmware_statics()
{
    const FirmwareStatics &statics = firmware_statics();
    if (statics.taken) {
        copy_in(statics.data, __start_camera_fw_data, __stop_camera_fw_data);
        copy_in(statics.bss, __start_camera_fw_bss, __stop_camera_fw_bss);
    }
}

PcProcessor::PcProcessor(Machine &machine) : machine_(machine), context_(std::make_unique<FirmwareContext>())
{
    take_firmware_statics();
    platform::HostCoreSet(this);
}

PcProcessor::~PcProcessor()
{
    if (platform::HostCoreGet() == this) {
        platform::HostCoreSet(nullptr);
    }
    // A firmware still paused inside an access never runs again; its stack is kept (FirmwareContext).
    context_.reset();
}

// ---- run control ----

void PcProcessor::reset()
{
    if (context_->state() != FirmwareContext::State::idle) {
        // The old firmware's frames stay on their own stack for good, never run again.
        context_ = std::make_unique<FirmwareContext>();
    }
    clear_halt();
    masked_ = false;
    in_handler_ = false;
    reset_poll();
    context_->start([this] {
        vectors_[1].pfnHandler();
        park("ResetISR returned");
    });
}

void PcProcessor::run_context(Time end)
{
    auto host_start = std::chrono::steady_clock::now();
    deadline_ = end;
    if (context_->state() == FirmwareContext::State::paused && !system_reset_due_) {
        context_->resume();
    }
    while (system_reset_due_) {
        // The system reset, time going on: the microcontroller's peripherals as out of reset,
        // and the firmware from its reset entry again. On the board the start-up code sets the
        // statics up again from flash, and the rest of SRAM (the stack) is only the firmware's
        // scratch; the PC build's statics are put back here, as a power cycle does.
        system_reset_due_ = false;
        machine_.system_reset();
        restore_firmware_statics();
        platform::HostCoreSet(this);
        reset();
        context_->resume();
    }
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
}

void PcProcessor::run_until(Time end)
{
    if (machine_.core().reset_requested()) {
        // Asked for from outside the firmware (a debugger's write of AIRCR, a test's poke): the
        // reset comes before the run, and ends a halt as the part's reset does.
        machine_.core().clear_reset_request();
        system_reset_due_ = true;
    }
    if (!halted() || system_reset_due_) {
        run_context(end);
    }
}

bool PcProcessor::call(std::function<void()> job, Time limit, const tVectorEntry *vectors)
{
    if (vectors != nullptr) {
        vectors_ = vectors;
    }
    context_->start(std::move(job));
    run_context(machine_.now() + limit);
    return context_->state() == FirmwareContext::State::idle && !halted();
}

void PcProcessor::pause_if_due()
{
    while (machine_.now() >= deadline_) {
        context_->pause();
    }
}

void PcProcessor::spend_cycles(uint64_t cycles)
{
    Scheduler &scheduler = machine_.scheduler();
    scheduler.advance(scheduler.cycles_to_time(cycles));
}

void PcProcessor::interrupt_point()
{
    // Before every access: the common case (nothing due, nothing pending) in a few loads.
    if (on_context() && (machine_.now() >= deadline_ || machine_.core().any_pending())) [[unlikely]] {
        interrupt_now();
    }
}

void PcProcessor::interrupt_now()
{
    pause_if_due();
    take_interrupts();
}

void PcProcessor::take_interrupts()
{
    CorePeripherals &core = machine_.core();
    while (!masked_ && !in_handler_) {
        int vector = core.pending_vector();
        if (vector < 0) {
            return;
        }
        if (vectors_ == nullptr || vectors_[vector].pfnHandler == nullptr) {
            park(format("exception %d taken, but its vector table entry is %s", vector,
                        vectors_ == nullptr ? "missing (no table)" : "0"));
        }
        core.enter(static_cast<unsigned>(vector));
        platform::HostExclusiveMonitorClear();
        reset_poll();
        ++stats_.exceptions;
        ++stats_.by_vector[vector];
        in_handler_ = true;
        spend_cycles(12); // exception entry: the registers are stacked
        vectors_[vector].pfnHandler();
        spend_cycles(10); // and unstacked
        in_handler_ = false;
        core.leave(static_cast<unsigned>(vector));
    }
}

void PcProcessor::park(std::string reason)
{
    set_halted(std::move(reason));
    context_->park();
}

void PcProcessor::Halt(const char *why)
{
    if (!on_context()) {
        std::fprintf(stderr, "sim: the firmware halted (%s) outside its context; cannot go on\n", why);
        std::abort();
    }
    park(why);
}

// ---- the firmware's accesses ----

uint32_t PcProcessor::access(uint32_t addr, uint32_t value, unsigned size, bool write)
{
    BusAccess result = machine_.access(addr, value, size, write);
    if (!result.ok()) {
        if (on_context()) {
            park("bus fault: " + result.fault);
        }
        return 0;
    }
    spend_cycles(result.cycles);
    return result.value;
}

void PcProcessor::note_poll(uint64_t key)
{
    uint64_t events = machine_.scheduler().events_run();
    if (events != poll_events_) {
        poll_events_ = events;
        reset_poll();
    }
    for (unsigned i = 0; i < poll_count_; ++i) {
        if (poll_keys_[i] == key) {
            if (++poll_streak_ >= kPollStreak && on_context()) {
                skip_poll();
            }
            return;
        }
    }
    if (poll_count_ == kPollWindow) {
        reset_poll(); // more different reads than a poll loop makes: start again from this one
    }
    poll_keys_[poll_count_++] = key;
}

void PcProcessor::skip_poll()
{
    // Since the last write or event the firmware has read only these few things, each again and
    // again, and they came back the same: nothing can change before the next event, so time
    // jumps there (or to the end of the span).
    reset_poll();
    Scheduler &scheduler = machine_.scheduler();
    Time target = deadline_;
    if (std::optional<Time> next = scheduler.next_event(); next && *next < target) {
        target = *next;
    }
    if (target > scheduler.now()) {
        ++stats_.fast_forwards;
        scheduler.advance_to(target);
    }
}

uint32_t PcProcessor::Read(uint32_t addr, unsigned size)
{
    interrupt_point();
    ++stats_.accesses;
    uint32_t value = access(addr, 0, size, false);
    note_poll((static_cast<uint64_t>(value) << 32) | addr);
    return value;
}

void PcProcessor::Write(uint32_t addr, uint32_t value, unsigned size)
{
    interrupt_point();
    ++stats_.accesses;
    reset_poll();
    access(addr, value, size, true);
    if (machine_.core().reset_requested() && on_context()) [[unlikely]] {
        reset_requested();
    }
}

// AIRCR.SYSRESETREQ: the firmware that wrote it never runs on. Its context is left where it is
// (it cannot be taken down while it runs) and run_context carries out the reset. Written from
// the test thread, the request waits for the next run.
void PcProcessor::reset_requested()
{
    machine_.core().clear_reset_request();
    system_reset_due_ = true;
    context_->park();
}

void PcProcessor::MemoryAccess(const volatile void *addr, bool write)
{
    interrupt_point();
    ++stats_.memory_polls;
    spend_cycles(1);
    if (write) {
        reset_poll();
    } else {
        note_poll(reinterpret_cast<uintptr_t>(addr) | (1ull << 63));
    }
}

void PcProcessor::ExclusiveAccess()
{
    interrupt_point();
    reset_poll();
    spend_cycles(2);
}

void PcProcessor::Delay(uint64_t cycles)
{
    Scheduler &scheduler = machine_.scheduler();
    reset_poll();
    Time remaining = scheduler.cycles_to_time(cycles);
    if (!on_context()) {
        scheduler.advance(remaining);
        return;
    }
    for (;;) {
        interrupt_point(); // a handler's time adds to the delay, as it does on the core
        if (remaining == 0) {
            return;
        }
        Time step = std::min(remaining, deadline_ - scheduler.now());
        if (std::optional<Time> next = scheduler.next_event(); next && *next - scheduler.now() < step) {
            step = *next - scheduler.now();
        }
        scheduler.advance(step);
        remaining -= step;
    }
}

void PcProcessor::WaitForInterrupt()
{
    Scheduler &scheduler = machine_.scheduler();
    reset_poll();
    spend_cycles(1);
    if (!on_context()) {
        if (std::optional<Time> next = scheduler.next_event()) {
            scheduler.advance_to(*next);
        }
        return;
    }
    // The core wakes for a pending enabled interrupt even while the mask keeps it from taking it.
    while (machine_.core().pending_vector() < 0) {
        std::optional<Time> next = scheduler.next_event();
        if (!next) {
            park(masked_ ? "deadlock: wait for interrupt with interrupts masked and nothing scheduled"
                         : "deadlock: wait for interrupt with nothing scheduled that could wake it");
        }
        if (*next >= deadline_) {
            scheduler.advance_to(deadline_);
            pause_if_due();
            continue;
        }
        scheduler.advance_to(*next);
    }
    interrupt_point();
}

void PcProcessor::SetInterruptMask(bool masked)
{
    masked_ = masked;
    if (!masked) {
        interrupt_point(); // pending interrupts are taken right after the mask clears
    }
}

} // namespace sim

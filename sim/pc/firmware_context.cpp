#include "sim/pc/firmware_context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#if SIM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// The context whose stack is being entered for the first time (makecontext passes no pointer).
FirmwareContext *g_launching = nullptr;

// Stacks of firmware that was paused or halted when its context went away: they hold frames
// that must never run again nor be unwound, and whatever those frames own. They are kept, and
// reachable, until the process exits.
std::mutex g_kept_mutex;
std::vector<char *> *g_kept = nullptr;

void keep_forever(char *mapping)
{
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    if (g_kept == nullptr) {
        g_kept = new std::vector<char *>;
    }
    g_kept->push_back(mapping);
}

#if SIM_ASAN
// Under AddressSanitizer the stack is ordinary heap memory, so that its leak checker scans what a
// kept stack's frames hold (it does not look into mappings of our own). No guard page then:
// AddressSanitizer checks the firmware's accesses itself.
constexpr size_t kGuard = 0;
char *allocate(size_t size) { return new char[size]; }
void release(char *mapping, size_t) { delete[] mapping; }
#else
// A guard page below the stack turns an overflow into a fault at once.
const size_t kGuard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
char *allocate(size_t size)
{
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mprotect(mapping, kGuard, PROT_NONE);
    return static_cast<char *>(mapping);
}
void release(char *mapping, size_t size) { munmap(mapping, size); }
#endif

} // namespace

FirmwareContext::FirmwareContext() = default;

FirmwareContext::~FirmwareContext()
{
    if (mapping_ == nullptr) {
        return;
    }
    if (state_ == State::idle) {
        // Only the context's own loop is on the stack, owning nothing.
        release(mapping_, kStackSize + kGuard);
    } else {
        keep_forever(mapping_);
    }
}

void FirmwareContext::start(std::function<void()> job)
{
    if (state_ != State::idle) {
        throw std::logic_error("firmware context: a job is already under way");
    }
    job_ = std::move(job);
    state_ = State::paused;
}

void FirmwareContext::resume()
{
    if (state_ != State::paused || running_) {
        return;
    }
    if (!launched_) {
        if (mapping_ == nullptr) {
            mapping_ = allocate(kStackSize + kGuard);
            stack_ = mapping_ + kGuard;
        }
        getcontext(&firmware_);
        firmware_.uc_stack.ss_sp = stack_;
        firmware_.uc_stack.ss_size = kStackSize;
        firmware_.uc_link = nullptr;
        makecontext(&firmware_, &FirmwareContext::entry, 0);
        g_launching = this;
        launched_ = true;
    }
    enter_firmware();
}

void FirmwareContext::enter_firmware()
{
    running_ = true;
#if SIM_ASAN
    __sanitizer_start_switch_fiber(&harness_fake_stack_, stack_, kStackSize);
#endif
    swapcontext(&harness_, &firmware_);
#if SIM_ASAN
    __sanitizer_finish_switch_fiber(harness_fake_stack_, nullptr, nullptr);
#endif
    running_ = false;
}

void FirmwareContext::leave_firmware()
{
#if SIM_ASAN
    __sanitizer_start_switch_fiber(&firmware_fake_stack_, harness_bottom_, harness_size_);
#endif
    swapcontext(&firmware_, &harness_);
#if SIM_ASAN
    __sanitizer_finish_switch_fiber(firmware_fake_stack_, &harness_bottom_, &harness_size_);
#endif
}

void FirmwareContext::entry()
{
    FirmwareContext *self = g_launching;
    g_launching = nullptr;
#if SIM_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->harness_bottom_, &self->harness_size_);
#endif
    self->main_loop();
}

void FirmwareContext::main_loop()
{
    for (;;) {
        {
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            job();
        }
        state_ = State::idle;
        leave_firmware(); // back here with the next job
    }
}

void FirmwareContext::pause()
{
    if (!running_) {
        return;
    }
    leave_firmware();
}

void FirmwareContext::park()
{
    state_ = State::parked;
    for (;;) {
        leave_firmware(); // resume() never comes back to a parked context
    }
}

} // namespace sim

// The firmware's own execution context: a coroutine with a stack of its own, run on the thread
// of whoever resumes it, so that exactly one of the harness and the firmware runs at any time.
//
// The harness calls resume(); the firmware runs until it calls pause() (the end of a span of
// simulated time), park() (a halt: it never runs again) or its job returns. Firmware frames are
// never unwound: a context that is paused when its owner goes away, or parked, keeps its stack
// for good (kept where the leak checker can see what its frames hold), and nothing runs on it
// again.
//
// Why a coroutine and not a thread handed a baton: the harness hands over at the end of every
// span it runs (camsim runs one every 10 ms of simulated time), and waking a thread blocked on
// another core costs tens of microseconds, more than an idle span's whole work. Switching stacks
// on one thread costs well under a microsecond and never waits for the scheduler of the host.
// Under AddressSanitizer every switch is announced to it (its fiber interface), so that it
// knows which stack is live.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <functional>

namespace sim {

class FirmwareContext {
public:
    enum class State {
        idle,   // no job: start() may hand it one
        paused, // a job is under way, waiting for resume()
        parked, // halted for good
    };

    FirmwareContext();
    ~FirmwareContext();
    FirmwareContext(const FirmwareContext &) = delete;
    FirmwareContext &operator=(const FirmwareContext &) = delete;

    // Harness side.
    // Hands the context a job; it starts running at the next resume(). Only when idle.
    void start(std::function<void()> job);
    // Runs the firmware until it hands control back.
    void resume();
    State state() const { return state_; }

    // Firmware side.
    // True while the firmware runs, which is only ever on its own stack.
    bool on_context() const { return running_; }
    void pause();
    [[noreturn]] void park();

    // The size of the firmware's stack: the default of a thread's on this system, as the
    // firmware had when it ran on one.
    static constexpr size_t kStackSize = 8u << 20;

private:
    static void entry();
    [[noreturn]] void main_loop();
    // Swaps from the harness's stack to the firmware's, and back.
    void enter_firmware();
    void leave_firmware();

    State state_ = State::idle;
    bool running_ = false;
    bool launched_ = false; // the firmware's stack has its first frame
    std::function<void()> job_;
    ucontext_t harness_{};
    ucontext_t firmware_{};
    char *stack_ = nullptr;   // kStackSize bytes, the lowest page a guard where the build allows
    char *mapping_ = nullptr; // what was allocated for it
    // AddressSanitizer's bookkeeping of the two stacks.
    void *harness_fake_stack_ = nullptr;
    void *firmware_fake_stack_ = nullptr;
    const void *harness_bottom_ = nullptr;
    size_t harness_size_ = 0;
};

} // namespace sim

// The firmware's own execution context: a thread that is handed a baton, so that exactly one of
// the harness and the firmware runs at any time.
//
// The harness calls resume(); the firmware runs until it calls pause() (the end of a span of
// simulated time), park() (a halt: it never runs again) or its job returns. Firmware frames are
// never unwound: a context that is paused when its owner goes away, or parked, stays blocked
// until the process exits. Its shared state is reference counted, so a blocked thread never
// touches freed memory.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
    // Runs the firmware until it hands the baton back.
    void resume();
    State state() const;

    // Firmware side.
    bool on_context() const { return std::this_thread::get_id() == thread_id_; }
    void pause();
    [[noreturn]] void park();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool firmware_turn = false;
        bool abandoned = false;
        State state = State::idle;
        std::function<void()> job;
    };
    static void thread_main(std::shared_ptr<Shared> shared);
    [[noreturn]] static void block_forever(std::unique_lock<std::mutex> &lock, Shared &shared);

    std::shared_ptr<Shared> shared_;
    std::thread::id thread_id_;
};

} // namespace sim

#include "sim/firmware_context.h"

#include <stdexcept>

namespace sim {

FirmwareContext::FirmwareContext() : shared_(std::make_shared<Shared>())
{
    std::thread thread(thread_main, shared_);
    thread_id_ = thread.get_id();
    // The thread is never joined: a halted firmware cannot be unwound, so it stays blocked until
    // the process exits. An idle one leaves by itself when its owner goes away.
    thread.detach();
}

FirmwareContext::~FirmwareContext()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->changed.notify_all();
}

void FirmwareContext::thread_main(std::shared_ptr<Shared> shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->abandoned || (shared->firmware_turn && shared->job); });
        if (shared->abandoned) {
            return;
        }
        std::function<void()> job = std::move(shared->job);
        shared->job = nullptr;
        lock.unlock();
        job();
        lock.lock();
        shared->state = State::idle;
        shared->firmware_turn = false;
        shared->changed.notify_all();
    }
}

void FirmwareContext::start(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->state != State::idle) {
        throw std::logic_error("firmware context: a job is already under way");
    }
    shared_->job = std::move(job);
    shared_->state = State::paused;
}

void FirmwareContext::resume()
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (shared_->state != State::paused) {
        return;
    }
    shared_->firmware_turn = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return !shared_->firmware_turn; });
}

FirmwareContext::State FirmwareContext::state() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->state;
}

void FirmwareContext::pause()
{
    // A local reference: the owner (and this object) may be destroyed while the firmware waits.
    std::shared_ptr<Shared> shared = shared_;
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->firmware_turn = false;
    shared->changed.notify_all();
    shared->changed.wait(lock, [&] { return shared->firmware_turn || shared->abandoned; });
    if (shared->abandoned) {
        // The board this firmware ran on is gone; its frames must never run again.
        block_forever(lock, *shared);
    }
}

void FirmwareContext::park()
{
    std::shared_ptr<Shared> shared = shared_; // keeps the state alive after the owner is gone
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->state = State::parked;
    shared->firmware_turn = false;
    shared->changed.notify_all();
    block_forever(lock, *shared);
}

void FirmwareContext::block_forever(std::unique_lock<std::mutex> &lock, Shared &shared)
{
    for (;;) {
        shared.changed.wait(lock);
    }
}

} // namespace sim

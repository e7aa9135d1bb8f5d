/*
 * Pending events live in two structures: queue_ orders times and ids, callbacks_ holds the
 * functions. An id missing from callbacks_ marks its queue entry as dead. next_event and
 * advance_to discard dead entries before they read the top.
 */
#include "sim/scheduler.h"

#include <stdexcept>

namespace sim {

void Scheduler::start_at(Time when)
{
    if (now_ != 0 || !callbacks_.empty()) {
        throw std::logic_error("Scheduler::start_at: the clock has already run");
    }
    now_ = when;
}

void Scheduler::set_cpu_hz(uint32_t hz)
{
    cpu_hz_ = hz;
    // At a rate of 0 cycles_to_time gives 0, so spent cycles leave the clock still.
    cycle_time_ = hz != 0 ? (kSecond + hz / 2) / hz : 0;
}

EventId Scheduler::at(Time when, std::function<void()> callback)
{
    EventId id = next_id_++;
    // A time already past becomes now, so the callback runs at the next advance_to, even one to
    // the current time.
    queue_.push(Entry{when < now_ ? now_ : when, id});
    callbacks_.emplace(id, std::move(callback));
    return id;
}

bool Scheduler::cancel(EventId id) { return callbacks_.erase(id) != 0; }

void Scheduler::drop_cancelled() const
{
    while (!queue_.empty() && callbacks_.count(queue_.top().id) == 0) {
        queue_.pop();
    }
}

std::optional<Time> Scheduler::next_event() const
{
    drop_cancelled();
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.top().when;
}

void Scheduler::advance_to(Time when)
{
    for (;;) {
        drop_cancelled();
        if (queue_.empty() || queue_.top().when > when) {
            break;
        }
        Entry entry = queue_.top();
        queue_.pop();
        auto found = callbacks_.find(entry.id);
        std::function<void()> callback = std::move(found->second);
        // Erased before the call: the callback may schedule events, and a rehash would invalidate
        // the iterator.
        callbacks_.erase(found);
        if (entry.when > now_) {
            now_ = entry.when;
        }
        ++events_run_;
        callback();
    }
    // A callback may itself have advanced the clock past when.
    if (when > now_) {
        now_ = when;
    }
}

} // namespace sim

// The virtual clock and the event scheduler.
//
// Time advances only when the processor spends cycles (a register access, a delay loop) or waits
// for an event (wait-for-interrupt, an idle poll fast-forwarded). Devices schedule callbacks at
// absolute times; advance_to() runs every callback that falls due, in time order (ties in the
// order they were scheduled), with now() set to the callback's own time.
//
// The processor's clock rate is set by the system-control model from its clock registers; a
// device that counts processor cycles converts them with cycles_to_time() when it schedules.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "sim/time.h"

namespace sim {

using EventId = uint64_t;

class Scheduler {
public:
    Time now() const { return now_; }
    // A clock that starts at `when` rather than 0: a board powered up again part-way through a
    // run keeps the run's time. Only before anything is scheduled.
    void start_at(Time when);

    uint32_t cpu_hz() const { return cpu_hz_; }
    // One processor cycle at the current rate, rounded to the nearest picosecond.
    Time cycle_time() const { return cycle_time_; }
    void set_cpu_hz(uint32_t hz);
    Time cycles_to_time(uint64_t cycles) const { return cycles * cycle_time_; }

    EventId at(Time when, std::function<void()> callback);
    EventId after(Time delay, std::function<void()> callback) { return at(now_ + delay, std::move(callback)); }
    EventId after_cycles(uint64_t cycles, std::function<void()> callback)
    {
        return after(cycles_to_time(cycles), std::move(callback));
    }
    // Removes a scheduled callback; false if it already ran or was cancelled.
    bool cancel(EventId id);
    bool scheduled(EventId id) const { return callbacks_.count(id) != 0; }
    bool empty() const { return callbacks_.empty(); }

    // Time of the earliest scheduled callback.
    std::optional<Time> next_event() const;

    // Moves the clock forward to `when` (never backwards), running what falls due on the way.
    void advance_to(Time when);
    void advance(Time delta) { advance_to(now_ + delta); }

    // Number of callbacks run so far; a change tells a caller that something happened.
    uint64_t events_run() const { return events_run_; }

private:
    struct Entry {
        Time when;
        EventId id;
        bool operator>(const Entry &other) const { return when != other.when ? when > other.when : id > other.id; }
    };
    void drop_cancelled() const;

    Time now_ = 0;
    uint32_t cpu_hz_ = 16000000;
    Time cycle_time_ = kSecond / 16000000;
    EventId next_id_ = 1;
    uint64_t events_run_ = 0;
    mutable std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::unordered_map<EventId, std::function<void()>> callbacks_;
};

} // namespace sim

// The virtual clock and the event scheduler.
//
// Time advances only when the processor spends cycles (a register access, a delay loop) or waits
// for an event (wait-for-interrupt, an idle poll fast-forwarded). Devices schedule callbacks at
// absolute times; advance_to() runs every callback that falls due, in time order (ties in the
// order they were scheduled), with now() set to the callback's own time.
//
// The processor's clock rate is set by the system-control model from its clock registers; a
// device that counts processor cycles converts them with cycles_to_time() when it schedules.
//
// The clock is advanced on every register access, so its common case (nothing due) is a single
// comparison in the header. Events live in a binary heap of plain entries; each callback sits
// in a slot of a table, and an event's id carries its slot, so cancelling and firing need no
// search. A cancelled event leaves its heap entry behind, which is dropped when it comes to the
// top. A Timer is a device's own reusable slot (one callback, set once): arming it costs one
// heap entry and nothing else, for work a device restarts very often, such as a serial frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/core/time.h"

namespace sim {

using EventId = uint64_t;

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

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
    bool scheduled(EventId id) const;
    bool empty() const { return live_ == 0; }

    // Time of the earliest scheduled callback.
    std::optional<Time> next_event() const
    {
        drop_stale();
        if (heap_.empty()) {
            return std::nullopt;
        }
        return heap_.front().when;
    }

    // Moves the clock forward to `when` (never backwards), running what falls due on the way.
    void advance_to(Time when)
    {
        if (heap_.empty() || heap_.front().when > when) {
            if (when > now_) {
                now_ = when;
            }
            return;
        }
        run_due(when);
    }
    void advance(Time delta) { advance_to(now_ + delta); }

    // Number of callbacks run so far; a change tells a caller that something happened.
    uint64_t events_run() const { return events_run_; }

    // A device's reusable event: one callback, armed for one time at a time. Arming takes its
    // place among the other events exactly as at() would (ties in the order scheduled).
    class Timer {
    public:
        Timer(Scheduler &scheduler, std::function<void()> callback);
        ~Timer();
        Timer(const Timer &) = delete;
        Timer &operator=(const Timer &) = delete;
        // Fires `callback` at `when` (not before now); re-arming replaces the earlier time.
        void arm(Time when);
        void arm_after_cycles(uint64_t cycles) { arm(scheduler_.now_ + scheduler_.cycles_to_time(cycles)); }
        void disarm();
        bool armed() const;

    private:
        Scheduler &scheduler_;
        uint32_t slot_;
    };

private:
    static constexpr unsigned kSlotBits = 24;
    static constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;

    struct Entry {
        Time when;
        EventId id; // the order of scheduling in the high bits, the slot in the low ones
    };
    struct Slot {
        EventId id = 0; // the event pending in this slot, 0 when none
        std::function<void()> callback;
        bool owned = false; // a Timer's: never handed out again
    };
    // The heap's order, as a type so that the heap's algorithms inline it.
    struct Later {
        bool operator()(const Entry &a, const Entry &b) const
        {
            return a.when != b.when ? a.when > b.when : a.id > b.id;
        }
    };
    bool stale(const Entry &entry) const { return slots_[entry.id & kSlotMask].id != entry.id; }
    void drop_stale() const;
    void run_due(Time when);
    uint32_t take_slot();
    EventId push(Time when, uint32_t slot);

    Time now_ = 0;
    uint32_t cpu_hz_ = 16000000;
    Time cycle_time_ = kSecond / 16000000;
    uint64_t next_seq_ = 1;
    uint64_t events_run_ = 0;
    uint64_t live_ = 0;
    mutable std::vector<Entry> heap_; // a min-heap by (when, id)
    std::deque<Slot> slots_;          // a deque: a callback that schedules never moves the one running
    std::vector<uint32_t> free_slots_;
};

} // namespace sim

/*
 * Pending callbacks sit in a slot table, and a heap of (time, id) entries gives the order in which
 * the advancing clock runs them. An entry counts only while its slot still holds the same id, so
 * zeroing that id is what cancels or consumes an event. live_ follows the number of slots with a
 * nonzero id.
 */
#include "sim/core/scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void Scheduler::start_at(Time when)
{
    if (now_ != 0 || !empty()) {
        throw std::logic_error("Scheduler::start_at: the clock has already run");
    }
    now_ = when;
}

void Scheduler::set_cpu_hz(uint32_t hz)
{
    cpu_hz_ = hz;
    // Adding hz / 2 first rounds to nearest: 60000000 Hz gives 16667 ps, not 16666. A rate of 0
    // makes cycles take no time.
    cycle_time_ = hz != 0 ? (kSecond + hz / 2) / hz : 0;
}

uint32_t Scheduler::take_slot()
{
    if (!free_slots_.empty()) {
        uint32_t slot = free_slots_.back();
        free_slots_.pop_back();
        return slot;
    }
    // kSlotMask is the last index an id can carry; one more would spill into the sequence bits.
    if (slots_.size() > kSlotMask) {
        throw std::length_error("scheduler: too many events pending at once");
    }
    slots_.emplace_back();
    return static_cast<uint32_t>(slots_.size() - 1);
}

EventId Scheduler::push(Time when, uint32_t slot)
{
    // Cancelled events leave their entries in the heap; when they outnumber the live ones by
    // far, the heap is rebuilt from the live ones alone.
    if (heap_.size() > 64 && heap_.size() > 4 * live_) {
        heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [this](const Entry &e) { return stale(e); }),
                    heap_.end());
        std::make_heap(heap_.begin(), heap_.end(), Later{});
    }
    EventId id = (next_seq_++ << kSlotBits) | slot;
    slots_[slot].id = id;
    heap_.push_back(Entry{when < now_ ? now_ : when, id});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    ++live_;
    return id;
}

EventId Scheduler::at(Time when, std::function<void()> callback)
{
    uint32_t slot = take_slot();
    slots_[slot].callback = std::move(callback);
    return push(when, slot);
}

bool Scheduler::scheduled(EventId id) const
{
    uint64_t slot = id & kSlotMask;
    // An idle slot holds 0, so without the first test id 0 would match it.
    return id != 0 && slot < slots_.size() && slots_[slot].id == id;
}

bool Scheduler::cancel(EventId id)
{
    if (!scheduled(id)) {
        return false;
    }
    Slot &slot = slots_[id & kSlotMask];
    slot.id = 0;
    --live_;
    // A Timer's slot keeps its callback for the next arm() and must not reach the free list.
    if (!slot.owned) {
        slot.callback = nullptr;
        free_slots_.push_back(static_cast<uint32_t>(id & kSlotMask));
    }
    return true;
}

void Scheduler::drop_stale() const
{
    while (!heap_.empty() && stale(heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        heap_.pop_back();
    }
}

void Scheduler::run_due(Time when)
{
    for (;;) {
        drop_stale();
        if (heap_.empty() || heap_.front().when > when) {
            break;
        }
        Entry entry = heap_.front();
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        heap_.pop_back();
        uint32_t index = static_cast<uint32_t>(entry.id & kSlotMask);
        Slot &slot = slots_[index];
        // Cleared before the callback runs, so a timer's callback can arm it again without
        // cancelling anything.
        slot.id = 0;
        --live_;
        if (entry.when > now_) {
            now_ = entry.when;
        }
        ++events_run_;
        if (slot.owned) {
            // A timer's callback stays in its slot; the callback may arm it again.
            slot.callback();
        } else {
            // Moved out before the slot is freed, because the callback may schedule an event that
            // takes this very slot.
            std::function<void()> callback = std::move(slot.callback);
            slot.callback = nullptr;
            free_slots_.push_back(index);
            callback();
        }
    }
    if (when > now_) {
        now_ = when;
    }
}

Scheduler::Timer::Timer(Scheduler &scheduler, std::function<void()> callback)
    : scheduler_(scheduler), slot_(scheduler.take_slot())
{
    Slot &slot = scheduler_.slots_[slot_];
    slot.callback = std::move(callback);
    slot.owned = true;
}

Scheduler::Timer::~Timer()
{
    // Must precede clearing owned: cancel() would otherwise free the slot too, and it would be
    // listed twice.
    disarm();
    Slot &slot = scheduler_.slots_[slot_];
    slot.owned = false;
    slot.callback = nullptr;
    scheduler_.free_slots_.push_back(slot_);
}

void Scheduler::Timer::arm(Time when)
{
    // push() overwrites the slot's id, so an event still pending would stay counted in live_.
    disarm();
    scheduler_.push(when, slot_);
}

void Scheduler::Timer::disarm()
{
    EventId id = scheduler_.slots_[slot_].id;
    if (id != 0) {
        scheduler_.cancel(id);
    }
}

bool Scheduler::Timer::armed() const { return scheduler_.slots_[slot_].id != 0; }

} // namespace sim

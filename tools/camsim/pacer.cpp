#include "tools/camsim/pacer.h"

#include <algorithm>

namespace camsim {

namespace {

sim::Time to_sim(double seconds)
{
    return seconds <= 0 ? 0 : static_cast<sim::Time>(seconds * static_cast<double>(sim::kSecond));
}
double to_seconds(sim::Time t) { return static_cast<double>(t) / static_cast<double>(sim::kSecond); }

} // namespace

sim::Time Pacer::slice_for(sim::Time remaining, double host_left) const
{
    // As much as the host is expected to manage in the time left, never less than a small
    // slice: a frame always makes some progress.
    sim::Time affordable = std::clamp(to_sim(rate_ * host_left), settings_.min_slice, settings_.max_slice);
    return std::min(remaining, affordable);
}

void Pacer::learn(sim::Time span, double host_seconds)
{
    if (span == 0) {
        return;
    }
    double measured = to_seconds(span) / std::max(host_seconds, 1e-7);
    // Down at once, when the firmware's work turns costly; up by at most twice per slice, so
    // that one cheap slice does not buy an expensive long one.
    rate_ = std::min(measured, 2 * rate_);
}

void Pacer::measure(double real, sim::Time now)
{
    if (!measuring_) {
        measuring_ = true;
        speed_real_ = real;
        speed_sim_ = now;
        return;
    }
    if (real - speed_real_ >= settings_.speed_window_seconds) {
        speed_ = to_seconds(now - speed_sim_) / (real - speed_real_);
        speed_real_ = real;
        speed_sim_ = now;
    }
}

sim::Time Pacer::run_frame(sim::Time now, const Advance &advance, bool flat_out)
{
    const double start = clock_();
    sim::Time goal;
    if (flat_out) {
        goal = now + 3600 * sim::kSecond; // the frame's share of host time is the limit
        anchored_ = false;
        measuring_ = false;
    } else {
        if (!anchored_) {
            anchored_ = true;
            anchor_real_ = start;
            anchor_sim_ = now;
        }
        goal = anchor_sim_ + to_sim(start - anchor_real_);
        if (goal > now + settings_.max_lag) {
            // The host has fallen behind: what it cannot make up is dropped.
            anchor_real_ = start;
            anchor_sim_ = now + settings_.max_lag;
            goal = anchor_sim_;
        }
        measure(start, now);
    }

    while (now < goal) {
        double host_left = settings_.budget_seconds - (clock_() - start);
        if (host_left <= 0) {
            break;
        }
        sim::Time slice = slice_for(goal - now, host_left);
        double before = clock_();
        sim::Time reached = advance(slice);
        learn(reached > now ? reached - now : 0, clock_() - before);
        bool stopped = reached < now + slice;
        now = reached;
        if (stopped) {
            break;
        }
    }
    fell_short_ = now < goal;
    next_frame_ = start + settings_.frame_seconds;
    return now;
}

double Pacer::wait() const
{
    if (fell_short_) {
        return 0;
    }
    return std::max(0.0, next_frame_ - clock_());
}

} // namespace camsim

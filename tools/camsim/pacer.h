// Paces the simulation to real time for the window: one display frame at a time, the
// simulation is advanced in slices until it has caught up with real time or the frame's share
// of host time is spent, so that the window is presented again however slow the firmware's
// current work is to simulate (a save costs the host many times its simulated time).
//
// Simulated time never runs ahead of real time. When the host cannot keep up, the simulation
// falls behind by at most max_lag and the rest is dropped, rather than raced through later: a
// stall of the host does not become a burst of fast-forwarded firmware. speed() and behind()
// say how it is going, for the status.
//
// The clock is handed in, so that the pacing can be tested without waiting; camsim's window
// passes the host's monotonic clock. Nothing of the models reads it.
#pragma once

#include <functional>

#include "sim/core/time.h"

namespace camsim {

class Pacer {
public:
    // Real seconds from any fixed point.
    using Clock = std::function<double()>;
    // Runs the simulation on by up to `span`; returns the simulated time it reached. Reaching
    // less than asked (the end of the run, a quit) ends the frame.
    using Advance = std::function<sim::Time(sim::Time span)>;

    struct Settings {
        double frame_seconds = 1.0 / 60; // a display frame
        double budget_seconds = 0.012;   // host time for simulating, per frame; the rest draws
        sim::Time max_lag = 2 * sim::kSecond / 60;
        sim::Time min_slice = 100 * sim::kMicrosecond;
        // However cheap the last slices were: the next may be where a save starts, costing the
        // host tens of times its simulated time, and the window should not stop for long then.
        sim::Time max_slice = 4 * sim::kMillisecond;
        double speed_window_seconds = 0.5; // speed() is measured over this much real time
    };

    explicit Pacer(Clock clock) : Pacer(std::move(clock), Settings{}) {}
    Pacer(Clock clock, Settings settings) : clock_(std::move(clock)), settings_(settings) {}

    // One frame's simulation from `now`. `flat_out` ignores real time (the firmware finishing
    // its work when a run ends): as much as the frame's budget allows; real time is taken up
    // again afterwards from where the simulation stands.
    sim::Time run_frame(sim::Time now, const Advance &advance, bool flat_out = false);

    // Real seconds to wait before the next frame: 0 when the last frame fell short.
    double wait() const;
    // Simulated seconds per real second, measured over the last speed window; 0 until then.
    double speed() const { return speed_; }
    // The simulation runs noticeably slower than real time.
    bool behind() const { return speed_ > 0 && speed_ < 0.95; }

private:
    sim::Time slice_for(sim::Time remaining, double host_left) const;
    void learn(sim::Time span, double host_seconds);
    void measure(double real, sim::Time now);

    Clock clock_;
    Settings settings_;
    bool anchored_ = false;
    double anchor_real_ = 0;
    sim::Time anchor_sim_ = 0;
    double rate_ = 1.0; // simulated seconds per host second, from the slices so far
    double next_frame_ = 0;
    bool fell_short_ = false;
    bool measuring_ = false;
    double speed_real_ = 0;
    sim::Time speed_sim_ = 0;
    double speed_ = 0;
};

} // namespace camsim

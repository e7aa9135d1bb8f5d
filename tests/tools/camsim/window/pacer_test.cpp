// The window's pacing, on a pretend host whose clock moves only by what simulating and drawing
// cost it: simulated time never runs ahead of real time, each frame keeps to its share of host
// time however costly the firmware's work is, a stalled host is not followed by a burst, and
// the speed and the falling behind are reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "tools/camsim/pacer.h"

namespace {

using camsim::Pacer;

constexpr double kDrawSeconds = 0.002; // presenting a frame
constexpr double kRunSeconds = 3;

double seconds(sim::Time t) { return static_cast<double>(t) / static_cast<double>(sim::kSecond); }

// A host on which a simulated second costs cost(real) host seconds, and that may stall once
// between two frames (suspended, swapping, another program's turn).
struct Host {
    std::function<double(double real)> cost;
    double stall_at = -1, stall_seconds = 0;

    double real = 0;
    sim::Time now = 0;
};

struct Frame {
    double start, end;  // real time around run_frame
    sim::Time from, to; // simulated time around it
    double cost;        // the dearest cost per simulated second in it
};

// Frames as the window runs them: simulate, draw, wait.
std::vector<Frame> run_frames(Host &host)
{
    Pacer pacer([&host] { return host.real; });
    std::vector<Frame> frames;
    while (host.real < kRunSeconds) {
        if (host.stall_at >= 0 && host.real >= host.stall_at) {
            host.real += host.stall_seconds;
            host.stall_at = -1;
        }
        Frame frame{host.real, 0, host.now, 0, 0};
        host.now = pacer.run_frame(host.now, [&](sim::Time span) {
            frame.cost = std::max(frame.cost, host.cost(host.real));
            host.real += seconds(span) * host.cost(host.real);
            return host.now += span;
        });
        frame.end = host.real;
        frame.to = host.now;
        frames.push_back(frame);
        host.real += kDrawSeconds;
        host.real += pacer.wait();
    }
    // What the status shows at the end.
    frames.push_back(Frame{pacer.speed(), pacer.behind() ? 1.0 : 0.0, 0, 0, 0});
    return frames;
}

struct Case {
    const char *name;
    std::function<double(double)> cost;
    double stall_at, stall_seconds;
    double speed_min, speed_max; // as measured at the end
    bool behind;
    double lost_min, lost_max; // real time not simulated by the end, seconds
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Pacing : public ::testing::TestWithParam<Case> {};

TEST_P(Pacing, FollowsRealTimeWithinEachFramesShare)
{
    const Case &c = GetParam();
    Host host{c.cost, c.stall_at, c.stall_seconds};
    std::vector<Frame> frames = run_frames(host);
    const Frame status = frames.back();
    frames.pop_back();
    const Pacer::Settings settings;

    std::set<double> costs;
    unsigned over_share = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i) + " at " + std::to_string(f.start) + " s");
        // Never ahead of real time, counted from the first frame.
        EXPECT_LE(seconds(f.to - frames[0].from), f.start - frames[0].start + 1e-9);
        // Every frame after the first makes progress, so the window shows a live firmware.
        if (i > 0) {
            EXPECT_GT(f.to, f.from);
        }
        // A frame overruns its share by at most its last slice; by more than the smallest
        // slice only where the cost has just changed and the pacing has not seen it yet.
        double host_seconds = f.end - f.start;
        EXPECT_LE(host_seconds, settings.budget_seconds + seconds(settings.max_slice) * f.cost + 1e-9);
        if (host_seconds > settings.budget_seconds + seconds(settings.min_slice) * f.cost + 1e-9) {
            ++over_share;
        }
        if (f.cost > 0) {
            costs.insert(f.cost);
        }
    }
    EXPECT_LE(over_share, costs.size()) << "frames that overran their share by more than a small slice";

    const Frame &last = frames.back();
    double lost = (last.start - frames[0].start) - seconds(last.to - frames[0].from);
    EXPECT_GE(lost, c.lost_min);
    EXPECT_LE(lost, c.lost_max);
    EXPECT_GE(status.start, c.speed_min) << "speed";
    EXPECT_LE(status.start, c.speed_max) << "speed";
    EXPECT_EQ(status.end != 0, c.behind) << "behind";
}

// A save costs the host about thirty times its simulated time (sim/README.md).
const Case kCases[] = {
    {"idle_firmware", [](double) { return 0.001; }, -1, 0, 0.97, 1.02, false, 0, 2.0 / 60},
    {"a_save", [](double) { return 30.0; }, -1, 0, 0.02, 1.0 / 30, true, 2.5, kRunSeconds},
    {"a_save_starting_after_a_second", [](double real) { return real < 1 ? 0.001 : 30.0; }, -1, 0, 0.02, 1.0 / 30, true,
     1.5, kRunSeconds},
    {"a_host_a_little_too_slow", [](double) { return 1.5; }, -1, 0, 0.5, 0.67, true, 0.8, 1.5},
    // The second the host was away is dropped but for the lag allowed, not raced through
    // afterwards.
    {"a_host_stalled_for_a_second", [](double) { return 0.001; }, 0.5, 1.0, 0.97, 1.02, false, 1.0 - 2.0 / 60 - 0.001,
     1.0 + 2.0 / 60},
};

INSTANTIATE_TEST_SUITE_P(Hosts, Pacing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Pacing, FlatOutIgnoresRealTimeAndTakesItUpAgainAfterwards)
{
    Host host{[](double) { return 0.001; }};
    Pacer pacer([&host] { return host.real; });
    auto advance = [&](sim::Time span) {
        host.real += seconds(span) * host.cost(host.real);
        return host.now += span;
    };
    host.now = pacer.run_frame(host.now, advance);
    host.real += 0.020;
    host.now = pacer.run_frame(host.now, advance);
    sim::Time paced = host.now;
    EXPECT_LE(seconds(paced), 0.020 + 1e-9);

    // Finishing a card write: as far as the frame's share allows, not just a frame's worth.
    host.real += 0.020;
    host.now = pacer.run_frame(host.now, advance, true);
    EXPECT_GT(seconds(host.now - paced), 1.0);
    EXPECT_EQ(pacer.wait(), 0.0);

    // Paced again: from where the simulation stands, without running ahead to make up for it
    // or holding back to let real time catch up.
    sim::Time ahead = host.now;
    host.real += 0.020;
    host.now = pacer.run_frame(host.now, advance);
    host.real += 0.020;
    host.now = pacer.run_frame(host.now, advance);
    EXPECT_NEAR(seconds(host.now - ahead), 0.020, 0.001);
}

} // namespace

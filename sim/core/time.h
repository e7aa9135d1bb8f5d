// Simulated time. The board runs on one virtual clock counted in picoseconds, so that processor
// cycles at any of the clock rates the system-control model can derive, bit times of the serial
// buses and frame periods of the video devices all fall on whole ticks (2^64 ps is 213 days).
// Nothing in the simulator ever reads the wall clock for simulated time.
#pragma once

#include <cstdint>

namespace sim {

using Time = uint64_t;

constexpr Time kPicosecond = 1;
constexpr Time kNanosecond = 1000 * kPicosecond;
constexpr Time kMicrosecond = 1000 * kNanosecond;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;

constexpr Time milliseconds(uint64_t n) { return n * kMillisecond; }
constexpr Time microseconds(uint64_t n) { return n * kMicrosecond; }
constexpr double to_milliseconds(Time t) { return static_cast<double>(t) / static_cast<double>(kMillisecond); }

} // namespace sim

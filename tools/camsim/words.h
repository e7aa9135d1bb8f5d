// Words from the user, shown back in camsim's messages and read as numbers.
//
// Whatever a user gives camsim (an option's value, a word of a script, a file name) may be
// anything at all: megabytes long, with NUL, escape sequences or broken UTF-8 in it. A message
// shows such a word through quoted() only, so that it stays one short line a terminal prints
// as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace camsim {

// The word in single quotes: control bytes, quotes, backslashes and bytes that are not UTF-8
// shown as escapes (\n, \t, \', \\, \xNN), cut after `shown` characters with "..." and the
// word's length in bytes: 'abc', 'a\x00b', 'xxxx...' (5242880 bytes).
constexpr size_t kShownCharacters = 64;
std::string quoted(std::string_view word, size_t shown = kShownCharacters);
// A file name the same way, shown whole up to the longest path the system takes (4096 bytes):
// a name cut short would not say which file was meant.
constexpr size_t kShownPathCharacters = 4096;
inline std::string quoted_file(std::string_view path) { return quoted(path, kShownPathCharacters); }

// The longest simulated time camsim takes, on the command line or in a script, in ms. The
// simulated clock counts picoseconds in 64 bits, which holds 213 days; times of up to 200 days
// leave room for what a run does after its end (finishing a card write) and for events the
// models schedule ahead.
constexpr uint64_t kMaxTimeMs = 200ull * 24 * 60 * 60 * 1000;
// "17280000000 ms (200 days)", for messages.
std::string max_time_text();

// A whole number of milliseconds, digits only, 0 to kMaxTimeMs. False for anything else;
// `too_large` tells a number past the limit from a word that is no number.
bool parse_milliseconds(std::string_view word, uint64_t &ms, bool &too_large);

} // namespace camsim

// Tables of misuse: what a model must record when the firmware uses it wrongly.
#pragma once

#include <functional>
#include <vector>

#include "sim/core/errors.h"

namespace test_support {

// One wrong use: what it is, the doing of it, and a part of the model error it must leave.
struct Misuse {
    const char *what;
    std::function<void()> misuse;
    const char *error;
};

// Does each case on a board of its own: `run` makes a fresh board, carries the case's misuse out
// on it and returns the board's errors (the board goes with the case). Each list must hold an
// error containing the case's text; `run` adds any check of its own on the board it made.
void ExpectEachRecorded(const std::vector<Misuse> &cases, const std::function<sim::ModelErrors(const Misuse &)> &run);

} // namespace test_support

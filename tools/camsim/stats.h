// The statistics of a run, as JSON.
#pragma once

#include <optional>
#include <string>

#include "sim/board/board.h"

namespace camsim {

// `daughter_board` is the firmware's g_eDaughterType after the run; left out for an image that
// has none (any Cortex-M3 image that is not this board's firmware).
std::string stats_json(const sim::Board &board, std::optional<unsigned> daughter_board);

} // namespace camsim

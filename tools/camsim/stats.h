// The statistics of a run, as JSON.
#pragma once

#include <string>

#include "sim/board/board.h"

namespace camsim {

// `daughter_board` is the firmware's g_eDaughterType after the run.
std::string stats_json(const sim::Board &board, unsigned daughter_board);

} // namespace camsim

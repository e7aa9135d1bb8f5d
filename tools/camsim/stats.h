// The statistics of a run, as JSON.
#pragma once

#include <optional>
#include <string>

#include "sim/board/board.h"

namespace camsim {

// `daughter_board` is the firmware's g_eDaughterType after the run; left out for an image that
// has none (any Cortex-M3 image that is not this board's firmware).
std::string stats_json(const sim::Board &board, std::optional<unsigned> daughter_board);

// The daughter board fitted, by what its ID EEPROM holds: "the FPGA camera daughter board".
std::string fitted_board_words(sim::EepromContent content);
// What the firmware found at start-up, from its daughter-board kind: "the FPGA camera daughter
// board", "no daughter board".
std::string found_board_words(unsigned daughter_board);

} // namespace camsim

// The emulator library's page locks, which every store of the emulated processor to RAM takes,
// made free (page_locks.cpp says why this is sound, and for which release of the library).
#pragma once

#include <cstdint>

namespace sim {

// Whether the page locks are ours: true for the release of the library this was checked
// against, false for any other (whose own locks are then used).
bool emulator_page_locks_free();

// How many locks were taken for nothing so far on this thread: a store to RAM takes one.
uint64_t emulator_page_locks_taken();

} // namespace sim

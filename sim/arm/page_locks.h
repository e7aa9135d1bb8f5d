// The emulator library's page locks, which every store of the emulated processor to RAM takes,
// made free (page_locks.cpp says why this is sound, and for which release of the library).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Whether the page locks are ours: true for the build of the library this was checked against
// (its release and its build id), false for any other (whose own locks are then used).
bool emulator_page_locks_free();
// The GNU build id of the loaded library, in hex (empty when it has none).
std::string emulator_library_build_id();

// Binds an engine to the calling thread on its first use; false when another thread has it
// (the processor refuses to run it then). An engine that is closed is forgotten.
bool emulator_engine_claim(const void *engine);
void emulator_engine_closed(const void *engine);

// How many locks were taken for nothing so far on this thread: a store that goes through the
// library's check for translated code takes one.
uint64_t emulator_page_locks_taken();

// Lets the engine's stores to this RAM (mapped from `host`, at `guest`) skip the library's check
// for translated code on pages that have never held any (page_locks.cpp). Call it after mapping
// and before the first run; false where the library is not the checked build.
bool emulator_fast_stores(const void *engine, uint64_t guest, const void *host, uint64_t size);

} // namespace sim

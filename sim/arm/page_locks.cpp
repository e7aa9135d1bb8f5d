// Every store the emulated processor makes to RAM takes the library's check for self-modifying
// code. The library of this Debian release (2.0.1) keeps no record of which pages are free of
// translated code, so no store skips the check, and the check begins by locking the pages the
// store touches: it builds a search tree of them (a malloc, a tree, two frees) before it looks
// whether the page holds any translated code at all. Measured on a loop of stores: 68 ns a store
// against 1.5 ns a load; the board image spent half its host time there, idle or saving.
//
// Those locks guard the library's page records against emulated processors on other threads.
// An engine runs on its caller's thread alone, and in this release nothing but the unlock looks
// into the set of locked pages: of its five callers, the store check hands it to the
// invalidation, which ignores it (the compiler dropped the parameter), and all five then to
// page_collection_unlock. So this program defines the lock and the unlock itself, as taking and
// releasing nothing. The check proper
// stays the library's: a store over translated code still drops that code (the Arm processor's
// tests run code that rewrites itself in SRAM).
//
// The dynamic linker binds the library's calls to the executable's definitions first (camera_sim
// exports these two names, sim/CMakeLists.txt). For any other release of the library, whose
// insides were not checked, both pass straight through to the library's own.

#include "sim/arm/page_locks.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct PageCollection;

using LockFunction = PageCollection *(*)(void *uc, uint64_t start, uint64_t end);
using UnlockFunction = void (*)(PageCollection *set);

// What a lock taken for nothing hands back: never looked into, only given back to the unlock.
char g_nothing_locked;
thread_local uint64_t t_taken = 0; // of this thread's engines

struct Library {
    bool checked_release = false;
    LockFunction lock = nullptr;
    UnlockFunction unlock = nullptr;
};

const Library &library()
{
    static const Library found = [] {
        Library l;
        l.checked_release = (uc_version(nullptr, nullptr) >> 8) == 0x020001;
        l.lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "page_collection_lock_arm"));
        l.unlock = reinterpret_cast<UnlockFunction>(dlsym(RTLD_NEXT, "page_collection_unlock_arm"));
        if (!l.checked_release && (l.lock == nullptr || l.unlock == nullptr)) {
            std::fprintf(stderr, "sim: the emulator library calls page locks it does not define\n");
            std::abort();
        }
        return l;
    }();
    return found;
}

} // namespace

extern "C" {

PageCollection *page_collection_lock_arm(void *uc, uint64_t start, uint64_t end)
{
    const Library &l = library();
    if (!l.checked_release) {
        return l.lock(uc, start, end);
    }
    ++t_taken;
    return reinterpret_cast<PageCollection *>(&g_nothing_locked);
}

void page_collection_unlock_arm(PageCollection *set)
{
    if (set != reinterpret_cast<PageCollection *>(&g_nothing_locked)) {
        library().unlock(set);
    }
}

} // extern "C"

namespace sim {

bool emulator_page_locks_free() { return library().checked_release; }

uint64_t emulator_page_locks_taken() { return t_taken; }

} // namespace sim

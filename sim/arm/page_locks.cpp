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
// exports these two names, sim/CMakeLists.txt). They are free only in the very build of the
// library whose code was read: its release number and its build id (the GNU build-id note of the
// loaded libunicorn, which changes with any rebuild). For any other build both pass straight
// through to the library's own; a library that has neither never calls them.
//
// Free locks are sound while each engine runs on one thread: the first lock an engine takes
// binds it to its thread, and a lock taken for it on another thread is refused with a message
// (the processor checks that before each run, page_locks.h).

#include "sim/arm/page_locks.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

struct PageCollection;

using LockFunction = PageCollection *(*)(void *uc, uint64_t start, uint64_t end);
using UnlockFunction = void (*)(PageCollection *set);

// The build whose page-lock callers were read (Debian's libunicorn2 2.0.1.post1-1+b1, amd64).
constexpr unsigned kCheckedRelease = 0x020001;
constexpr const char *kCheckedBuildId = "f439d3d09a3fefbcc7d4014bd3f67c12d55957e6";

// What a lock taken for nothing hands back: never looked into, only given back to the unlock.
char g_nothing_locked;
thread_local uint64_t t_taken = 0; // of this thread's engines

struct Library {
    bool checked_build = false;
    std::string build_id;
    LockFunction lock = nullptr;
    UnlockFunction unlock = nullptr;
};

struct Search {
    const void *base;
    std::string id;
};

// The build id of the loaded object whose load address is `base`, in hex; empty without one.
std::string build_id_of(const void *base)
{
    Search search{base, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            Search &s = *static_cast<Search *>(data);
            if (reinterpret_cast<const void *>(info->dlpi_addr) != s.base) {
                return 0;
            }
            for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) {
                    continue;
                }
                const auto *p = reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr);
                const uint8_t *end = p + ph.p_memsz;
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, p, sizeof note);
                    const uint8_t *name = p + sizeof note;
                    const uint8_t *desc = name + ((note.n_namesz + 3) & ~3u);
                    if (desc + note.n_descsz > end) {
                        break;
                    }
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        static const char kHex[] = "0123456789abcdef";
                        for (unsigned k = 0; k < note.n_descsz; ++k) {
                            s.id += kHex[desc[k] >> 4];
                            s.id += kHex[desc[k] & 15];
                        }
                        return 1;
                    }
                    p = desc + ((note.n_descsz + 3) & ~3u);
                }
            }
            return 1;
        },
        &search);
    return search.id;
}

const Library &library()
{
    static const Library found = [] {
        Library l;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&uc_version), &info) != 0) {
            l.build_id = build_id_of(info.dli_fbase);
        }
        l.checked_build = (uc_version(nullptr, nullptr) >> 8) == kCheckedRelease && l.build_id == kCheckedBuildId;
        l.lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "page_collection_lock_arm"));
        l.unlock = reinterpret_cast<UnlockFunction>(dlsym(RTLD_NEXT, "page_collection_unlock_arm"));
        return l;
    }();
    return found;
}

// Which thread each engine runs on (bound by its first use), and this thread's last engine.
std::mutex g_owners_mutex;
std::unordered_map<const void *, std::thread::id> g_owners;
thread_local const void *t_engine = nullptr;

bool claim(const void *uc)
{
    std::lock_guard<std::mutex> hold(g_owners_mutex);
    auto [at, fresh] = g_owners.try_emplace(uc, std::this_thread::get_id());
    if (!fresh && at->second != std::this_thread::get_id()) {
        return false;
    }
    t_engine = uc;
    return true;
}

[[noreturn]] void refuse(const char *what)
{
    std::fprintf(stderr, "sim: %s\n", what);
    std::abort();
}

} // namespace

extern "C" {

PageCollection *page_collection_lock_arm(void *uc, uint64_t start, uint64_t end)
{
    const Library &l = library();
    if (!l.checked_build) {
        if (l.lock == nullptr) {
            refuse("the emulator library calls a page lock it does not define");
        }
        return l.lock(uc, start, end);
    }
    if (uc != t_engine && !claim(uc)) {
        // Reached only past the processor's own check (emulator_engine_claim): a bug, not input.
        refuse("an emulator engine is used from a second thread; its page locks are free only on one");
    }
    ++t_taken;
    return reinterpret_cast<PageCollection *>(&g_nothing_locked);
}

void page_collection_unlock_arm(PageCollection *set)
{
    if (set != reinterpret_cast<PageCollection *>(&g_nothing_locked) && library().unlock != nullptr) {
        library().unlock(set);
    }
}

} // extern "C"

namespace sim {

bool emulator_page_locks_free() { return library().checked_build; }

std::string emulator_library_build_id() { return library().build_id; }

bool emulator_engine_claim(const void *engine) { return engine == t_engine || claim(engine); }

void emulator_engine_closed(const void *engine)
{
    std::lock_guard<std::mutex> hold(g_owners_mutex);
    g_owners.erase(engine);
    if (t_engine == engine) {
        t_engine = nullptr;
    }
}

uint64_t emulator_page_locks_taken() { return t_taken; }

} // namespace sim

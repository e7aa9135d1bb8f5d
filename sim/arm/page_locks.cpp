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
//
// The same build's record of which RAM pages hold translated code is the program's own too
// (tlb_protect_code and tlb_set_page_with_attrs, further down): it lets stores to pages that
// never held code skip the check altogether.

#include "sim/arm/page_locks.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct PageCollection;

using LockFunction = PageCollection *(*)(void *uc, uint64_t start, uint64_t end);
using UnlockFunction = void (*)(PageCollection *set);
using ProtectFunction = void (*)(void *uc, uint64_t ram_addr);
using SetPageFunction = void (*)(void *cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
                                 uint32_t size);
using SetDirtyFunction = void (*)(void *cpu, uint32_t vaddr);
using ResetDirtyFunction = void (*)(void *cpu, uintptr_t host_start, uintptr_t length);
using MapRamFunction = void *(*)(void *uc, void *block, uint64_t ram_addr);

// The build whose page-lock callers were read (Debian's libunicorn2 2.0.1.post1-1+b1, amd64).
constexpr unsigned kCheckedRelease = 0x020001;
constexpr const char *kCheckedBuildId = "f439d3d09a3fefbcc7d4014bd3f67c12d55957e6";

// What a lock taken for nothing hands back: never looked into, only given back to the unlock.
char g_nothing_locked;
thread_local uint64_t t_taken = 0; // of this thread's engines

struct Library {
    bool checked_build = false;
    bool fast_stores = false; // the checked build, with every function the fast stores use
    std::string build_id;
    LockFunction lock = nullptr;
    UnlockFunction unlock = nullptr;
    ProtectFunction protect_code = nullptr;
    SetPageFunction set_page = nullptr;
    SetDirtyFunction set_dirty = nullptr;
    ResetDirtyFunction reset_dirty = nullptr;
    MapRamFunction map_ram = nullptr;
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
        l.protect_code = reinterpret_cast<ProtectFunction>(dlsym(RTLD_NEXT, "tlb_protect_code_arm"));
        l.set_page = reinterpret_cast<SetPageFunction>(dlsym(RTLD_NEXT, "tlb_set_page_with_attrs_arm"));
        l.set_dirty = reinterpret_cast<SetDirtyFunction>(dlsym(RTLD_NEXT, "tlb_set_dirty_arm"));
        l.reset_dirty = reinterpret_cast<ResetDirtyFunction>(dlsym(RTLD_NEXT, "tlb_reset_dirty_arm"));
        l.map_ram = reinterpret_cast<MapRamFunction>(dlsym(RTLD_NEXT, "qemu_map_ram_ptr_arm"));
        l.fast_stores = l.checked_build && l.protect_code != nullptr && l.set_page != nullptr &&
                        l.set_dirty != nullptr && l.reset_dirty != nullptr && l.map_ram != nullptr;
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

// Where the checked build keeps what the fast stores need (read from its code: uc_emu_stop,
// tlb_set_dirty and tlb_protect_code load them from there).
constexpr size_t kEngineCpu = 0x180;      // the engine's processor
constexpr size_t kCpuEngine = 0x81a8;     // the processor's engine
constexpr size_t kEnginePageBits = 0x268; // the engine's page size record; its bit count at +4
constexpr int kPageWrite = 2;             // a translation's write permission
constexpr size_t kCpuRegisters = 0x96f0;  // from the processor: its state, r0 first (arm_reg_read)
static_assert(UC_ARM_REG_R12 - UC_ARM_REG_R0 == 12, "r0 to r12 in one run of ids");

template <typename T> T field(const void *object, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char *>(object) + offset, sizeof value);
    return value;
}

unsigned page_bits(const void *uc) { return field<unsigned>(field<const void *>(uc, kEnginePageBits), 4); }

// An engine's RAM whose stores may skip the library's check for translated code, and which of its
// pages have held translated code: those keep the check for good (the library calls nothing when a
// page loses its last translation, so a page once marked stays so, which only costs speed).
struct FastRam {
    uint64_t guest = 0;
    const uint8_t *host = nullptr;
    uint64_t size = 0;
    std::vector<bool> code; // a page each
};

// This thread's last look-up, good while no engine has been added or closed since (on any thread:
// a closed engine's address may come back as another's).
std::unordered_map<const void *, std::vector<FastRam>> g_fast_ram; // guarded by g_owners_mutex
std::atomic<uint64_t> g_fast_ram_changes{0};
thread_local const void *t_fast_engine = nullptr;
thread_local std::vector<FastRam> *t_fast_ram = nullptr;
thread_local uint64_t t_fast_ram_changes = 0;

std::vector<FastRam> *fast_ram_of(const void *uc)
{
    if (uc == t_fast_engine && t_fast_ram_changes == g_fast_ram_changes.load(std::memory_order_acquire)) {
        return t_fast_ram;
    }
    std::lock_guard<std::mutex> hold(g_owners_mutex);
    auto at = g_fast_ram.find(uc);
    t_fast_engine = uc;
    t_fast_ram = at == g_fast_ram.end() ? nullptr : &at->second;
    t_fast_ram_changes = g_fast_ram_changes.load(std::memory_order_relaxed);
    return t_fast_ram;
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

// Every store to RAM goes the slow way in this build: its record of which RAM pages hold
// translated code always answers "this one may", so every translation it makes for a RAM page
// sends stores through the check for translated code (a call, the address's region looked up
// again, the check itself: about 25 ns a store). The library does tell when a page receives its
// first translation (tlb_protect_code) and can mark a page's translations either way
// (tlb_set_dirty, tlb_reset_dirty). So the program keeps the record itself, for the RAM the
// processor hands it (emulator_fast_stores): a page's translations are made for the fast store
// unless the page has held code, and a page that receives code has all its translations sent
// back through the check before that code can run. Writes over code are caught as before.

void tlb_protect_code_arm(void *uc, uint64_t ram_addr)
{
    const Library &l = library();
    if (l.protect_code != nullptr) {
        l.protect_code(uc, ram_addr);
    }
    std::vector<FastRam> *ram = l.fast_stores ? fast_ram_of(uc) : nullptr;
    if (ram == nullptr) {
        return;
    }
    const unsigned bits = page_bits(uc);
    const auto *host = static_cast<const uint8_t *>(l.map_ram(uc, nullptr, ram_addr));
    for (FastRam &r : *ram) {
        if (host >= r.host && host < r.host + r.size) {
            r.code[static_cast<size_t>(host - r.host) >> bits] = true;
        }
    }
    l.reset_dirty(field<void *>(uc, kEngineCpu), reinterpret_cast<uintptr_t>(host), uintptr_t{1} << bits);
}

void tlb_set_page_with_attrs_arm(void *cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
                                 uint32_t size)
{
    const Library &l = library();
    if (l.set_page == nullptr) {
        refuse("the emulator library calls a translation fill it does not define");
    }
    l.set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    if (!l.fast_stores || (prot & kPageWrite) == 0 || vaddr != paddr) {
        return;
    }
    const void *uc = field<const void *>(cpu, kCpuEngine);
    std::vector<FastRam> *ram = fast_ram_of(uc);
    if (ram == nullptr) {
        return;
    }
    const unsigned bits = page_bits(uc);
    for (const FastRam &r : *ram) {
        if (paddr >= r.guest && paddr - r.guest < r.size && !r.code[(paddr - r.guest) >> bits]) {
            // Matches only a plain RAM translation of this page still marked for the check.
            l.set_dirty(cpu, vaddr);
        }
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
    g_fast_ram.erase(engine);
    g_fast_ram_changes.fetch_add(1, std::memory_order_release);
    if (t_engine == engine) {
        t_engine = nullptr;
    }
}

bool emulator_fast_stores(const void *engine, uint64_t guest, const void *host, uint64_t size)
{
    if (!library().fast_stores) {
        return false;
    }
    const unsigned bits = page_bits(engine);
    std::lock_guard<std::mutex> hold(g_owners_mutex);
    FastRam r;
    r.guest = guest;
    r.host = static_cast<const uint8_t *>(host);
    r.size = size;
    r.code.assign(static_cast<size_t>((size + (uint64_t{1} << bits) - 1) >> bits), false);
    g_fast_ram[engine].push_back(std::move(r));
    g_fast_ram_changes.fetch_add(1, std::memory_order_release);
    return true;
}

uint64_t emulator_page_locks_taken() { return t_taken; }

const uint32_t *emulator_core_registers(void *engine)
{
    if (!library().checked_build) {
        return nullptr;
    }
    const char *cpu = field<const char *>(engine, kEngineCpu);
    if (cpu == nullptr) {
        return nullptr;
    }
    const uint32_t *regs = reinterpret_cast<const uint32_t *>(cpu + kCpuRegisters);
    // Proved on this engine before it is trusted: a pattern written through the library reads
    // back there, and the registers are put back as they were.
    uc_engine *uc = static_cast<uc_engine *>(engine);
    uint32_t saved[13] = {};
    bool same = true;
    for (int i = 0; i <= 12; ++i) {
        uc_reg_read(uc, UC_ARM_REG_R0 + i, &saved[i]);
        uint32_t pattern = 0xA5C30000u + static_cast<uint32_t>(i) * 0x1111u;
        uc_reg_write(uc, UC_ARM_REG_R0 + i, &pattern);
        uint32_t there = 0;
        std::memcpy(&there, regs + i, sizeof there);
        same = same && there == pattern;
    }
    for (int i = 0; i <= 12; ++i) {
        uc_reg_write(uc, UC_ARM_REG_R0 + i, &saved[i]);
    }
    return same ? regs : nullptr;
}

} // namespace sim

// PC binding: forwards the firmware's accesses to the installed HostCore, models the
// exclusive monitor and holds the ROM tables.

#include "host_core.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core.h"
#include "platform/hwreg.h"
#include "platform/rom_table.h"

namespace platform {
namespace {

// Carries the firmware's register accesses, waits and interrupt masking to whichever HostCore is
// installed, and keeps two things of its own: the exclusive monitor's flag and the ROM function
// table. Register access without a core aborts with a message, so HostCoreSet must come first; the
// exclusive pair and the ROM table work without one. The core is borrowed, never deleted here, and
// must outlive its use.
HostCore *g_core = nullptr;
bool g_exclusive_armed = false;

constexpr unsigned kRomTables = 16;
constexpr unsigned kRomSlots = 32;
RomFunction g_rom[kRomTables][kRomSlots] = {};

// The text in what names the operation for the message printed before aborting.
HostCore &Core(const char *what)
{
    if (g_core == nullptr) {
        std::fprintf(stderr, "platform: %s with no board attached (HostCoreSet was not called)\n", what);
        std::abort();
    }
    return *g_core;
}

} // namespace

void HostCoreSet(HostCore *core) { g_core = core; }
HostCore *HostCoreGet() { return g_core; }
void HostExclusiveMonitorClear() { g_exclusive_armed = false; }
bool HostExclusiveMonitorArmed() { return g_exclusive_armed; }

uint32_t HostRead(uint32_t addr, unsigned size) { return Core("register read").Read(addr, size); }
void HostWrite(uint32_t addr, uint32_t value, unsigned size) { Core("register write").Write(addr, value, size); }
// Only announces the access; MemoryBitProxy touches the word itself after this returns, so an
// interrupt taken here comes before it.
void HostMemoryAccess(const volatile void *addr, bool write) { Core("bit-band access").MemoryAccess(addr, write); }

void HostRomTableSet(uint32_t table, uint32_t slot, RomFunction function)
{
    if (table >= kRomTables || slot >= kRomSlots) {
        std::fprintf(stderr, "platform: ROM table %u slot %u is out of range\n", table, slot);
        std::abort();
    }
    g_rom[table][slot] = function;
}

void HostRomTableClear()
{
    // Both loops need references, or only copies of the entries would be cleared.
    for (auto &table : g_rom) {
        for (auto &slot : table) {
            slot = nullptr;
        }
    }
}

uintptr_t HostRomTableEntry(uint32_t table, uint32_t slot)
{
    // The range test comes before the lookup, so a bad index ends in the same report as an empty
    // slot.
    RomFunction function = (table < kRomTables && slot < kRomSlots) ? g_rom[table][slot] : nullptr;
    if (function == nullptr) {
        std::fprintf(stderr, "platform: the firmware called ROM table %u slot %u, which is not provided\n", table,
                     slot);
        std::abort();
    }
    return reinterpret_cast<uintptr_t>(function);
}

} // namespace platform

// Without a board (unit tests of single modules) the exclusive pair works as plain accesses.
uint8_t CoreExclusiveLoadByte(volatile uint8_t *pucAddr)
{
    if (platform::HostCoreGet() != nullptr) {
        platform::HostCoreGet()->ExclusiveAccess();
    }
    uint8_t value = *pucAddr;
    // Armed after the interrupt point above, so that an interrupt taken there cannot undo this
    // load's reservation.
    platform::g_exclusive_armed = true;
    return value;
}

uint32_t CoreExclusiveStoreByte(volatile uint8_t *pucAddr, uint8_t ucValue)
{
    // This must precede the test of the flag: an interrupt taken here clears the monitor, and the
    // store then returns 1 with the byte untouched.
    if (platform::HostCoreGet() != nullptr) {
        platform::HostCoreGet()->ExclusiveAccess();
    }
    if (!platform::g_exclusive_armed) {
        return 1;
    }
    // Each load allows one store; a second one without a new load fails.
    platform::g_exclusive_armed = false;
    *pucAddr = ucValue;
    return 0;
}

void CoreWaitForInterrupt(void) { platform::Core("wait for interrupt").WaitForInterrupt(); }
void CoreInterruptsEnable(void) { platform::Core("interrupt enable").SetInterruptMask(false); }
void CoreInterruptsDisable(void) { platform::Core("interrupt disable").SetInterruptMask(true); }
bool CoreInterruptsMasked(void) { return platform::Core("interrupt mask query").InterruptMasked(); }
// As on the board, a count of 0 wraps round: 2^32 iterations.
void CoreDelayLoop(uint32_t ulCount)
{
    // The 64-bit product is needed: a count of 0 gives 3 * 2^32 = 12884901888 cycles.
    platform::Core("delay").Delay(3ull * (ulCount != 0 ? ulCount : 0x100000000ull));
}

void CoreHalt(const char *pcWhy)
{
    // Halt does not return, so the message and abort below are reached only without a core.
    if (platform::HostCoreGet() != nullptr) {
        platform::HostCoreGet()->Halt(pcWhy);
    }
    std::fprintf(stderr, "platform: firmware halted (%s) with no board attached\n", pcWhy);
    std::abort();
}

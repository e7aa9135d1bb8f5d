// The simulator's side of the PC binding. The board simulator implements HostCore and installs
// it; tests of single modules install a small fake. Ordinary C++ (not seen by firmware code).
#pragma once

#include <cstdint>

namespace platform {

class HostCore {
public:
    virtual ~HostCore() = default;

    // A bus access of 1, 2 or 4 bytes. Pending enabled interrupts may be taken before it.
    virtual uint32_t Read(uint32_t addr, unsigned size) = 0;
    virtual void Write(uint32_t addr, uint32_t value, unsigned size) = 0;
    // A bit-band access of the firmware's own RAM (host memory): an interrupt point.
    virtual void MemoryAccess(const volatile void *addr, bool write) = 0;
    // The exclusive byte load and store are interrupt points too.
    virtual void ExclusiveAccess() = 0;
    // CoreDelayLoop: the processor is busy for this many cycles (3 per iteration).
    virtual void Delay(uint64_t cycles) = 0;
    // Wait for interrupt: time runs on to the next event, then pending interrupts are taken.
    virtual void WaitForInterrupt() = 0;
    // The processor's global interrupt mask (cpsid / cpsie).
    virtual void SetInterruptMask(bool masked) = 0;
    virtual bool InterruptMasked() const { return false; }
    // The firmware's endless halt. Never returns to the firmware.
    [[noreturn]] virtual void Halt(const char *why) = 0;
};

// Install (or, with nullptr, remove) the core that the firmware's accesses go to.
void HostCoreSet(HostCore *core);
HostCore *HostCoreGet();

// The core calls this whenever it takes an interrupt: as on the processor, exception entry
// clears the exclusive monitor, so a store-exclusive after it fails.
void HostExclusiveMonitorClear();
bool HostExclusiveMonitorArmed();

// The ROM peripheral library's tables on the PC, filled by rom/.
using RomFunction = void (*)();
void HostRomTableSet(uint32_t table, uint32_t slot, RomFunction function);
void HostRomTableClear();

} // namespace platform

// PC binding of the platform seam: every register access, bit-band access, exclusive access,
// delay and wait goes to the board simulator through platform::HostCore (host_core.h).
// Included only through platform/hwreg.h, platform/core.h and platform/rom_table.h.
//
// This header is seen by freestanding firmware code: it needs nothing beyond <stdint.h>.
#pragma once

#include <stdint.h>

namespace platform {

uint32_t HostRead(uint32_t ulAddr, unsigned uSize);
void HostWrite(uint32_t ulAddr, uint32_t ulValue, unsigned uSize);
// An access of the firmware's own RAM through its bit-band alias.
void HostMemoryAccess(const volatile void *pvAddr, bool bWrite);

// A register of width T at a bus address. Each read and each write is one bus access: the read
// happens when the proxy is converted to a number, the write when it is assigned. A proxy that
// is made and dropped accesses nothing, where the board's volatile access would read, so the
// type is [[nodiscard]]: a bare `HWREG(addr);` draws a warning, which the firmware's flags make
// an error (cmake/Firmware.cmake). A cast to void silences any [[nodiscard]], so
// `(void)HWREG(addr);` compiles and still reads nothing here; hwreg.h says how to write a read
// wanted only for its effect.
template <typename T> class [[nodiscard("a register proxy reads only when its value is used")]] RegisterProxy
{
public:
    explicit RegisterProxy(uint32_t ulAddr) : m_ulAddr(ulAddr) {}
    RegisterProxy(const RegisterProxy &) = default;

    operator T() const { return static_cast<T>(HostRead(m_ulAddr, sizeof(T))); }
    const RegisterProxy &operator=(T value) const
    {
        HostWrite(m_ulAddr, value, sizeof(T));
        return *this;
    }
    const RegisterProxy &operator=(const RegisterProxy &other) const { return *this = static_cast<T>(other); }
    const RegisterProxy &operator|=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) | value); }
    const RegisterProxy &operator&=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) & value); }
    const RegisterProxy &operator^=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) ^ value); }
    const RegisterProxy &operator+=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) + value); }
    const RegisterProxy &operator-=(T value) const { return *this = static_cast<T>(static_cast<T>(*this) - value); }

private:
    uint32_t m_ulAddr;
};

// The bit-band alias of one bit of a word in the firmware's RAM (which on the PC is ordinary
// host memory). Each access is single and whole: no interrupt can come between its read and
// its write of the word. [[nodiscard]] as RegisterProxy is.
class [[nodiscard("a bit-band proxy reads only when its value is used")]] MemoryBitProxy
{
public:
    MemoryBitProxy(const volatile void *pvWord, uint32_t ulBit)
        : m_pulWord(static_cast<volatile uint32_t *>(const_cast<volatile void *>(pvWord))), m_ulBit(ulBit)
    {
    }

    operator uint32_t() const
    {
        HostMemoryAccess(m_pulWord, false);
        return (*m_pulWord >> m_ulBit) & 1;
    }
    const MemoryBitProxy &operator=(uint32_t ulValue) const
    {
        HostMemoryAccess(m_pulWord, true);
        if (ulValue & 1) {
            *m_pulWord = *m_pulWord | (1u << m_ulBit);
        } else {
            *m_pulWord = *m_pulWord & ~(1u << m_ulBit);
        }
        return *this;
    }

private:
    volatile uint32_t *m_pulWord;
    uint32_t m_ulBit;
};

inline RegisterProxy<uint32_t> BitBandWord(uint32_t ulAddr, uint32_t ulBit)
{
    uint32_t ulRegion = ulAddr & 0xF0000000;
    return RegisterProxy<uint32_t>(ulRegion + 0x02000000 + (ulAddr - ulRegion) * 32 + ulBit * 4);
}

inline MemoryBitProxy BitBandWord(const volatile void *pvAddr, uint32_t ulBit) { return MemoryBitProxy(pvAddr, ulBit); }

// A function, not the constructor: a discarded call of a function returning a [[nodiscard]]
// type is what the compiler warns about (a discarded constructor call it lets pass).
template <typename T> inline RegisterProxy<T> RegisterAt(uint32_t ulAddr) { return RegisterProxy<T>(ulAddr); }

uintptr_t HostRomTableEntry(uint32_t ulTable, uint32_t ulSlot);

} // namespace platform

#define HWREG(x)        (::platform::RegisterAt<uint32_t>(static_cast<uint32_t>(x)))
#define HWREGH(x)       (::platform::RegisterAt<uint16_t>(static_cast<uint32_t>(x)))
#define HWREGB(x)       (::platform::RegisterAt<uint8_t>(static_cast<uint32_t>(x)))
#define HWREGBITW(x, b) (::platform::BitBandWord((x), (b)))

uint8_t CoreExclusiveLoadByte(volatile uint8_t *pucAddr);
uint32_t CoreExclusiveStoreByte(volatile uint8_t *pucAddr, uint8_t ucValue);
void CoreWaitForInterrupt(void);
void CoreInterruptsEnable(void);
void CoreInterruptsDisable(void);
bool CoreInterruptsMasked(void);
void CoreDelayLoop(uint32_t ulCount);
[[noreturn]] void CoreHalt(const char *pcWhy);
inline void CoreRuntimeInit(void) {}

inline uintptr_t RomTableEntry(uint32_t ulTable, uint32_t ulSlot)
{
    return ::platform::HostRomTableEntry(ulTable, ulSlot);
}

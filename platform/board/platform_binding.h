// Board binding of the platform seam: plain volatile accesses and the Cortex-M3 instructions.
// Included only through platform/hwreg.h, platform/core.h and platform/rom_table.h.
#pragma once

#include <stdint.h>

#define HWREG(x)        (*((volatile uint32_t *)(uintptr_t)(x)))
#define HWREGH(x)       (*((volatile uint16_t *)(uintptr_t)(x)))
#define HWREGB(x)       (*((volatile uint8_t *)(uintptr_t)(x)))
#define HWREGBITW(x, b) (PlatformBitBandWord((x), (b)))

inline volatile uint32_t &PlatformBitBandWord(uint32_t ulAddr, uint32_t ulBit)
{
    uint32_t ulRegion = ulAddr & 0xF0000000;
    return *(volatile uint32_t *)(ulRegion + 0x02000000 + (ulAddr - ulRegion) * 32 + ulBit * 4);
}

inline volatile uint32_t &PlatformBitBandWord(const volatile void *pvAddr, uint32_t ulBit)
{
    return PlatformBitBandWord((uint32_t)(uintptr_t)pvAddr, ulBit);
}

inline uint8_t CoreExclusiveLoadByte(volatile uint8_t *pucAddr)
{
    uint32_t ulValue;
    __asm volatile("ldrexb %0, [%1]" : "=r"(ulValue) : "r"(pucAddr) : "memory");
    return (uint8_t)ulValue;
}

inline uint32_t CoreExclusiveStoreByte(volatile uint8_t *pucAddr, uint8_t ucValue)
{
    uint32_t ulStatus;
    __asm volatile("strexb %0, %2, [%1]" : "=&r"(ulStatus) : "r"(pucAddr), "r"((uint32_t)ucValue) : "memory");
    return ulStatus;
}

inline void CoreWaitForInterrupt(void) { __asm volatile("wfi" ::: "memory"); }
inline void CoreInterruptsEnable(void) { __asm volatile("cpsie i" ::: "memory"); }
inline void CoreInterruptsDisable(void) { __asm volatile("cpsid i" ::: "memory"); }
inline bool CoreInterruptsMasked(void)
{
    uint32_t ulPrimask;
    __asm volatile("mrs %0, primask" : "=r"(ulPrimask));
    return (ulPrimask & 1) != 0;
}

// subs + a taken bne: three cycles per iteration on the Cortex-M3.
inline void CoreDelayLoop(uint32_t ulCount)
{
    __asm volatile("1: subs %0, #1\n"
                   "   bne 1b\n"
                   : "+r"(ulCount)
                   :
                   : "cc");
}

// The loop holds pcWhy in r0, so that a simulator or a debugger looking at a halted board can
// say why it stopped; the text stays in flash and the loop is one branch to itself.
[[noreturn]] inline void CoreHalt(const char *pcWhy)
{
    register const char *pcReason asm("r0") = pcWhy;
    for (;;) {
        __asm volatile("b ." : : "r"(pcReason) : "memory");
    }
}

void CoreRuntimeInit(void);

inline uintptr_t RomTableEntry(uint32_t ulTable, uint32_t ulSlot)
{
    const uint32_t *pulTable =
        (const uint32_t *)(uintptr_t)(*(volatile const uint32_t *)(uintptr_t)(0x0100001C + 4 * (ulTable - 3)));
    return pulTable[ulSlot];
}

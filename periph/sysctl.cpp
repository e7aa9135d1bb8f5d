// System control operations compiled into the program.

#include "periph/sysctl.h"

#include "periph/registers.h"
#include "platform/core.h"
#include "platform/hwreg.h"

// Turns on peripheral clocks, busy-waits and works out the processor clock rate from the clock
// registers. The rate is computed afresh on every call and nothing is cached: a source frequency
// is picked first, then scaled by the PLL unless it is bypassed, then divided by the system
// divider. Chip class and revision, read from DID0, decide the internal oscillator's frequency and
// the PLL formula.
extern const uint32_t g_pulRCGCRegs[3] = {0x400FE100, 0x400FE104, 0x400FE108};

// The position is the crystal field's value, so the order must not change: field 14 gives 8000000.
extern const uint32_t g_pulXtals[27] = {1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,
                                        4096000,  4915200,  5000000,  5120000,  6000000,  6144000,  7372800,
                                        8000000,  8192000,  10000000, 12000000, 12288000, 13560000, 14318180,
                                        16000000, 16384000, 18000000, 20000000, 24000000, 25000000};

// The top nibble must be 0, 1, 2 or 0xF, since any other value would index past g_pulRCGCRegs.
void SysCtlPeripheralEnable(uint32_t ulPeripheral)
{
    if ((ulPeripheral >> 28) == 0xF) {
        // One bit set by its bit-band alias: a single write, no read-modify-write.
        HWREGBITW(SYSCTL_BASE + SYSCTL_O_PERIPH_BITS + ((ulPeripheral >> 8) & 0xFF), ulPeripheral & 0xFF) = 1;
    } else {
        // SYSCTL_PERIPH_TIMER1 (0x10100002) gives 2 << 16 = 0x20000, set in the register at
        // 0x400FE104.
        uint32_t ulMask = (ulPeripheral & 0xFFFF) << ((ulPeripheral >> 16) & 0x1F);
        HWREG(g_pulRCGCRegs[ulPeripheral >> 28]) |= ulMask;
    }
}

// A count of 0 wraps round in the loop and runs 2^32 iterations rather than none.
void SysCtlDelay(uint32_t ulCount) { CoreDelayLoop(ulCount); }

// RCC and RCC2 fields.
#define RCC_OSCSRC_M     0x00000030u
#define RCC_XTAL_SHIFT   6
#define RCC_BYPASS       0x00000800u
#define RCC_USESYSDIV    0x00400000u
#define RCC_SYSDIV_SHIFT 23
#define RCC2_USERCC2     0x80000000u
#define RCC2_DIV400      0x40000000u
#define RCC2_OSCSRC2_M   0x00000070u
#define RCC2_BYPASS2     0x00000800u

// The mask drops the revision in the low 16 bits, which callers compare separately.
static bool IsClass(uint32_t ulDid0, uint32_t ulClass) { return (ulDid0 & 0x70FF0000) == ulClass; }

uint32_t SysCtlClockGet(void)
{
    uint32_t ulRCC = HWREG(SYSCTL_BASE + SYSCTL_O_RCC);
    uint32_t ulRCC2 = HWREG(SYSCTL_BASE + SYSCTL_O_RCC2);
    bool bRCC2 = (ulRCC2 & RCC2_USERCC2) != 0;
    uint32_t ulDid0 = HWREG(SYSCTL_BASE + SYSCTL_O_DID0);
    bool bFirstGen = (ulDid0 & 0x70000000) == 0 || IsClass(ulDid0, 0x10000000);
    uint32_t ulRevision = ulDid0 & 0xFFFF;
    // The internal oscillator of the parts that are neither first generation nor the two
    // exceptions below runs at 16 MHz.
    bool bTwelve = (IsClass(ulDid0, 0x10010000) && ulRevision == 2) || (IsClass(ulDid0, 0x10030000) && ulRevision == 0);

    // RCC's field has two bits, so sources 0x60 and 0x70 can be chosen only through RCC2.
    uint32_t ulSource = bRCC2 ? (ulRCC2 & RCC2_OSCSRC2_M) : (ulRCC & RCC_OSCSRC_M);
    uint32_t ulClk;
    switch (ulSource) {
    case 0x00: {
        uint32_t ulXtal = (ulRCC >> RCC_XTAL_SHIFT) & 0x1F;
        if (ulXtal >= sizeof(g_pulXtals) / sizeof(g_pulXtals[0])) {
            return 0; // a crystal field that names no crystal
        }
        ulClk = g_pulXtals[ulXtal];
        break;
    }
    case 0x10: ulClk = bFirstGen ? 15000000 : bTwelve ? 12000000 : 16000000; break;
    case 0x20: ulClk = bFirstGen ? 3750000 : bTwelve ? 3000000 : 4000000; break;
    case 0x30: ulClk = 30000; break;
    case 0x60: ulClk = 4194304; break;
    case 0x70: ulClk = 32768; break;
    default: return 0;
    }

    bool bPLL = bRCC2 ? (ulRCC2 & RCC2_BYPASS2) == 0 : (ulRCC & RCC_BYPASS) == 0;
    if (bPLL) {
        if (IsClass(ulDid0, 0x10050000)) {
            uint32_t ulFreq1 = HWREG(SYSCTL_BASE + SYSCTL_O_PLLFREQ1);
            uint32_t ulN = ulFreq1 & 0x1F;
            uint32_t ulQ = (ulFreq1 >> 8) & 0x1F;
            // Dividing before multiplying keeps the products small: 25 MHz with N 4 and Q 0 gives
            // 2500000, and an integer part of 96 then gives 240 MHz.
            ulClk = ulClk / ((ulQ + 1) * (ulN + 1) * 2);
            uint32_t ulFreq0 = HWREG(SYSCTL_BASE + SYSCTL_O_PLLFREQ0);
            uint32_t ulMInt = ulFreq0 & 0x3FF;
            uint32_t ulMFrac = (ulFreq0 >> 10) & 0x3FF;
            ulClk = ulClk * ulMInt + ((ulClk * ulMFrac) >> 10);
        } else {
            uint32_t ulPLLCfg = HWREG(SYSCTL_BASE + SYSCTL_O_PLLCFG);
            uint32_t ulR = ulPLLCfg & 0x1F;
            uint32_t ulF = (ulPLLCfg >> 5) & 0x1FF;
            if (bFirstGen) {
                ulClk = ulClk * (ulF + 2) / (ulR + 2);
            } else {
                // For example, 16 MHz with F 50 and R 1 gives 800000000 / 4 = 200 MHz.
                ulClk = ulClk * ulF / ((ulR + 1) * 2);
            }
            if (ulPLLCfg & 0x4000) {
                ulClk /= 2;
            }
            if (ulPLLCfg & 0x8000) {
                ulClk /= 4;
            }
        }
        // Only the local copy changes; the register is not written.
        ulRCC |= RCC_USESYSDIV; // with the PLL the system divider always applies
    }

    if (ulRCC & RCC_USESYSDIV) {
        // The doubled clock goes with a 7-bit divider that starts one bit lower: 200 MHz with
        // field 4 gives 400 / 5 = 80 MHz. With the PLL bypassed this bit is ignored.
        if (bRCC2 && (ulRCC2 & RCC2_DIV400) && bPLL) {
            ulClk = (ulClk * 2) / (((ulRCC2 >> 22) & 0x7F) + 1);
        } else if (bRCC2) {
            ulClk = ulClk / (((ulRCC2 >> 23) & 0x3F) + 1);
        } else {
            ulClk = ulClk / (((ulRCC >> RCC_SYSDIV_SHIFT) & 0xF) + 1);
        }
    }
    return ulClk;
}

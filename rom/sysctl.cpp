// ROM operations, table 13: system control (besides periph/sysctl.h).

#include "periph/registers.h"
#include "platform/core.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

void SysCtlPeripheralReset(uint32_t ulPeripheral)
{
    uint32_t ulReg = SYSCTL_BASE + SYSCTL_O_SRCR0 + 4 * (ulPeripheral >> 28);
    uint32_t ulMask = (ulPeripheral & 0xFFFF) << ((ulPeripheral >> 16) & 0x1F);
    HWREG(ulReg) |= ulMask;
    CoreDelayLoop(16); // hold the reset a few cycles
    HWREG(ulReg) &= ~ulMask;
}

// Clock configuration words: RCC's layout (main/internal oscillator, crystal, PLL bypass and
// power, system divider); with bit 31 set also RCC2's (its own oscillator source, bypass, power,
// divider, and the undivided 400 MHz PLL output with bit 30).
#define RCC_MOSCDIS     0x00000001u
#define RCC_IOSCDIS     0x00000002u
#define RCC_OSCSRC_M    0x00000030u
#define RCC_XTAL_M      0x000007C0u
#define RCC_BYPASS      0x00000800u
#define RCC_PWRDN       0x00002000u
#define RCC_USESYSDIV   0x00400000u
#define RCC_SYSDIV_M    0x07800000u
#define RCC2_USERCC2    0x80000000u
#define RCC2_DIV400     0x40000000u
#define RCC2_SYSDIV2_M  0x1F800000u
#define RCC2_SYSDIV2LSB 0x00400000u
#define RCC2_PWRDN2     0x00002000u
#define RCC2_BYPASS2    0x00000800u
#define RCC2_OSCSRC2_M  0x00000070u

// Polls of the lock flag before the PLL is given up on (far more than its lock time needs).
#define PLL_LOCK_POLLS 32768u

void SysCtlClockSet(uint32_t ulConfig)
{
    uint32_t ulRCC = HWREG(SYSCTL_BASE + SYSCTL_O_RCC);
    uint32_t ulRCC2 = HWREG(SYSCTL_BASE + SYSCTL_O_RCC2);
    bool bRCC2 = (ulConfig & RCC2_USERCC2) != 0;

    // Run straight from the oscillator while the PLL and the dividers change.
    ulRCC = (ulRCC | RCC_BYPASS) & ~RCC_USESYSDIV;
    ulRCC2 |= RCC2_BYPASS2;
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC) = ulRCC;
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC2) = ulRCC2;

    // Oscillators, crystal and PLL power.
    ulRCC = (ulRCC & ~(RCC_MOSCDIS | RCC_IOSCDIS | RCC_OSCSRC_M | RCC_XTAL_M | RCC_PWRDN)) |
            (ulConfig & (RCC_MOSCDIS | RCC_IOSCDIS | RCC_OSCSRC_M | RCC_XTAL_M | RCC_PWRDN));
    if (bRCC2) {
        ulRCC2 =
            (ulRCC2 & ~(RCC2_USERCC2 | RCC2_DIV400 | RCC2_SYSDIV2_M | RCC2_SYSDIV2LSB | RCC2_PWRDN2 | RCC2_OSCSRC2_M)) |
            (ulConfig & (RCC2_USERCC2 | RCC2_DIV400 | RCC2_SYSDIV2_M | RCC2_SYSDIV2LSB | RCC2_PWRDN2 | RCC2_OSCSRC2_M));
    } else {
        ulRCC2 &= ~RCC2_USERCC2;
    }
    HWREG(SYSCTL_BASE + SYSCTL_O_MISC) = SYSCTL_RIS_PLLLRIS; // forget an old lock
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC2) = ulRCC2;
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC) = ulRCC;

    bool bBypass = bRCC2 ? (ulConfig & RCC2_BYPASS2) != 0 : (ulConfig & RCC_BYPASS) != 0;
    if (!bBypass) {
        uint32_t ulPolls = 0;
        while (!(HWREG(SYSCTL_BASE + SYSCTL_O_RIS) & SYSCTL_RIS_PLLLRIS)) {
            if (++ulPolls == PLL_LOCK_POLLS) {
                // A PLL that does not lock is never switched to: the processor stays on the
                // oscillator, which SysCtlClockGet then reports.
                bBypass = true;
                break;
            }
        }
    }

    // Dividers, then the PLL when it is used and locked.
    ulRCC = (ulRCC & ~(RCC_SYSDIV_M | RCC_USESYSDIV)) | (ulConfig & (RCC_SYSDIV_M | RCC_USESYSDIV));
    if (!bBypass) {
        ulRCC &= ~RCC_BYPASS;
        ulRCC2 &= ~RCC2_BYPASS2;
    }
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC) = ulRCC;
    HWREG(SYSCTL_BASE + SYSCTL_O_RCC2) = ulRCC2;
    CoreDelayLoop(16); // let the new clock settle
}

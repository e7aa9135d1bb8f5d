// ROM operations, table 11: the general-purpose timers.
//
// ulTimer selects the halves an operation acts on: a bit of the low nibble (0x0F) selects timer
// A, a bit of the high nibble (0xF0) timer B, so 0xFF, what the firmware passes, is both halves;
// bits above bit 7 select nothing. In 32-bit mode timer A is the whole timer. Both halves' bits
// of the control register change in one write, so halves enabled together start on the same
// cycle and, loaded alike, time out (and trigger the converter) at the same instants.

#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

#define TIMER_SELECT_A 0x0Fu
#define TIMER_SELECT_B 0xF0u

// The control-register bits of the selected halves, from timer A's and timer B's bit.
static uint32_t TimerCtlBits(uint32_t ulTimer, uint32_t ulBitA, uint32_t ulBitB)
{
    uint32_t ulBits = 0;
    if (ulTimer & TIMER_SELECT_A) {
        ulBits |= ulBitA;
    }
    if (ulTimer & TIMER_SELECT_B) {
        ulBits |= ulBitB;
    }
    return ulBits;
}

void TimerEnable(uint32_t ulBase, uint32_t ulTimer)
{
    HWREG(ulBase + TIMER_O_CTL) |= TimerCtlBits(ulTimer, TIMER_CTL_TAEN, TIMER_CTL_TBEN);
}

void TimerConfigure(uint32_t ulBase, uint32_t ulConfig)
{
    // Both halves stop while their modes change.
    HWREG(ulBase + TIMER_O_CTL) &= ~(TIMER_CTL_TAEN | TIMER_CTL_TBEN);
    HWREG(ulBase + TIMER_O_CFG) = ulConfig >> 24;
    HWREG(ulBase + TIMER_O_TAMR) = ulConfig & 0xFF;
    HWREG(ulBase + TIMER_O_TBMR) = (ulConfig >> 8) & 0xFF;
}

void TimerControlTrigger(uint32_t ulBase, uint32_t ulTimer, tBoolean bEnable)
{
    uint32_t ulBits = TimerCtlBits(ulTimer, TIMER_CTL_TAOTE, TIMER_CTL_TBOTE);
    if (bEnable) {
        HWREG(ulBase + TIMER_O_CTL) |= ulBits;
    } else {
        HWREG(ulBase + TIMER_O_CTL) &= ~ulBits;
    }
}

void TimerLoadSet(uint32_t ulBase, uint32_t ulTimer, uint32_t ulValue)
{
    if (ulTimer & TIMER_SELECT_A) {
        HWREG(ulBase + TIMER_O_TAILR) = ulValue;
    }
    if (ulTimer & TIMER_SELECT_B) {
        HWREG(ulBase + TIMER_O_TBILR) = ulValue;
    }
}

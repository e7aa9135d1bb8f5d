// ROM operations, table 11: the general-purpose timers. ulTimer masks: 0x00FF timer A,
// 0xFF00 timer B.

#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

void TimerEnable(uint32_t ulBase, uint32_t ulTimer)
{
    HWREG(ulBase + TIMER_O_CTL) |= ulTimer & (TIMER_CTL_TAEN | TIMER_CTL_TBEN);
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
    uint32_t ulBits = ulTimer & (TIMER_CTL_TAOTE | TIMER_CTL_TBOTE);
    if (bEnable) {
        HWREG(ulBase + TIMER_O_CTL) |= ulBits;
    } else {
        HWREG(ulBase + TIMER_O_CTL) &= ~ulBits;
    }
}

void TimerLoadSet(uint32_t ulBase, uint32_t ulTimer, uint32_t ulValue)
{
    if (ulTimer & 0x00FF) {
        HWREG(ulBase + TIMER_O_TAILR) = ulValue;
    }
    if (ulTimer & 0xFF00) {
        HWREG(ulBase + TIMER_O_TBILR) = ulValue;
    }
}

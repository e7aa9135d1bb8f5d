// ROM operations, table 14: the interrupt controller. Interrupts are named by vector number.

#include "periph/registers.h"
#include "platform/core.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

// The enable and disable registers take a 1 for each interrupt to change: single writes.
void IntEnable(uint32_t ulInterrupt)
{
    if (ulInterrupt >= 16) {
        HWREG(NVIC_EN0 + 4 * ((ulInterrupt - 16) / 32)) = 1u << ((ulInterrupt - 16) % 32);
    } else if (ulInterrupt == 15) {
        HWREG(NVIC_ST_CTRL) |= NVIC_ST_CTRL_INTEN;
    } else if (ulInterrupt >= 4 && ulInterrupt <= 6) {
        HWREG(NVIC_SYS_HND_CTRL) |= 1u << (ulInterrupt + 12); // memory, bus, usage faults
    }
}

tBoolean IntMasterEnable(void)
{
    tBoolean bWasMasked = CoreInterruptsMasked() ? 1 : 0;
    CoreInterruptsEnable();
    return bWasMasked;
}

void IntDisable(uint32_t ulInterrupt)
{
    if (ulInterrupt >= 16) {
        HWREG(NVIC_DIS0 + 4 * ((ulInterrupt - 16) / 32)) = 1u << ((ulInterrupt - 16) % 32);
    } else if (ulInterrupt == 15) {
        HWREG(NVIC_ST_CTRL) &= ~NVIC_ST_CTRL_INTEN;
    } else if (ulInterrupt >= 4 && ulInterrupt <= 6) {
        HWREG(NVIC_SYS_HND_CTRL) &= ~(1u << (ulInterrupt + 12));
    }
}

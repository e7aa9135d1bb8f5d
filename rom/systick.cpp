// ROM operations, table 10: SysTick.

#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

void SysTickEnable(void) { HWREG(NVIC_ST_CTRL) |= NVIC_ST_CTRL_CLK_SRC | NVIC_ST_CTRL_ENABLE; }

void SysTickIntEnable(void) { HWREG(NVIC_ST_CTRL) |= NVIC_ST_CTRL_INTEN; }

// ulPeriod processor cycles between interrupts, 1 to 16 777 216.
void SysTickPeriodSet(uint32_t ulPeriod) { HWREG(NVIC_ST_RELOAD) = ulPeriod - 1; }

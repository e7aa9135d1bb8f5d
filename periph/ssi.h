// Synchronous serial port operations compiled into the program.
#pragma once

#include <stdint.h>

// Protocol: bits 1..0 the clock polarity and phase, bits 5..4 the frame format.
#define SSI_FRF_MOTO_MODE_0 0x00u
#define SSI_FRF_MOTO_MODE_1 0x02u
#define SSI_FRF_MOTO_MODE_2 0x01u
#define SSI_FRF_MOTO_MODE_3 0x03u
// Modes.
#define SSI_MODE_MASTER     0u
#define SSI_MODE_SLAVE      1u
#define SSI_MODE_SLAVE_OD   2u

// The smallest and largest prescaler the port has.
#define SSI_CPSR_MIN 2u
#define SSI_CPSR_MAX 254u

void SSIConfigSetExpClk(uint32_t ulBase, uint32_t ulSSIClk, uint32_t ulProtocol, uint32_t ulMode, uint32_t ulBitRate,
                        uint32_t ulDataWidth);
void SSIEnable(uint32_t ulBase);
void SSIDisable(uint32_t ulBase);
void SSIDataPut(uint32_t ulBase, uint32_t ulData);
void SSIDataGet(uint32_t ulBase, uint32_t *pulData);

// External bus controller operations compiled into the program.
#pragma once

#include <stdint.h>

// Values of the configuration register: bit 4 enables the block, bits 3..0 the mode.
#define EPI_MODE_NONE    0x00u
#define EPI_MODE_GENERAL 0x10u
#define EPI_MODE_SDRAM   0x11u
#define EPI_MODE_HB8     0x12u

void EPIModeSet(uint32_t ulBase, uint32_t ulMode);
// Divider 0 in bits 15..0, divider 1 in bits 31..16.
void EPIDividerSet(uint32_t ulBase, uint32_t ulDivider);
void EPIConfigSDRAMSet(uint32_t ulBase, uint32_t ulConfig, uint32_t ulRefresh);
void EPIConfigHB8Set(uint32_t ulBase, uint32_t ulConfig, uint32_t ulMaxWait);
void EPIConfigGPModeSet(uint32_t ulBase, uint32_t ulConfig, uint32_t ulFrameCount, uint32_t ulMaxWait);
void EPIAddressMapSet(uint32_t ulBase, uint32_t ulMap);

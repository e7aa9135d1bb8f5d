// External bus controller operations compiled into the program.

#include "periph/epi.h"

#include "periph/registers.h"
#include "platform/hwreg.h"

// Programs the external bus controller by whole-register writes, with nothing read back or kept.
// The SDRAM, HB8 and general-purpose setups all write EPI_O_MODECFG, whose layout follows the
// selected mode, so EPIModeSet comes first.
void EPIModeSet(uint32_t ulBase, uint32_t ulMode) { HWREG(ulBase + EPI_O_CFG) = ulMode; }

void EPIDividerSet(uint32_t ulBase, uint32_t ulDivider) { HWREG(ulBase + EPI_O_BAUD) = ulDivider; }

void EPIConfigSDRAMSet(uint32_t ulBase, uint32_t ulConfig, uint32_t ulRefresh)
{
    HWREG(ulBase + EPI_O_MODECFG) = (ulConfig & 0xF800FFFF) | (ulRefresh << 16);
}

void EPIConfigHB8Set(uint32_t ulBase, uint32_t ulConfig, uint32_t ulMaxWait)
{
    // Bits 8 to 11 of ulConfig move to this register, because ulMaxWait takes their place below:
    // 0xB00 gives 0x85000000.
    HWREG(ulBase + EPI_O_MODECFG2) =
        ((ulConfig & 0x100) ? 0x80000000u : 0u) | ((ulConfig & 0x800) ? 0x04000000u : 0u) | ((ulConfig & 0x600) << 15);
    HWREG(ulBase + EPI_O_MODECFG) = (ulConfig & ~0xFF00u) | (ulMaxWait << 8);
}

void EPIConfigGPModeSet(uint32_t ulBase, uint32_t ulConfig, uint32_t ulFrameCount, uint32_t ulMaxWait)
{
    HWREG(ulBase + EPI_O_MODECFG2) = (ulConfig & 0x100) ? 0x80000000u : 0u;
    // The frame count has four bits, 22 to 25; above 15 it would spill into bit 26.
    uint32_t ulValue = (ulConfig & ~0x03C00000u) | (ulFrameCount << 22);
    HWREG(ulBase + EPI_O_MODECFG) = (ulValue & ~0xFF00u) | (ulMaxWait << 8);
}

void EPIAddressMapSet(uint32_t ulBase, uint32_t ulMap) { HWREG(ulBase + EPI_O_ADDRMAP) = ulMap; }

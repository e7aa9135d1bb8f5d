// ROM operations, table 3: the I2C master.

#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

void I2CMasterDataPut(uint32_t ulBase, uint8_t ucData) { HWREG(ulBase + I2C_O_MDR) = ucData; }

void I2CMasterInitExpClk(uint32_t ulBase, uint32_t ulI2CClk, tBoolean bFast)
{
    I2CMasterEnable(ulBase);
    // One SCL period is 2 * (1 + TPR) * 10 system clocks; the period is rounded up so the bus
    // never runs faster than asked.
    uint32_t ulSclPeriod = 20 * (bFast ? 400000u : 100000u);
    HWREG(ulBase + I2C_O_MTPR) = (ulI2CClk + ulSclPeriod - 1) / ulSclPeriod - 1;
}

void I2CMasterEnable(uint32_t ulBase) { HWREG(ulBase + I2C_O_MCR) |= I2C_MCR_MFE; }

tBoolean I2CMasterIntStatus(uint32_t ulBase, tBoolean bMasked)
{
    return HWREG(ulBase + (bMasked ? I2C_O_MMIS : I2C_O_MRIS)) != 0;
}

void I2CMasterIntClear(uint32_t ulBase) { HWREG(ulBase + I2C_O_MICR) = 1; }

void I2CMasterSlaveAddrSet(uint32_t ulBase, uint8_t ucSlaveAddr, tBoolean bReceive)
{
    HWREG(ulBase + I2C_O_MSA) = (static_cast<uint32_t>(ucSlaveAddr) << 1) | (bReceive ? 1u : 0u);
}

void I2CMasterControl(uint32_t ulBase, uint32_t ulCmd) { HWREG(ulBase + I2C_O_MCS) = ulCmd; }

uint32_t I2CMasterDataGet(uint32_t ulBase) { return HWREG(ulBase + I2C_O_MDR); }

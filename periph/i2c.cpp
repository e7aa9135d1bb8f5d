/*
 * Reduces one read of the I2C master's status register to an error code, reporting nothing while
 * it is busy.
 */
#include "periph/i2c.h"

#include "periph/registers.h"
#include "platform/hwreg.h"

uint32_t I2CMasterErr(uint32_t ulBase)
{
    uint32_t ulStatus = HWREG(ulBase + I2C_O_MCS);
    if ((ulStatus & I2C_MCS_BUSY) || !(ulStatus & (I2C_MCS_ERROR | I2C_MCS_ARBLST))) {
        return I2C_MASTER_ERR_NONE;
    }
    return ulStatus & (I2C_MCS_ADRACK | I2C_MCS_DATACK | I2C_MCS_ARBLST);
}

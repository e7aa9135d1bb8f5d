// The I2C master's error query, compiled into the program (the rest is in the ROM library).
#pragma once

#include <stdint.h>

#define I2C_MASTER_ERR_NONE     0x00u
#define I2C_MASTER_ERR_ADDR_ACK 0x04u
#define I2C_MASTER_ERR_DATA_ACK 0x08u
#define I2C_MASTER_ERR_ARB_LOST 0x10u

// 0 while the master is busy or when it reports no error; otherwise the error bits.
uint32_t I2CMasterErr(uint32_t ulBase);

// The camera sensor's control.

#include "drivers/camera.h"

#include "drivers/set_pinout.h"
#include "periph/registers.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"

// I2C master commands (values of the master's control register).
#define I2C_CMD_START_RUN      0x3 // start, address, one byte, no stop
#define I2C_CMD_RUN_STOP       0x5 // one byte, then the stop
#define I2C_CMD_START_RUN_STOP 0x7 // a complete one-byte transfer

extern const tRegValue g_psCameraRegInit[CAMERA_REG_INIT_COUNT] = {
    {0x12, 0x80}, {0x0E, 0x08}, {0x0C, 0x16}, {0x48, 0x42}, {0x41, 0x43}, {0x4C, 0x7B}, {0x81, 0xFF}, {0x21, 0x44},
    {0x16, 0x03}, {0x39, 0x80}, {0x1E, 0xB1}, {0x12, 0x06}, {0x82, 0x03}, {0xD0, 0x48}, {0x80, 0x7F}, {0x3E, 0x30},
    {0x22, 0x00}, {0x17, 0x69}, {0x18, 0xA4}, {0x19, 0x03}, {0x1A, 0xF6}, {0xC8, 0x02}, {0xC9, 0x80}, {0xCA, 0x01},
    {0xCB, 0xE0}, {0xCC, 0x02}, {0xCD, 0x80}, {0xCE, 0x01}, {0xCF, 0xE0}, {0x85, 0x90}, {0x86, 0x00}, {0x87, 0x00},
    {0x88, 0x10}, {0x89, 0x30}, {0x8A, 0x29}, {0x8B, 0x26}, {0xBB, 0x80}, {0xBC, 0x62}, {0xBD, 0x1E}, {0xBE, 0x26},
    {0xBF, 0x7B}, {0xC0, 0xAC}, {0xC1, 0x1E}, {0xB7, 0x05}, {0xB8, 0x09}, {0xB9, 0x00}, {0xBA, 0x18}, {0x5A, 0x4A},
    {0x5B, 0x9F}, {0x5C, 0x48}, {0x5D, 0x32}, {0x24, 0x7D}, {0x25, 0x6B}, {0x26, 0xC3}, {0xA3, 0x0B}, {0xA4, 0x15},
    {0xA5, 0x2A}, {0xA6, 0x51}, {0xA7, 0x63}, {0xA8, 0x74}, {0xA9, 0x83}, {0xAA, 0x91}, {0xAB, 0x9E}, {0xAC, 0xAA},
    {0xAD, 0xBE}, {0xAE, 0xCE}, {0xAF, 0xE5}, {0xB0, 0xF3}, {0xB1, 0xFB}, {0xB2, 0x06}, {0x8E, 0x92}, {0x96, 0xFF},
    {0x97, 0x00}, {0x8C, 0x5D}, {0x8D, 0x11}, {0x8E, 0x12}, {0x8F, 0x11}, {0x90, 0x50}, {0x91, 0x22}, {0x92, 0xD1},
    {0x93, 0xA7}, {0x94, 0x23}, {0x95, 0x3B}, {0x96, 0xFF}, {0x97, 0x00}, {0x98, 0x4A}, {0x99, 0x46}, {0x9A, 0x3D},
    {0x9B, 0x3A}, {0x9C, 0xF0}, {0x9D, 0xF0}, {0x9E, 0xF0}, {0x9F, 0xFF}, {0xA0, 0x56}, {0xA1, 0x55}, {0xA2, 0x13},
    {0x50, 0x9A}, {0x51, 0x80}, {0x21, 0x23}, {0x14, 0x28}, {0x13, 0xF7}, {0x11, 0x01}, {0x0E, 0x00},
};

// Registers 0xCC/0xCD and 0xCE/0xCF carry the output width and height, high byte first.
extern const tRegValue g_psCameraSizeVGA[CAMERA_REG_SIZE_COUNT] = {
    {0x16, 0x03}, {0x17, 0x69}, {0x18, 0xA4}, {0x19, 0x0C}, {0x1A, 0xF6}, {0x22, 0x00}, {0xC8, 0x02}, {0xC9, 0x80},
    {0xCA, 0x01}, {0xCB, 0xE0}, {0xCC, 0x02}, {0xCD, 0x80}, {0xCE, 0x01}, {0xCF, 0xE0}, {0x12, 0x06},
};

extern const tRegValue g_psCameraSizeQVGA[CAMERA_REG_SIZE_COUNT] = {
    {0x16, 0x03}, {0x17, 0x69}, {0x18, 0xA4}, {0x19, 0x03}, {0x1A, 0xF6}, {0x22, 0x10}, {0xC8, 0x02}, {0xC9, 0x80},
    {0xCA, 0x00}, {0xCB, 0xF0}, {0xCC, 0x01}, {0xCD, 0x40}, {0xCE, 0x00}, {0xCF, 0xF0}, {0x12, 0x46},
};

extern const tBrightness g_psBrightness[CAMERA_BRIGHTNESS_ROWS] = {
    {0x10, 0x30, 0x28, 0x61}, {0x30, 0x40, 0x38, 0x71}, {0x50, 0x50, 0x48, 0x92},
    {0x70, 0x60, 0x58, 0x92}, {0x90, 0x78, 0x68, 0xB4}, {0xB0, 0x88, 0x80, 0xC5},
    {0xD0, 0x98, 0x90, 0xD6}, {0xF0, 0xA8, 0xA0, 0xE5}, {0xFF, 0xB8, 0xB0, 0xF8},
};

extern const tContrast g_psContrast[CAMERA_CONTRAST_ROWS] = {
    {0x10, 0x10, 0xD0}, {0x30, 0x14, 0x80}, {0x50, 0x18, 0x48}, {0x70, 0x1C, 0x20}, {0x90, 0x20, 0x00},
    {0xB0, 0x24, 0x00}, {0xD0, 0x28, 0x00}, {0xF0, 0x2C, 0x00}, {0xFF, 0x30, 0x00},
};

// Polls the master's raw interrupt until the step is done, then clears it. The master's error
// state is not consulted: the sensor is not known to refuse anything.
static void I2CStepWait(void)
{
    while (!ROM_I2CMasterIntStatus(I2C0_MASTER_BASE, false)) {}
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
}

tBoolean CameraRegWrite(uint8_t ucReg, uint8_t ucVal)
{
    ROM_I2CMasterSlaveAddrSet(I2C0_MASTER_BASE, CAMERA_I2C_ADDR, false);
    ROM_I2CMasterDataPut(I2C0_MASTER_BASE, ucReg);
    ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_START_RUN);
    I2CStepWait();

    ROM_I2CMasterDataPut(I2C0_MASTER_BASE, ucVal);
    ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_RUN_STOP);
    I2CStepWait();

    // The sensor needs 3 ms to take a register in (three cycles per count).
    SysCtlDelay(ROM_SysCtlClockGet() / 1000);
    return true;
}

// Two transfers, each with its own start and stop: the register number, then the read.
uint8_t CameraRegRead(uint8_t ucReg)
{
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);

    ROM_I2CMasterSlaveAddrSet(I2C0_MASTER_BASE, CAMERA_I2C_ADDR, false);
    ROM_I2CMasterDataPut(I2C0_MASTER_BASE, ucReg);
    ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_START_RUN_STOP);
    I2CStepWait();

    ROM_I2CMasterSlaveAddrSet(I2C0_MASTER_BASE, CAMERA_I2C_ADDR, true);
    ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_START_RUN_STOP);
    while (!ROM_I2CMasterIntStatus(I2C0_MASTER_BASE, false)) {}

    uint8_t ucVal = (uint8_t)ROM_I2CMasterDataGet(I2C0_MASTER_BASE);
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
    return ucVal;
}

tBoolean CameraRegSequenceWrite(const tRegValue *psRegs, uint32_t ulCount)
{
    for (uint32_t ulIndex = 0; ulIndex < ulCount; ulIndex++) {
        tBoolean bResult = CameraRegWrite(psRegs[ulIndex].ucReg, psRegs[ulIndex].ucVal);
        if (!bResult) {
            return bResult;
        }
    }
    return true;
}

tBoolean CameraInit(uint32_t ulFlags, uint32_t ulCaptureAddr, tCameraCallback pfnCallback)
{
    if (g_eDaughterType != DAUGHTER_FPGA) {
        return false;
    }

    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
    ROM_GPIOPinTypeI2C(GPIO_PORTB_BASE, 0x0C);
    ROM_I2CMasterInitExpClk(I2C0_MASTER_BASE, SysCtlClockGet(), false);

    if (!CameraRegSequenceWrite(g_psCameraRegInit, CAMERA_REG_INIT_COUNT)) {
        return false;
    }

    g_pfnCameraCallback = pfnCallback;

    CameraCaptureTypeSet(ulFlags);
    CameraCaptureBufferSet(ulCaptureAddr, (ulFlags & CAM_FLAG_VGA) ? 1280 : 640, true);

    CameraFPGAIntInit();
    return true;
}

void CameraCaptureTypeSet(uint32_t ulFlags)
{
    // The FPGA's frame size and the sensor's window change one after the other; the two agree
    // again once both are done, and capture is not running while the initialisation does this.
    if (ulFlags & CAM_FLAG_VGA) {
        HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_QVGA;
        CameraRegSequenceWrite(g_psCameraSizeVGA, CAMERA_REG_SIZE_COUNT);
    } else {
        CameraRegSequenceWrite(g_psCameraSizeQVGA, CAMERA_REG_SIZE_COUNT);
        HWREGH(FPGA_CTRL) |= FPGA_CTRL_QVGA;
    }

    // Only the first format option present takes effect.
    if (ulFlags & CAM_FLAG_FMT_A) {
        CameraRegWrite(0x0C, CameraRegRead(0x0C) | 0x20);
    } else if (ulFlags & CAM_FLAG_FMT_B) {
        CameraRegWrite(0x12, CameraRegRead(0x12) & 0xF0);
    } else if (ulFlags & CAM_FLAG_FMT_C) {
        CameraRegWrite(0x12, CameraRegRead(0x12) & 0xF0);
        CameraRegWrite(0x0C, CameraRegRead(0x0C) | 0x10);
    }
}

void CameraBrightnessSet(uint8_t ucBrightness)
{
    // The last threshold is 0xFF, so every value finds its row.
    uint32_t ulRow = 0;
    while (g_psBrightness[ulRow].ucThreshold < ucBrightness) {
        ulRow++;
    }
    CameraRegWrite(0x24, g_psBrightness[ulRow].ucReg24Val);
    CameraRegWrite(0x25, g_psBrightness[ulRow].ucReg25Val);
    CameraRegWrite(0x26, g_psBrightness[ulRow].ucReg26Val);
}

void CameraSaturationSet(uint8_t ucSaturation)
{
    CameraRegWrite(0x81, CameraRegRead(0x81) | 0x33);
    CameraRegWrite(0xD8, ucSaturation >> 1);
    CameraRegWrite(0xD9, ucSaturation >> 1);
    CameraRegWrite(0xD2, CameraRegRead(0xD2) | 0x02);
}

void CameraContrastSet(uint8_t ucContrast)
{
    CameraRegWrite(0x81, CameraRegRead(0x81) | 0x33);
    CameraRegWrite(0xD5, 0x20);

    uint32_t ulRow = 0;
    while (g_psContrast[ulRow].ucThreshold < ucContrast) {
        ulRow++;
    }
    CameraRegWrite(0xD4, g_psContrast[ulRow].ucRegD4Val);
    CameraRegWrite(0xD3, g_psContrast[ulRow].ucRegD3Val);

    CameraRegWrite(0xD2, CameraRegRead(0xD2) | 0x04);

    uint8_t ucDC = CameraRegRead(0xDC);
    if (ucContrast < 0x80) {
        ucDC |= 0x04;
    } else {
        ucDC &= 0xFB;
    }
    CameraRegWrite(0xDC, ucDC);
}

// Flip and mirror share register 0x0C with the format options: read-modify-write.
void CameraFlipSet(tBoolean bFlip)
{
    uint8_t ucVal = CameraRegRead(0x0C);
    CameraRegWrite(0x0C, bFlip ? (ucVal | 0x80) : (ucVal & 0x7F));
}

void CameraMirrorSet(tBoolean bMirror)
{
    uint8_t ucVal = CameraRegRead(0x0C);
    CameraRegWrite(0x0C, bMirror ? (ucVal | 0x40) : (ucVal & 0xBF));
}

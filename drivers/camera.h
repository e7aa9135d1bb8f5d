// The camera sensor's control over I2C: register access, the initialisation that programs the
// sensor and sets up the FPGA engine, the capture size and output format, and the picture
// controls. Everything here runs at start-up or from the main loop and blocks while it talks
// to the sensor.
#pragma once

#include <stdint.h>

#include "drivers/camera_fpga.h"
#include "platform/types.h"

// The sensor's 7-bit I2C address on I2C0.
#define CAMERA_I2C_ADDR 0x21

// One register assignment.
typedef struct {
    uint8_t ucReg;
    uint8_t ucVal;
} tRegValue;

// A row of the brightness table: the first row whose threshold is at least the brightness
// gives the values of registers 0x24, 0x25, 0x26.
typedef struct {
    uint8_t ucThreshold;
    uint8_t ucReg24Val;
    uint8_t ucReg25Val;
    uint8_t ucReg26Val;
} tBrightness;

// A row of the contrast table: values for registers 0xD4 and 0xD3.
typedef struct {
    uint8_t ucThreshold;
    uint8_t ucRegD4Val;
    uint8_t ucRegD3Val;
} tContrast;

// Initialisation flags.
#define CAM_FLAG_VGA    0x01u // 640 x 480; without it 320 x 240
#define CAM_FLAG_QVGA   0x02u
#define CAM_FLAG_RGB565 0x04u
#define CAM_FLAG_FMT_A  0x08u
#define CAM_FLAG_FMT_B  0x10u
#define CAM_FLAG_FMT_C  0x20u

#define CAMERA_REG_INIT_COUNT  103
#define CAMERA_REG_SIZE_COUNT  15
#define CAMERA_BRIGHTNESS_ROWS 9
#define CAMERA_CONTRAST_ROWS   9

extern const tRegValue g_psCameraRegInit[CAMERA_REG_INIT_COUNT];
extern const tRegValue g_psCameraSizeVGA[CAMERA_REG_SIZE_COUNT];
extern const tRegValue g_psCameraSizeQVGA[CAMERA_REG_SIZE_COUNT];
extern const tBrightness g_psBrightness[CAMERA_BRIGHTNESS_ROWS];
extern const tContrast g_psContrast[CAMERA_CONTRAST_ROWS];

tBoolean CameraRegWrite(uint8_t ucReg, uint8_t ucVal);
uint8_t CameraRegRead(uint8_t ucReg);
tBoolean CameraRegSequenceWrite(const tRegValue *psRegs, uint32_t ulCount);

tBoolean CameraInit(uint32_t ulFlags, uint32_t ulCaptureAddr, tCameraCallback pfnCallback);
void CameraCaptureTypeSet(uint32_t ulFlags);

void CameraBrightnessSet(uint8_t ucBrightness);
void CameraSaturationSet(uint8_t ucSaturation);
void CameraContrastSet(uint8_t ucContrast);
void CameraFlipSet(tBoolean bFlip);
void CameraMirrorSet(tBoolean bMirror);

// The display driver for the 320 x 240 panel behind the FPGA: it resets and programs the
// panel's controller through the FPGA's pass-through registers, clears the graphics frame
// buffer in video memory, hands the panel to the FPGA and then draws into that frame buffer
// through the FPGA's drawing cursor. It also owns the conversion from 0x00RRGGBB to the RGB565
// pixels the FPGA uses everywhere, which the camera engine uses for its key colour.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "platform/types.h"

// The driver's private record, the display's data pointer.
typedef struct {
    uint32_t ulFrameBuffer; // video-memory byte address of the graphics frame buffer
} tFPGADisplayData;

extern tFPGADisplayData g_sDispData;

// One step of the panel controller's programming: a register index and the value for it.
typedef struct {
    uint16_t usIndex;
    uint16_t usValue;
} tPanelRegValue;

// The controller's programming, written in order at initialisation; the controller needs 30 ms
// after the seventh step (leaving standby) before it takes the eighth.
#define PANEL_INIT_STEPS       29
#define PANEL_INIT_STANDBY_OFF 7
extern const tPanelRegValue g_psPanelInit[PANEL_INIT_STEPS];

// The system's only display.
extern const tDisplay g_sKitronix320x240x16_FPGA;

void Kitronix320x240x16_FPGAInit(uint32_t ulFrameBufAddr);
void Kitronix320x240x16_FPGABacklight(tBoolean bEnable);

void Kitronix320x240x16_FPGAPixelDrawAuto(void *pvDisplayData, int32_t lX, int32_t lY, uint32_t ulValue);
void Kitronix320x240x16_FPGAPixelDrawMultipleAuto(void *pvDisplayData, int32_t lX, int32_t lY, int32_t lX0,
                                                  int32_t lCount, int32_t lBPP, const uint8_t *pucData,
                                                  const uint8_t *pucPalette);
void Kitronix320x240x16_FPGALineDrawHAuto(void *pvDisplayData, int32_t lX1, int32_t lX2, int32_t lY, uint32_t ulValue);
void Kitronix320x240x16_FPGALineDrawVAuto(void *pvDisplayData, int32_t lX, int32_t lY1, int32_t lY2, uint32_t ulValue);
void Kitronix320x240x16_FPGARectFillAuto(void *pvDisplayData, const tRectangle *pRect, uint32_t ulValue);
uint32_t Kitronix320x240x16_FPGAColorTranslate(void *pvDisplayData, uint32_t ulValue);
void Kitronix320x240x16_FPGAFlushAuto(void *pvDisplayData);

// The same conversion as the display's colour translation, without a display.
uint32_t Kitronix320x240x16_FPGAColorMap(uint32_t ulValue);

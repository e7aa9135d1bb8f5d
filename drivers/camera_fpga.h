// The FPGA's video capture and display engine, seen from the microcontroller: the FPGA's
// register map (drivers/fpga_registers.h, shared with the display and touch drivers), the
// frame-end wait with its interrupt handler, and the operations that place, start and stop
// capture and display, key the graphics and read captured pixels back.
//
// Video memory layout chosen at start-up: the graphics frame buffer at bytes 0 to 153,599
// (320 x 240, stride 640), the capture buffer from byte 153,600 (640 x 480, stride 1,280). The
// video shown is a window into the capture buffer that the video widget moves.
#pragma once

#include <stdint.h>

#include "drivers/fpga_registers.h"
#include "platform/types.h"

//---------------------------------------------------------------------------------------------
// The engine
//---------------------------------------------------------------------------------------------

typedef void (*tCameraCallback)(uint32_t ulEvents);

// Events a wait is waiting for: set by the waiting code, cleared by the interrupt handler.
extern volatile uint32_t g_ulCameraSignals;
// Events that stay enabled outside a wait and go to the callback (0 in this system).
extern uint32_t g_ulCameraEvents;
// Recorded by the camera initialisation; null in this system.
extern tCameraCallback g_pfnCameraCallback;

void CameraCaptureBufferSet(uint32_t ulAddr, uint16_t usStride, tBoolean bAsync);
void CameraCaptureStart(void);
void CameraCaptureStop(tBoolean bAsync);
void CameraDisplayBufferSet(uint32_t ulAddr, uint16_t usStride, tBoolean bAsync);
void CameraDisplayStart(void);
void CameraDisplayStop(tBoolean bAsync);
void CameraDisplayChromaKeySet(uint32_t ulRGB);
void CameraDisplayChromaKeyEnable(tBoolean bEnable);
void CameraDisplayDownscaleSet(tBoolean bDownscale);
void CameraImageDataGet(tBoolean bCapBuffer, uint16_t usX, uint16_t usY, uint32_t ulNumPixels, tBoolean b24bit,
                        uint16_t *pusBuffer);

// The FPGA interrupt's set-up, run by the camera initialisation once the sensor is programmed
// and the capture buffer placed: every FPGA event disabled, PJ6 a low-level interrupt input
// with a weak pull-up, interrupt 70 enabled.
void CameraFPGAIntInit(void);

// The handler of the FPGA's interrupt line (vector 70, GPIO port J).
extern "C" void CameraFPGAIntHandler(void);

// The FPGA's capture and display engine: register writes, the frame-end wait, the interrupt
// handler and the pixel read-back.

#include "drivers/camera_fpga.h"

#include "drivers/kitronix320x240x16_fpga.h"
#include "periph/cpu.h"
#include "periph/registers.h"
#include "periph/rom.h"
#include "platform/hwreg.h"

volatile uint32_t g_ulCameraSignals;
uint32_t g_ulCameraEvents;
tCameraCallback g_pfnCameraCallback;

// Sleeps until the next capture frame end (bCapture true) or display frame end. The interrupt
// is kept out while the signal bit and the enable register change, so that the handler cannot
// see one without the other; there is no timeout.
static void WaitForFrameEnd(tBoolean bCapture)
{
    uint32_t ulEvent = bCapture ? FPGA_INT_CAP_END : FPGA_INT_DISP_END;

    ROM_IntDisable(FPGA_INT_VECTOR);
    g_ulCameraSignals = g_ulCameraSignals | ulEvent;
    HWREGH(FPGA_INT_ENABLE) = (uint16_t)(g_ulCameraEvents | ulEvent);
    ROM_IntEnable(FPGA_INT_VECTOR);

    // If the frame end is handled between the test and the sleep, the sleep lasts until the
    // next interrupt of any source; the 10 Hz tick bounds that.
    while (g_ulCameraSignals & ulEvent & 0xFF) {
        CPUwfi();
    }

    HWREGH(FPGA_INT_ENABLE) = (uint16_t)g_ulCameraEvents;
}

void CameraFPGAIntInit(void)
{
    HWREGH(FPGA_INT_ENABLE) = 0;
    ROM_GPIODirModeSet(GPIO_PORTJ_BASE, FPGA_INT_PIN, 0);
    ROM_GPIOPadConfigSet(GPIO_PORTJ_BASE, FPGA_INT_PIN, 1, 0x0A);
    ROM_GPIOIntTypeSet(GPIO_PORTJ_BASE, FPGA_INT_PIN, 2);
    ROM_GPIOPinIntEnable(GPIO_PORTJ_BASE, FPGA_INT_PIN);
    ROM_IntEnable(FPGA_INT_VECTOR);
}

void CameraFPGAIntHandler(void)
{
    uint32_t ulPins = ROM_GPIOPinIntStatus(GPIO_PORTJ_BASE, true);
    ROM_GPIOPinIntClear(GPIO_PORTJ_BASE, (uint8_t)(ulPins & 0xFF));

    // Writing back what was read acknowledges exactly those events and releases the line.
    uint32_t ulStatus = HWREGH(FPGA_INT_STATUS);
    HWREGH(FPGA_INT_STATUS) = (uint16_t)ulStatus;

    g_ulCameraSignals = g_ulCameraSignals & ~ulStatus;

    if ((ulStatus & g_ulCameraEvents & 0xFFFF) && g_pfnCameraCallback) {
        g_pfnCameraCallback(ulStatus & g_ulCameraEvents);
    }
}

void CameraCaptureBufferSet(uint32_t ulAddr, uint16_t usStride, tBoolean bAsync)
{
    HWREG(FPGA_CAP_ADDR) = ulAddr;
    HWREGH(FPGA_CAP_STRIDE) = usStride;
    if (!bAsync) {
        WaitForFrameEnd(true);
    }
}

void CameraCaptureStart(void) { HWREGH(FPGA_CTRL) |= FPGA_CTRL_CAPTURE; }

// A synchronous stop lets the frame in progress finish before capture is switched off.
void CameraCaptureStop(tBoolean bAsync)
{
    if (!bAsync) {
        WaitForFrameEnd(true);
    }
    HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_CAPTURE;
}

void CameraDisplayBufferSet(uint32_t ulAddr, uint16_t usStride, tBoolean bAsync)
{
    HWREG(FPGA_DISP_ADDR) = ulAddr;
    HWREGH(FPGA_DISP_STRIDE) = usStride;
    if (!bAsync) {
        WaitForFrameEnd(false);
    }
}

void CameraDisplayStart(void) { HWREGH(FPGA_CTRL) |= FPGA_CTRL_DISPLAY; }

// A synchronous stop switches the display off first, then waits until the panel has shown a
// frame without video.
void CameraDisplayStop(tBoolean bAsync)
{
    HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_DISPLAY;
    if (!bAsync) {
        WaitForFrameEnd(false);
    }
}

// The key goes through the display driver's own conversion, so that a widget filled with the
// key colour produces exactly the key in the frame buffer.
void CameraDisplayChromaKeySet(uint32_t ulRGB)
{
    HWREGH(FPGA_KEY_COLOR) = (uint16_t)Kitronix320x240x16_FPGAColorMap(ulRGB);
}

void CameraDisplayChromaKeyEnable(tBoolean bEnable)
{
    if (bEnable) {
        HWREGH(FPGA_CTRL) |= FPGA_CTRL_KEY;
    } else {
        HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_KEY;
    }
}

void CameraDisplayDownscaleSet(tBoolean bDownscale)
{
    if (bDownscale) {
        HWREGH(FPGA_CTRL) |= FPGA_CTRL_DOWNSCALE;
    } else {
        HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_DOWNSCALE;
    }
}

// Reads pixels one at a time through the 1 KB memory window, writing the page before every
// pixel. A read that reaches the end of a line continues at the start of the next, so a caller
// can read a whole frame in one call.
void CameraImageDataGet(tBoolean bCapBuffer, uint16_t usX, uint16_t usY, uint32_t ulNumPixels, tBoolean b24bit,
                        uint16_t *pusBuffer)
{
    uint32_t ulLineLength = (HWREGH(FPGA_CTRL) & FPGA_CTRL_QVGA) ? 320 : 640;

    uint32_t ulBase;
    uint32_t ulStride;
    if (bCapBuffer) {
        ulBase = HWREG(FPGA_CAP_ADDR);
        ulStride = HWREGH(FPGA_CAP_STRIDE);
    } else {
        ulBase = HWREG(FPGA_DISP_ADDR);
        ulStride = HWREGH(FPGA_DISP_STRIDE);
    }
    uint32_t ulLine = ulBase + (uint32_t)usY * ulStride;

    // A line at a time, and in each form its own loop, the byte address stepping along: a saved
    // picture reads 307,200 pixels here, and the work around each pixel's two bus accesses is
    // most of what it costs.
    uint8_t *pucBuffer = (uint8_t *)pusBuffer;
    while (ulNumPixels != 0) {
        uint32_t ulRun = ulLineLength - usX;
        if (ulRun > ulNumPixels) {
            ulRun = ulNumPixels;
        }
        uint32_t ulAddr = ulLine + 2 * (uint32_t)usX;
        const uint32_t ulEnd = ulAddr + 2 * ulRun;
        if (b24bit) {
            uint8_t *const pucEnd = pucBuffer + 3 * ulRun;
            while (pucBuffer != pucEnd) {
                HWREGH(FPGA_MEM_PAGE) = (uint16_t)(ulAddr >> 10);
                uint32_t ulPixel = HWREGH(FPGA_MEM_WINDOW + (ulAddr & 0x3FF));
                ulAddr += 2;
                // Blue, green, red: the order of a 24-bit BMP row.
                pucBuffer[0] = (uint8_t)(ulPixel << 3);
                pucBuffer[1] = (uint8_t)((ulPixel >> 3) & 0xFC);
                pucBuffer[2] = (uint8_t)((ulPixel >> 8) & 0xF8);
                pucBuffer += 3;
            }
        } else {
            for (; ulAddr != ulEnd; ulAddr += 2) {
                HWREGH(FPGA_MEM_PAGE) = (uint16_t)(ulAddr >> 10);
                *pusBuffer++ = HWREGH(FPGA_MEM_WINDOW + (ulAddr & 0x3FF));
            }
        }
        ulNumPixels -= ulRun;
        usX = (uint16_t)(usX + ulRun);
        if (usX == ulLineLength) {
            // A read that reaches the end of a line goes on at the start of the next.
            usX = 0;
            ulLine += ulStride;
        }
    }
}

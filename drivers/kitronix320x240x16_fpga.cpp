// The display driver through the FPGA.

#include "drivers/kitronix320x240x16_fpga.h"

#include "drivers/fpga_registers.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"

#define PANEL_WIDTH  320
#define PANEL_HEIGHT 240
// Bytes per frame buffer row.
#define FB_STRIDE    640

// The controller's memory-write register: data written after selecting it goes to the panel's
// own memory at its address counter.
#define PANEL_REG_GRAM 0x0022

tFPGADisplayData g_sDispData;

extern const tDisplay g_sKitronix320x240x16_FPGA = {
    sizeof(tDisplay),
    &g_sDispData,
    PANEL_WIDTH,
    PANEL_HEIGHT,
    Kitronix320x240x16_FPGAPixelDrawAuto,
    Kitronix320x240x16_FPGAPixelDrawMultipleAuto,
    Kitronix320x240x16_FPGALineDrawHAuto,
    Kitronix320x240x16_FPGALineDrawVAuto,
    Kitronix320x240x16_FPGARectFillAuto,
    Kitronix320x240x16_FPGAColorTranslate,
    Kitronix320x240x16_FPGAFlushAuto,
};

extern const tPanelRegValue g_psPanelInit[PANEL_INIT_STEPS] = {
    {0x10, 0x0001}, {0x1E, 0x00B2}, {0x28, 0x0006}, {0x00, 0x0001}, {0x01, 0x30EF}, {0x02, 0x0600},
    {0x10, 0x0000}, // out of standby: the controller needs 30 ms before the next step
    {0x11, 0x6830}, {0x12, 0x0999}, {0x26, 0x3800}, {0x07, 0x0033}, {0x0C, 0x0005}, {0x30, 0x0000},
    {0x31, 0x0303}, {0x32, 0x0407}, {0x33, 0x0301}, {0x34, 0x0301}, {0x35, 0x0403}, {0x36, 0x0707},
    {0x37, 0x0400}, {0x3A, 0x0A00}, {0x3B, 0x1000}, {0x0D, 0x000A}, {0x0E, 0x2E00}, {0x44, 0xEF00}, // rows 0 to 239
    {0x45, 0x0000},                                                                                 // first column 0
    {0x46, 0x013F},                                                                                 // last column 319
    {0x4E, 0x0000}, // column address counter
    {0x4F, 0x0000}, // row address counter
};

uint32_t Kitronix320x240x16_FPGAColorMap(uint32_t ulValue)
{
    return ((ulValue >> 8) & 0xF800) | ((ulValue >> 5) & 0x07E0) | ((ulValue >> 3) & 0x001F);
}

uint32_t Kitronix320x240x16_FPGAColorTranslate(void *pvDisplayData, uint32_t ulValue)
{
    return Kitronix320x240x16_FPGAColorMap(ulValue);
}

// Every drawing operation places the cursor row first, then column.
static inline void CursorSet(int32_t lX, int32_t lY)
{
    HWREGH(FPGA_CURSOR_Y) = (uint16_t)lY;
    HWREGH(FPGA_CURSOR_X) = (uint16_t)lX;
}

void Kitronix320x240x16_FPGAInit(uint32_t ulFrameBufAddr)
{
    g_sDispData.ulFrameBuffer = ulFrameBufAddr;

    // SysCtlDelay counts three cycles: this many counts make a millisecond.
    uint32_t ulClockMS = ROM_SysCtlClockGet() / 3000;

    // Reset pulse of the panel controller.
    HWREGH(FPGA_LINE_CLR) = FPGA_LINE_LCD_RESET;
    SysCtlDelay(ulClockMS);
    HWREGH(FPGA_LINE_SET) = FPGA_LINE_LCD_RESET;
    SysCtlDelay(ulClockMS);

    for (uint32_t ulStep = 0; ulStep < PANEL_INIT_STEPS; ulStep++) {
        HWREGH(FPGA_LCD_INDEX) = g_psPanelInit[ulStep].usIndex;
        HWREGH(FPGA_LCD_DATA) = g_psPanelInit[ulStep].usValue;
        if (ulStep + 1 == PANEL_INIT_STANDBY_OFF) {
            SysCtlDelay(30 * ulClockMS);
        }
    }

    // The FPGA's drawing cursor writes the frame buffer the FPGA also shows.
    HWREG(FPGA_FB_ADDR) = ulFrameBufAddr;
    HWREGH(FPGA_FB_STRIDE) = FB_STRIDE;
    HWREG(FPGA_FB_ADDR2) = ulFrameBufAddr;
    HWREGH(FPGA_FB_STRIDE2) = FB_STRIDE;
    HWREGH(FPGA_FB_WIDTH) = PANEL_WIDTH;
    CursorSet(0, 0);

    // The panel's own memory and the frame buffer are both cleared to black, pixel by pixel;
    // the cursor's wrap at the end of each row carries the clear through the whole buffer.
    HWREGH(FPGA_LCD_INDEX) = PANEL_REG_GRAM;
    for (uint32_t ulCount = 0; ulCount < PANEL_WIDTH * PANEL_HEIGHT; ulCount++) {
        HWREGH(FPGA_LCD_DATA) = 0x0000;
        HWREGH(FPGA_PIXEL_DATA) = 0x0000;
    }
    CursorSet(0, 0);

    // The camera engine has set its own bits before this: change only ours.
    HWREGH(FPGA_CTRL) |= FPGA_CTRL_LCD;
}

// The backlight is on while its line is released. Switching it on releases every line that
// reads as released, which leaves them so; a line driven low reads 0 and is not touched.
// Switching it off drives its line low: a write of 0 to FPGA_LINE_SET would leave the line as
// it is.
void Kitronix320x240x16_FPGABacklight(tBoolean bEnable)
{
    if (bEnable) {
        HWREGH(FPGA_LINE_SET) = (uint16_t)(HWREGH(FPGA_LINE_SET) | FPGA_LINE_BACKLIGHT);
    } else {
        HWREGH(FPGA_LINE_CLR) = FPGA_LINE_BACKLIGHT;
    }
}

void Kitronix320x240x16_FPGAPixelDrawAuto(void *pvDisplayData, int32_t lX, int32_t lY, uint32_t ulValue)
{
    CursorSet(lX, lY);
    HWREGH(FPGA_PIXEL_DATA) = (uint16_t)ulValue;
}

// One pixel from a 3-byte palette entry (blue, green, red: the 24-bit little-endian value
// 0x00RRGGBB), converted as it is written.
static inline void PalettePixelWrite(const uint8_t *pucEntry)
{
    uint32_t ulRGB = (uint32_t)pucEntry[0] | ((uint32_t)pucEntry[1] << 8) | ((uint32_t)pucEntry[2] << 16);
    HWREGH(FPGA_PIXEL_DATA) = (uint16_t)Kitronix320x240x16_FPGAColorMap(ulRGB);
}

// lCount pixels of one row from (lX, lY) rightwards, at lBPP bits per pixel. At 1 bit the
// palette is two 32-bit words already in the display's format; at 4 and 8 bits it holds 3-byte
// entries (blue, green, red) translated as each pixel is written; 16-bit data are native
// pixels, little-endian. lX0 is the first pixel's position within the first byte.
void Kitronix320x240x16_FPGAPixelDrawMultipleAuto(void *pvDisplayData, int32_t lX, int32_t lY, int32_t lX0,
                                                  int32_t lCount, int32_t lBPP, const uint8_t *pucData,
                                                  const uint8_t *pucPalette)
{
    CursorSet(lX, lY);

    switch (lBPP) {
    case 1: {
        const uint32_t *pulPalette = (const uint32_t *)pucPalette;
        while (lCount > 0) {
            uint32_t ulByte = *pucData++;
            for (; (lX0 < 8) && (lCount > 0); lX0++, lCount--) {
                HWREGH(FPGA_PIXEL_DATA) = (uint16_t)pulPalette[(ulByte >> (7 - lX0)) & 1];
            }
            lX0 = 0;
        }
        break;
    }
    case 4: {
        // An odd start takes the low nibble of the first byte first.
        if ((lX0 & 1) && (lCount > 0)) {
            PalettePixelWrite(pucPalette + 3 * (*pucData++ & 0x0F));
            lCount--;
        }
        while (lCount > 0) {
            uint32_t ulByte = *pucData++;
            PalettePixelWrite(pucPalette + 3 * (ulByte >> 4));
            if (--lCount == 0) {
                break;
            }
            PalettePixelWrite(pucPalette + 3 * (ulByte & 0x0F));
            lCount--;
        }
        break;
    }
    case 8:
        for (; lCount > 0; lCount--) {
            PalettePixelWrite(pucPalette + 3 * *pucData++);
        }
        break;
    case 16:
        for (; lCount > 0; lCount--) {
            HWREGH(FPGA_PIXEL_DATA) = (uint16_t)(pucData[0] | (pucData[1] << 8));
            pucData += 2;
        }
        break;
    default: break;
    }
}

// No pixel when lX2 < lX1: the glyph renderer passes such runs and relies on that.
void Kitronix320x240x16_FPGALineDrawHAuto(void *pvDisplayData, int32_t lX1, int32_t lX2, int32_t lY, uint32_t ulValue)
{
    CursorSet(lX1, lY);
    for (int32_t lX = lX1; lX <= lX2; lX++) {
        HWREGH(FPGA_PIXEL_DATA) = (uint16_t)ulValue;
    }
}

// The cursor's downward mode saves repositioning it for every pixel.
void Kitronix320x240x16_FPGALineDrawVAuto(void *pvDisplayData, int32_t lX, int32_t lY1, int32_t lY2, uint32_t ulValue)
{
    CursorSet(lX, lY1);
    HWREGH(FPGA_CTRL) |= FPGA_CTRL_VSTEP;
    for (int32_t lY = lY1; lY <= lY2; lY++) {
        HWREGH(FPGA_PIXEL_DATA) = (uint16_t)ulValue;
    }
    HWREGH(FPGA_CTRL) &= (uint16_t)~FPGA_CTRL_VSTEP;
}

void Kitronix320x240x16_FPGARectFillAuto(void *pvDisplayData, const tRectangle *pRect, uint32_t ulValue)
{
    int32_t lWidth = pRect->sXMax - pRect->sXMin + 1;
    for (int32_t lY = pRect->sYMin; lY <= pRect->sYMax; lY++) {
        CursorSet(pRect->sXMin, lY);
        for (int32_t lCount = lWidth; lCount > 0; lCount--) {
            HWREGH(FPGA_PIXEL_DATA) = (uint16_t)ulValue;
        }
    }
}

// Every write already lands in the frame buffer.
void Kitronix320x240x16_FPGAFlushAuto(void *pvDisplayData) {}

// The graphics library: rectangles, the display-driver record, the drawing context and its
// primitives; fonts and text; palettised images.
//
// Colours handed to the library are 24-bit 0x00RRGGBB values; a context keeps them in the
// display's native form, translated once by the display when they are set.
#pragma once

#include <stdint.h>

#include "platform/types.h"

//---------------------------------------------------------------------------------------------
// Rectangles, displays, contexts
//---------------------------------------------------------------------------------------------

// A rectangle with inclusive corners: (10,20)-(10,20) is one pixel.
typedef struct {
    int16_t sXMin;
    int16_t sYMin;
    int16_t sXMax;
    int16_t sYMax;
} tRectangle;

// The display-driver record. The library calls its drawing operations only with coordinates
// inside its clip region (itself inside the display), smaller end first for lines, except
// that the glyph renderer may pass a horizontal run with lX1 > lX2 that the driver must ignore.
typedef struct {
    int32_t lSize;
    void *pvDisplayData;
    uint16_t usWidth;
    uint16_t usHeight;
    void (*pfnPixelDraw)(void *pvDisplayData, int32_t lX, int32_t lY, uint32_t ulValue);
    void (*pfnPixelDrawMultiple)(void *pvDisplayData, int32_t lX, int32_t lY, int32_t lX0, int32_t lCount, int32_t lBPP,
                                 const uint8_t *pucData, const uint8_t *pucPalette);
    void (*pfnLineDrawH)(void *pvDisplayData, int32_t lX1, int32_t lX2, int32_t lY, uint32_t ulValue);
    void (*pfnLineDrawV)(void *pvDisplayData, int32_t lX, int32_t lY1, int32_t lY2, uint32_t ulValue);
    void (*pfnRectFill)(void *pvDisplayData, const tRectangle *pRect, uint32_t ulValue);
    uint32_t (*pfnColorTranslate)(void *pvDisplayData, uint32_t ulValue);
    void (*pfnFlush)(void *pvDisplayData);
} tDisplay;

// One entry of a code point map table: how to read strings of one codepage for a font
// indexed in another.
typedef struct {
    uint16_t usSrcCodepage;
    uint16_t usFontCodepage;
    uint32_t (*pfnMapChar)(const char *pcSrcChar, uint32_t ulCount, uint32_t *pulSkip);
} tCodePointMap;

// Codepages used in this system.
#define CODEPAGE_ISO8859_1 0
#define CODEPAGE_UNICODE   14

struct tFont;
struct tContext;

typedef void (*tStringRenderer)(const struct tContext *pContext, const char *pcString, int32_t lLength, int32_t lX,
                                int32_t lY, uint32_t bOpaque);

// The drawing context.
typedef struct tContext {
    int32_t lSize;
    const tDisplay *pDisplay;
    tRectangle sClipRegion;
    uint32_t ulForeground;
    uint32_t ulBackground;
    const struct tFont *pFont;
    tStringRenderer pfnStringRenderer;
    const tCodePointMap *pCodePointMapTable;
    uint16_t usCodepage;
    uint8_t ucNumCodePointMaps;
    uint8_t ucCodePointMap;
    uint8_t ucReserved;
} tContext;

// Library-wide defaults for new contexts. None is installed in this system.
typedef struct {
    tStringRenderer pfnStringRenderer;
    const tCodePointMap *pCodePointMapTable;
    uint16_t usCodepage;
    uint8_t ucNumCodePointMaps;
    uint8_t ucReserved;
} tPictraDefaults;

extern const tPictraDefaults *g_psPictraDefaults;
extern const tCodePointMap g_psDefaultCodePointMapTable[2];

void GrContextInit(tContext *pContext, const tDisplay *pDisplay);
void GrContextClipRegionSet(tContext *pContext, const tRectangle *pRect);

inline void GrContextForegroundSet(tContext *pContext, uint32_t ulValue)
{
    pContext->ulForeground = pContext->pDisplay->pfnColorTranslate(pContext->pDisplay->pvDisplayData, ulValue);
}

inline void GrContextBackgroundSet(tContext *pContext, uint32_t ulValue)
{
    pContext->ulBackground = pContext->pDisplay->pfnColorTranslate(pContext->pDisplay->pvDisplayData, ulValue);
}

void GrRectFill(const tContext *pContext, const tRectangle *pRect);
void GrRectDraw(const tContext *pContext, const tRectangle *pRect);
void GrLineDrawH(const tContext *pContext, int32_t lX1, int32_t lX2, int32_t lY);
void GrLineDrawV(const tContext *pContext, int32_t lX, int32_t lY1, int32_t lY2);
int32_t GrRectOverlapCheck(const tRectangle *psRect1, const tRectangle *psRect2);
int32_t GrRectIntersectGet(const tRectangle *psRect1, const tRectangle *psRect2, tRectangle *psIntersect);

//---------------------------------------------------------------------------------------------
// Fonts and text
//---------------------------------------------------------------------------------------------

// Bits of a font record's format byte.
#define FONT_FMT_UNCOMPRESSED 0x00
#define FONT_FMT_COMPRESSED   0x01
#define FONT_FMT_WRAPPED      0x20
#define FONT_FMT_WIDE         0x40
#define FONT_FMT_EX           0x80

// Plain font: code points 32 to 126 (the 96th offset, for 127, is never looked up).
typedef struct tFont {
    uint8_t ucFormat;
    uint8_t ucMaxWidth;
    uint8_t ucHeight;
    uint8_t ucBaseline;
    uint16_t pusOffset[96];
    const uint8_t *pucData;
} tFont;

// Font with an explicit range of code points, ucFirst to ucLast inclusive.
typedef struct {
    uint8_t ucFormat;
    uint8_t ucMaxWidth;
    uint8_t ucHeight;
    uint8_t ucBaseline;
    uint8_t ucFirst;
    uint8_t ucLast;
    const uint16_t *pusOffset;
    const uint8_t *pucData;
} tFontEx;

// Font indexed in blocks of code points; followed in memory by usNumBlocks tFontBlock records.
// All offsets are from the start of the tFontWide record.
typedef struct {
    uint8_t ucFormat;
    uint8_t ucMaxWidth;
    uint8_t ucHeight;
    uint8_t ucBaseline;
    uint16_t usCodepage;
    uint16_t usNumBlocks;
} tFontWide;

typedef struct {
    uint32_t ulStartCodepoint;
    uint32_t ulNumCodepoints;
    uint32_t ulGlyphTableOffset;
} tFontBlock;

// Font reached through access operations (format byte exactly FONT_FMT_WRAPPED).
typedef struct {
    void (*pfnFontInfoGet)(const uint8_t *pucFontId, uint8_t *pucFormat, uint8_t *pucMaxWidth, uint8_t *pucHeight,
                           uint8_t *pucBaseline);
    const uint8_t *(*pfnFontGlyphDataGet)(const uint8_t *pucFontId, uint32_t ulCodePoint, uint8_t *pucWidth);
    uint16_t (*pfnFontCodepageGet)(const uint8_t *pucFontId);
    uint16_t (*pfnFontNumBlocksGet)(const uint8_t *pucFontId);
    uint32_t (*pfnFontBlockCodepointsGet)(const uint8_t *pucFontId, uint16_t usBlockIndex, uint32_t *pulStart);
} tFontAccessFuncs;

typedef struct {
    uint8_t ucFormat;
    const uint8_t *pucFontId;
    const tFontAccessFuncs *pFuncs;
} tFontWrapper;

// The built-in fonts (graphics/fonts/).
extern const tFont g_sFontCmss18;
extern const tFont g_sFontCmss18b;
extern const tFont g_sFontCm16;
extern const tFont g_sFontCmss16;

void GrContextFontSet(tContext *pContext, const tFont *pFont);
int32_t UpdateContextCharMapping(tContext *pContext);
uint32_t GrStringNextCharGet(const tContext *pContext, const char *pcString, uint32_t ulCount, uint32_t *pulSkip);
int32_t GrStringWidthGet(const tContext *pContext, const char *pcString, int32_t lLength);
void GrStringDraw(const tContext *pContext, const char *pcString, int32_t lLength, int32_t lX, int32_t lY,
                  uint32_t bOpaque);
void GrDefaultStringRenderer(const tContext *pContext, const char *pcString, int32_t lLength, int32_t lX, int32_t lY,
                             uint32_t bOpaque);
void GrFontGlyphRender(const tContext *pContext, const uint8_t *pucData, int32_t lX, int32_t lY, tBoolean bCompressed,
                       tBoolean bOpaque);
void GrFontInfoGet(const tFont *pFont, uint8_t *pucFormat, uint8_t *pucMaxWidth, uint8_t *pucHeight,
                   uint8_t *pucBaseline);
uint32_t GrFontBaselineGet(const tFont *pFont);
uint32_t GrFontHeightGet(const tFont *pFont);
const uint8_t *GrFontGlyphDataGet(const tFont *pFont, uint32_t ulCodePoint, uint8_t *pucWidth);
uint16_t GrFontCodepageGet(const tFont *pFont);
uint32_t GrMapISO8859_1_Unicode(const char *pcSrcChar, uint32_t ulCount, uint32_t *pulSkip);

//---------------------------------------------------------------------------------------------
// Images
//---------------------------------------------------------------------------------------------

// Image format byte: bits per pixel, with IMAGE_FMT_COMPRESSED for window-compressed data.
#define IMAGE_FMT_1BPP_UNCOMP 0x01
#define IMAGE_FMT_4BPP_UNCOMP 0x04
#define IMAGE_FMT_8BPP_UNCOMP 0x08
#define IMAGE_FMT_COMPRESSED  0x80
#define IMAGE_FMT_1BPP_COMP   0x81
#define IMAGE_FMT_4BPP_COMP   0x84
#define IMAGE_FMT_8BPP_COMP   0x88

// An image's header: the format byte, then its width and its height in pixels, each 16 bits
// little-endian.
inline uint32_t GrImageWidthGet(const uint8_t *pucImage) { return (uint32_t)(pucImage[1] | (pucImage[2] << 8)); }
inline uint32_t GrImageHeightGet(const uint8_t *pucImage) { return (uint32_t)(pucImage[3] | (pucImage[4] << 8)); }

void GrImageDraw(const tContext *pContext, const uint8_t *pucImage, int32_t lX, int32_t lY);
// Draws an image with its centre at (lX, lY), the halves of its size rounded down: where every
// widget puts its images.
void GrImageCentredDraw(const tContext *pContext, const uint8_t *pucImage, int32_t lX, int32_t lY);

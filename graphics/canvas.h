// The canvas widget: a rectangle that paints itself from its fields (a fill, an outline, an
// image, one line of text, and an application's drawing callback, in that order) and takes no
// input. The application changes a canvas by writing its fields and queuing a paint.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "graphics/widget.h"

// Bits of ulStyle.
#define CANVAS_STYLE_OUTLINE     0x00000001 // one-pixel outline; text and image stay inside it
#define CANVAS_STYLE_FILL        0x00000002 // fill with ulFillColor
#define CANVAS_STYLE_TEXT        0x00000004 // draw pcText
#define CANVAS_STYLE_IMG         0x00000008 // draw pucImage, centred
#define CANVAS_STYLE_APP_DRAWN   0x00000010 // call pfnOnPaint last
#define CANVAS_STYLE_TEXT_OPAQUE 0x00000020 // text cells on ulFillColor
#define CANVAS_STYLE_TEXT_LEFT   0x00000040 // text against the left edge
#define CANVAS_STYLE_TEXT_RIGHT  0x00000080 // against the right edge (unless TEXT_LEFT)
#define CANVAS_STYLE_TEXT_TOP    0x00000100 // against the top edge
#define CANVAS_STYLE_TEXT_BOTTOM 0x00000200 // against the bottom edge (unless TEXT_TOP)

typedef struct {
    tWidget sBase; // message procedure CanvasMsgProc
    uint32_t ulStyle;
    uint32_t ulFillColor; // 0x00RRGGBB; also the background of text and of 1-bit images
    uint32_t ulOutlineColor;
    uint32_t ulTextColor; // also the foreground of 1-bit images
    const tFont *pFont;
    const char *pcText;
    const uint8_t *pucImage;
    void (*pfnOnPaint)(tWidget *pWidget, tContext *pContext);
} tCanvasWidget;

int32_t CanvasMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);

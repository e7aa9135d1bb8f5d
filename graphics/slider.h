// The slider widget: an integer value within a range shown as a bar in two parts, the active
// part from the minimum end to the value's position and the background part beyond it, each
// with its own fill, image and caption colours. The caption is drawn across both parts, clipped
// to each, so it changes colour where the bar ends. Touching or dragging sets the value.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "graphics/widget.h"

// Bits of ulStyle.
#define SL_STYLE_OUTLINE        0x00000001 // one-pixel outline around the whole rectangle
#define SL_STYLE_FILL           0x00000002 // fill the active part
#define SL_STYLE_BG_FILL        0x00000004 // fill the background part
#define SL_STYLE_TEXT           0x00000008 // caption in the active part
#define SL_STYLE_BG_TEXT        0x00000010 // caption in the background part
#define SL_STYLE_IMG            0x00000020 // pucImage in the active part
#define SL_STYLE_BG_IMG         0x00000040 // pucBackgroundImage in the background part
#define SL_STYLE_TEXT_OPAQUE    0x00000080 // active caption on ulFillColor
#define SL_STYLE_BG_TEXT_OPAQUE 0x00000100 // background caption on ulBackgroundFillColor
#define SL_STYLE_VERTICAL       0x00000200 // minimum at the bottom; else horizontal, minimum left
#define SL_STYLE_LOCKED         0x00000400 // ignore the pointer

typedef struct {
    tWidget sBase; // message procedure SliderMsgProc
    uint32_t ulStyle;
    uint32_t ulFillColor; // 0x00RRGGBB
    uint32_t ulBackgroundFillColor;
    uint32_t ulOutlineColor;
    uint32_t ulTextColor;           // caption and 1-bit image foreground, active part
    uint32_t ulBackgroundTextColor; // the same, background part
    const tFont *pFont;
    const char *pcText;
    const uint8_t *pucImage;           // may be absent
    const uint8_t *pucBackgroundImage; // may be absent
    void (*pfnOnChange)(tWidget *pWidget, int32_t lValue);
    int32_t lMin;
    int32_t lMax;
    int32_t lValue;
    int16_t sPos; // end of the active part as last painted
} tSliderWidget;

int32_t SliderMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);
// Repaints the part of the slider inside pDirty.
void SliderPaint(tWidget *pWidget, const tRectangle *pDirty);
int16_t SliderValueToPosition(const tSliderWidget *pSlider, int32_t lValue);
int32_t SliderPositionToValue(const tSliderWidget *pSlider, int16_t sPos);

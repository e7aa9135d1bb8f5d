// The slider widget.
//
// Positions are screen columns (rows for a vertical slider). The position of a value is where
// its active part ends: one step before the track for the minimum and one step past it for the
// maximum, so that those two show an empty and a full bar.

#include "graphics/slider.h"

static bool SliderVertical(const tSliderWidget *pSlider) { return (pSlider->ulStyle & SL_STYLE_VERTICAL) != 0; }

int16_t SliderValueToPosition(const tSliderWidget *pSlider, int32_t lValue)
{
    const tRectangle *psPosition = &pSlider->sBase.sPosition;
    int32_t lOutline = (pSlider->ulStyle & SL_STYLE_OUTLINE) ? 1 : 0;
    bool bVertical = SliderVertical(pSlider);

    if (lValue >= pSlider->lMax) {
        return (int16_t)(bVertical ? psPosition->sYMin - 1 + lOutline : psPosition->sXMax + 1 - lOutline);
    }
    if (lValue <= pSlider->lMin) {
        return (int16_t)(bVertical ? psPosition->sYMax + 1 - lOutline : psPosition->sXMin - 1 + lOutline);
    }

    int32_t lSize = bVertical ? psPosition->sYMax - psPosition->sYMin + 1 : psPosition->sXMax - psPosition->sXMin + 1;
    uint16_t usTrack = (uint16_t)(lSize - 2 * lOutline);
    int32_t lPos = ((lValue - pSlider->lMin) * usTrack) / (pSlider->lMax - pSlider->lMin + 1);
    if (lPos < 0) {
        lPos = 0;
    }
    if (lPos > usTrack - 1) {
        lPos = usTrack - 1;
    }
    return (int16_t)(bVertical ? psPosition->sYMax - lOutline - lPos : psPosition->sXMin + lOutline + lPos);
}

int32_t SliderPositionToValue(const tSliderWidget *pSlider, int16_t sPos)
{
    const tRectangle *psPosition = &pSlider->sBase.sPosition;
    bool bVertical = SliderVertical(pSlider);
    int32_t lMin = bVertical ? psPosition->sYMin : psPosition->sXMin;
    int32_t lMax = bVertical ? psPosition->sYMax : psPosition->sXMax;

    // With an outline both ends move one pixel towards the low side; the track keeps its length.
    if (pSlider->ulStyle & SL_STYLE_OUTLINE) {
        lMin--;
        lMax--;
    }
    if (lMin >= lMax) {
        return pSlider->lMin;
    }

    int32_t lPos = sPos < lMin ? lMin : sPos > lMax ? lMax : sPos;
    int32_t lDistance = bVertical ? lMax - lPos : lPos - lMin;
    return pSlider->lMin + ((pSlider->lMax - pSlider->lMin + 1) * lDistance) / (lMax - lMin + 1);
}

// The fill, image and caption of one part, clipped to the part within the dirty rectangle.
// GrRectIntersectGet refuses a part one pixel wide or high, which is then not painted at all.
static void SliderPartPaint(tContext *pContext, const tSliderWidget *pSlider, const tRectangle *psClip,
                            const tRectangle *psPart, bool bActive, int32_t lX, int32_t lY)
{
    tRectangle sVisible;
    if (!GrRectIntersectGet(psClip, psPart, &sVisible)) {
        return;
    }
    GrContextClipRegionSet(pContext, &sVisible);

    uint32_t ulStyle = pSlider->ulStyle;
    uint32_t ulFill = bActive ? pSlider->ulFillColor : pSlider->ulBackgroundFillColor;
    uint32_t ulText = bActive ? pSlider->ulTextColor : pSlider->ulBackgroundTextColor;
    const uint8_t *pucImage = bActive ? pSlider->pucImage : pSlider->pucBackgroundImage;

    if (ulStyle & (bActive ? SL_STYLE_FILL : SL_STYLE_BG_FILL)) {
        GrContextForegroundSet(pContext, ulFill);
        GrRectFill(pContext, psPart);
    }
    if (ulStyle & (bActive ? SL_STYLE_IMG : SL_STYLE_BG_IMG)) {
        GrContextForegroundSet(pContext, ulText);
        GrContextBackgroundSet(pContext, ulFill);
        GrImageCentredDraw(pContext, pucImage, lX, lY);
    }
    if (ulStyle & (bActive ? SL_STYLE_TEXT : SL_STYLE_BG_TEXT)) {
        GrContextFontSet(pContext, pSlider->pFont);
        GrContextForegroundSet(pContext, ulText);
        GrContextBackgroundSet(pContext, ulFill);
        int32_t lWidth = GrStringWidthGet(pContext, pSlider->pcText, -1);
        int32_t lBaseline = (int32_t)(GrFontBaselineGet(pSlider->pFont) / 2);
        GrStringDraw(pContext, pSlider->pcText, -1, lX - lWidth / 2, lY - lBaseline,
                     ulStyle & (bActive ? SL_STYLE_TEXT_OPAQUE : SL_STYLE_BG_TEXT_OPAQUE));
    }
}

void SliderPaint(tWidget *pWidget, const tRectangle *pDirty)
{
    tSliderWidget *pSlider = (tSliderWidget *)pWidget;
    const tRectangle *psPosition = &pWidget->sPosition;
    tContext sContext;
    tRectangle sClip;

    GrContextInit(&sContext, pWidget->pDisplay);
    if (!GrRectIntersectGet(pDirty, psPosition, &sClip)) {
        return;
    }
    GrContextClipRegionSet(&sContext, &sClip);

    if (pSlider->ulStyle & SL_STYLE_OUTLINE) {
        GrContextForegroundSet(&sContext, pSlider->ulOutlineColor);
        GrRectDraw(&sContext, psPosition);
        // Nothing drawn later may cover the outline.
        if (sClip.sXMin == psPosition->sXMin) {
            sClip.sXMin++;
        }
        if (sClip.sYMin == psPosition->sYMin) {
            sClip.sYMin++;
        }
        if (sClip.sXMax == psPosition->sXMax) {
            sClip.sXMax--;
        }
        if (sClip.sYMax == psPosition->sYMax) {
            sClip.sYMax--;
        }
    }

    pSlider->sPos = SliderValueToPosition(pSlider, pSlider->lValue);

    tRectangle sActive = *psPosition, sBackground = *psPosition;
    if (SliderVertical(pSlider)) {
        sActive.sYMin = pSlider->sPos;
        sBackground.sYMax = pSlider->sPos - 1 > psPosition->sYMin ? pSlider->sPos - 1 : psPosition->sYMin;
    } else {
        sActive.sXMax = pSlider->sPos;
        sBackground.sXMin = pSlider->sPos + 1 < psPosition->sXMax ? pSlider->sPos + 1 : psPosition->sXMax;
    }

    int32_t lX = psPosition->sXMin + (psPosition->sXMax - psPosition->sXMin + 1) / 2;
    int32_t lY = psPosition->sYMin + (psPosition->sYMax - psPosition->sYMin + 1) / 2;

    SliderPartPaint(&sContext, pSlider, &sClip, &sActive, true, lX, lY);
    SliderPartPaint(&sContext, pSlider, &sClip, &sBackground, false, lX, lY);
}

static int32_t SliderClick(tWidget *pWidget, uint32_t ulMsg, int32_t lX, int32_t lY)
{
    tSliderWidget *pSlider = (tSliderWidget *)pWidget;
    const tRectangle *psPosition = &pWidget->sPosition;

    if (pSlider->ulStyle & SL_STYLE_LOCKED) {
        return 0;
    }
    // A drag may leave the widget and still moves the value; a touch must start inside it.
    if (ulMsg == WIDGET_MSG_PTR_DOWN) {
        if (lX < psPosition->sXMin || lX > psPosition->sXMax || lY < psPosition->sYMin || lY > psPosition->sYMax) {
            return 0;
        }
    } else if (ulMsg != WIDGET_MSG_PTR_MOVE) {
        return 0;
    }

    int16_t sPointer = (int16_t)(SliderVertical(pSlider) ? lY : lX);
    int32_t lValue = SliderPositionToValue(pSlider, sPointer);
    int16_t sPos = SliderValueToPosition(pSlider, lValue);
    if (lValue == pSlider->lValue) {
        return 1;
    }

    // The handler sees the previous value still in lValue.
    if (pSlider->pfnOnChange) {
        pSlider->pfnOnChange(pWidget, lValue);
    }

    // Only the span between the old and the new end of the active part changes.
    tRectangle sRedraw = *psPosition;
    int16_t sLow = pSlider->sPos < sPos ? pSlider->sPos : sPos;
    int16_t sHigh = pSlider->sPos < sPos ? sPos : pSlider->sPos;
    if (SliderVertical(pSlider)) {
        sRedraw.sYMin = sLow;
        sRedraw.sYMax = sHigh;
    } else {
        sRedraw.sXMin = sLow;
        sRedraw.sXMax = sHigh;
    }

    pSlider->lValue = lValue;
    pSlider->sPos = sPos;
    SliderPaint(pWidget, &sRedraw);
    return 1;
}

int32_t SliderMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2)
{
    switch (ulMsg) {
    case WIDGET_MSG_PAINT: SliderPaint(pWidget, &pWidget->sPosition); return 1;
    case WIDGET_MSG_PTR_DOWN:
    case WIDGET_MSG_PTR_MOVE:
    case WIDGET_MSG_PTR_UP: return SliderClick(pWidget, ulMsg, (int32_t)ulParam1, (int32_t)ulParam2);
    default: return WidgetDefaultMsgProc(pWidget, ulMsg, ulParam1, ulParam2);
    }
}

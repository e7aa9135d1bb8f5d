// The image button widget.

#include "graphics/imgbutton.h"

// Draws a push button from images and text and turns pointer messages into calls of its click
// callback. ImageButtonMsgProc sends paints to ImageButtonPaint and pointer messages to
// ImageButtonClick. The two share the IB_STYLE_PRESSED bit in ulStyle: the click code changes it
// and repaints at once, and the paint code reads it to choose colour, face image and offset. A
// click on press or release comes after that repaint, so the new state is drawn first.
static void ImageButtonPaint(tWidget *pWidget)
{
    tImageButtonWidget *pButton = (tImageButtonWidget *)pWidget;
    const tRectangle *psPosition = &pWidget->sPosition;
    bool bPressed = (pButton->ulStyle & IB_STYLE_PRESSED) != 0;
    uint32_t ulFill = bPressed ? pButton->ulPressedColor : pButton->ulBackgroundColor;
    tContext sContext;

    GrContextInit(&sContext, pWidget->pDisplay);
    GrContextClipRegionSet(&sContext, psPosition);

    int32_t lX = psPosition->sXMin + (psPosition->sXMax - psPosition->sXMin + 1) / 2;
    int32_t lY = psPosition->sYMin + (psPosition->sYMax - psPosition->sYMin + 1) / 2;

    if (pButton->ulStyle & IB_STYLE_FILL) {
        GrContextForegroundSet(&sContext, ulFill);
        GrRectFill(&sContext, psPosition);
    }

    // Set only after the fill, which needs the foreground for the face colour. One-bit images take
    // both colours from the context, so their 0 bits match the fill.
    GrContextForegroundSet(&sContext, pButton->ulForegroundColor);
    GrContextBackgroundSet(&sContext, ulFill);

    // The face stays where it is; only what lies on it moves when pressed.
    if (!(pButton->ulStyle & IB_STYLE_IMAGE_OFF)) {
        // A null image for the current state means no face is drawn; the other state's image does
        // not stand in for it.
        const uint8_t *pucFace = bPressed ? pButton->pucPressImage : pButton->pucImage;
        if (pucFace) {
            GrImageCentredDraw(&sContext, pucFace, lX, lY);
        }
    }

    if (bPressed) {
        lX += pButton->sXOffset;
        lY += pButton->sYOffset;
    }

    if (pButton->pucKeycapImage && !(pButton->ulStyle & IB_STYLE_KEYCAP_OFF)) {
        GrImageCentredDraw(&sContext, pButton->pucKeycapImage, lX, lY);
    }

    if (pButton->ulStyle & IB_STYLE_TEXT) {
        GrContextFontSet(&sContext, pButton->pFont);
        int32_t lWidth = GrStringWidthGet(&sContext, pButton->pcText, -1);
        // Half the baseline rather than half the height centres the part of the text above the
        // baseline: with a baseline of 14 and lY at 40, drawing starts at row 33.
        int32_t lBaseline = (int32_t)(GrFontBaselineGet(pButton->pFont) / 2);
        GrStringDraw(&sContext, pButton->pcText, -1, lX - lWidth / 2, lY - lBaseline, false);
    }
}

static int32_t ImageButtonClick(tWidget *pWidget, uint32_t ulMsg, int32_t lX, int32_t lY)
{
    tImageButtonWidget *pButton = (tImageButtonWidget *)pWidget;
    const tRectangle *psPosition = &pWidget->sPosition;
    bool bInside =
        lX >= psPosition->sXMin && lX <= psPosition->sXMax && lY >= psPosition->sYMin && lY <= psPosition->sYMax;

    // A release anywhere ends the press; a pointer that slid off leaves the button pressed
    // until then.
    if (ulMsg == WIDGET_MSG_PTR_UP) {
        pButton->ulStyle &= ~IB_STYLE_PRESSED;
        ImageButtonPaint(pWidget);
        if (bInside && (pButton->ulStyle & IB_STYLE_CLICK_ON_RELEASE) && pButton->pfnOnClick) {
            pButton->pfnOnClick(pWidget);
        }
    }

    if (!bInside) {
        return 0;
    }

    if (ulMsg == WIDGET_MSG_PTR_DOWN) {
        pButton->ulStyle |= IB_STYLE_PRESSED;
        ImageButtonPaint(pWidget);
    }

    if (!pButton->pfnOnClick) {
        return 1;
    }

    if (ulMsg == WIDGET_MSG_PTR_DOWN && !(pButton->ulStyle & IB_STYLE_CLICK_ON_RELEASE)) {
        pButton->pfnOnClick(pWidget);
    }

    // Repeats are counted in pointer moves inside the button, not in time.
    if (pButton->ulStyle & IB_STYLE_AUTO_REPEAT) {
        if (ulMsg == WIDGET_MSG_PTR_DOWN) {
            pButton->ulAutoRepeatCount = 0;
        } else if (ulMsg == WIDGET_MSG_PTR_MOVE) {
            pButton->ulAutoRepeatCount++;
            uint32_t ulDelay = pButton->usAutoRepeatDelay;
            uint32_t ulRate = pButton->usAutoRepeatRate;
            uint32_t ulCount = pButton->ulAutoRepeatCount;
            // With a rate of 0 only the first repeat, at the delay, happens.
            if (ulCount >= ulDelay && (ulRate == 0 ? ulCount == ulDelay : (ulCount - ulDelay) % ulRate == 0)) {
                pButton->pfnOnClick(pWidget);
            }
        }
    }
    return 1;
}

int32_t ImageButtonMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2)
{
    switch (ulMsg) {
    case WIDGET_MSG_PAINT: ImageButtonPaint(pWidget); return 1;
    case WIDGET_MSG_PTR_DOWN:
    case WIDGET_MSG_PTR_MOVE:
    case WIDGET_MSG_PTR_UP: return ImageButtonClick(pWidget, ulMsg, (int32_t)ulParam1, (int32_t)ulParam2);
    default: return WidgetDefaultMsgProc(pWidget, ulMsg, ulParam1, ulParam2);
    }
}

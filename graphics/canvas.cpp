// The canvas widget.

#include "graphics/canvas.h"

// Paints a widget back to front from its style bits, through one context built afresh on the stack
// for each paint message. CanvasMsgProc sends paint messages here and leaves the rest to the
// default procedure. The steps share the context, so the application's callback inherits the last
// colours set and the clip region as narrowed for text or images.
static void CanvasPaint(tWidget *pWidget)
{
    tCanvasWidget *pCanvas = (tCanvasWidget *)pWidget;
    const tRectangle *psPosition = &pWidget->sPosition;
    tContext sContext;

    GrContextInit(&sContext, pWidget->pDisplay);
    GrContextClipRegionSet(&sContext, psPosition);

    if (pCanvas->ulStyle & CANVAS_STYLE_FILL) {
        GrContextForegroundSet(&sContext, pCanvas->ulFillColor);
        GrRectFill(&sContext, psPosition);
    }

    if (pCanvas->ulStyle & CANVAS_STYLE_OUTLINE) {
        GrContextForegroundSet(&sContext, pCanvas->ulOutlineColor);
        GrRectDraw(&sContext, psPosition);
    }

    if (pCanvas->ulStyle & (CANVAS_STYLE_TEXT | CANVAS_STYLE_IMG)) {
        // Corners are inclusive, hence the + 1: columns 10 to 19 are 10 wide and centre on 15.
        int32_t lX = psPosition->sXMin + (psPosition->sXMax - psPosition->sXMin + 1) / 2;
        int32_t lY = psPosition->sYMin + (psPosition->sYMax - psPosition->sYMin + 1) / 2;

        // Keep what follows off the outline; the centre stays that of the whole rectangle.
        if (pCanvas->ulStyle & CANVAS_STYLE_OUTLINE) {
            // A canvas only two pixels wide, say columns 10 to 11, gets the reversed region 11 to
            // 10, so no text or image appears.
            sContext.sClipRegion.sXMin++;
            sContext.sClipRegion.sYMin++;
            sContext.sClipRegion.sXMax--;
            sContext.sClipRegion.sYMax--;
        }

        if (pCanvas->ulStyle & CANVAS_STYLE_IMG) {
            GrContextForegroundSet(&sContext, pCanvas->ulTextColor);
            GrContextBackgroundSet(&sContext, pCanvas->ulFillColor);
            GrImageCentredDraw(&sContext, pCanvas->pucImage, lX, lY);
        }

        if (pCanvas->ulStyle & CANVAS_STYLE_TEXT) {
            // The font must be set before measuring, as a new context has none.
            GrContextFontSet(&sContext, pCanvas->pFont);
            GrContextForegroundSet(&sContext, pCanvas->ulTextColor);
            GrContextBackgroundSet(&sContext, pCanvas->ulFillColor);
            int32_t lWidth = GrStringWidthGet(&sContext, pCanvas->pcText, -1);
            int32_t lHeight = (int32_t)GrFontHeightGet(pCanvas->pFont);
            // Edge-aligned text starts from the clip region, thus inside any outline; centred text
            // uses the whole rectangle.
            const tRectangle *psClip = &sContext.sClipRegion;

            int32_t lTextX;
            if (pCanvas->ulStyle & CANVAS_STYLE_TEXT_LEFT) {
                lTextX = psClip->sXMin;
            } else if (pCanvas->ulStyle & CANVAS_STYLE_TEXT_RIGHT) {
                lTextX = psClip->sXMax - lWidth;
            } else {
                lTextX = lX - lWidth / 2;
            }

            int32_t lTextY;
            if (pCanvas->ulStyle & CANVAS_STYLE_TEXT_TOP) {
                lTextY = psClip->sYMin;
            } else if (pCanvas->ulStyle & CANVAS_STYLE_TEXT_BOTTOM) {
                lTextY = psClip->sYMax - lHeight;
            } else {
                lTextY = lY - lHeight / 2;
            }

            GrStringDraw(&sContext, pCanvas->pcText, -1, lTextX, lTextY, pCanvas->ulStyle & CANVAS_STYLE_TEXT_OPAQUE);
        }
    }

    if (pCanvas->ulStyle & CANVAS_STYLE_APP_DRAWN) {
        // The style bit alone decides this call, so pfnOnPaint must be valid whenever it is set.
        pCanvas->pfnOnPaint(pWidget, &sContext);
    }
}

// The widget must be the sBase of a tCanvasWidget: painting casts the pointer back, which works
// because sBase comes first.
int32_t CanvasMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2)
{
    if (ulMsg == WIDGET_MSG_PAINT) {
        CanvasPaint(pWidget);
        return 1;
    }
    // A canvas claims no pointer message: touches pass on to the widgets after it.
    return WidgetDefaultMsgProc(pWidget, ulMsg, ulParam1, ulParam2);
}

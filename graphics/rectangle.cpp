// Rectangles: fill, outline, and the two tests the widgets use.

#include "graphics/graphics.h"

void GrRectFill(const tContext *pContext, const tRectangle *pRect)
{
    const tRectangle *psClip = &pContext->sClipRegion;
    tRectangle sRect;

    // Callers may give the corners in either order.
    if (pRect->sXMin <= pRect->sXMax) {
        sRect.sXMin = pRect->sXMin;
        sRect.sXMax = pRect->sXMax;
    } else {
        sRect.sXMin = pRect->sXMax;
        sRect.sXMax = pRect->sXMin;
    }
    if (pRect->sYMin <= pRect->sYMax) {
        sRect.sYMin = pRect->sYMin;
        sRect.sYMax = pRect->sYMax;
    } else {
        sRect.sYMin = pRect->sYMax;
        sRect.sYMax = pRect->sYMin;
    }

    if (sRect.sXMin > psClip->sXMax || sRect.sXMax < psClip->sXMin || sRect.sYMin > psClip->sYMax ||
        sRect.sYMax < psClip->sYMin) {
        return;
    }

    if (sRect.sXMin < psClip->sXMin) {
        sRect.sXMin = psClip->sXMin;
    }
    if (sRect.sYMin < psClip->sYMin) {
        sRect.sYMin = psClip->sYMin;
    }
    if (sRect.sXMax > psClip->sXMax) {
        sRect.sXMax = psClip->sXMax;
    }
    if (sRect.sYMax > psClip->sYMax) {
        sRect.sYMax = psClip->sYMax;
    }

    // Crossed sides are left only by a clip region with reversed corners, which draws nothing;
    // the driver is promised min no greater than max.
    if (sRect.sXMin > sRect.sXMax || sRect.sYMin > sRect.sYMax) {
        return;
    }

    pContext->pDisplay->pfnRectFill(pContext->pDisplay->pvDisplayData, &sRect, pContext->ulForeground);
}

// The four edges go clockwise from the top-left corner, each corner drawn once; thin
// rectangles stop as soon as the next edge would repeat pixels already drawn.
void GrRectDraw(const tContext *pContext, const tRectangle *pRect)
{
    GrLineDrawH(pContext, pRect->sXMin, pRect->sXMax, pRect->sYMin);
    if (pRect->sYMin == pRect->sYMax) {
        return;
    }
    GrLineDrawV(pContext, pRect->sXMax, pRect->sYMin + 1, pRect->sYMax);
    if (pRect->sXMin == pRect->sXMax) {
        return;
    }
    GrLineDrawH(pContext, pRect->sXMax - 1, pRect->sXMin, pRect->sYMax);
    if (pRect->sYMin + 1 == pRect->sYMax) {
        return;
    }
    GrLineDrawV(pContext, pRect->sXMin, pRect->sYMax - 1, pRect->sYMin + 1);
}

// Edges are inclusive: rectangles that share only a border column or row overlap.
int32_t GrRectOverlapCheck(const tRectangle *psRect1, const tRectangle *psRect2)
{
    if (psRect1->sXMax < psRect2->sXMin || psRect2->sXMax < psRect1->sXMin || psRect1->sYMax < psRect2->sYMin ||
        psRect2->sYMax < psRect1->sYMin) {
        return 0;
    }
    return 1;
}

// A rectangle only one pixel wide or high counts as having no area here and intersects
// nothing. The slider relies on that: its one-column remainder at full scale must not be
// painted.
int32_t GrRectIntersectGet(const tRectangle *psRect1, const tRectangle *psRect2, tRectangle *psIntersect)
{
    if (psRect1->sXMin >= psRect1->sXMax || psRect1->sYMin >= psRect1->sYMax || psRect2->sXMin >= psRect2->sXMax ||
        psRect2->sYMin >= psRect2->sYMax) {
        return 0;
    }
    if (!GrRectOverlapCheck(psRect1, psRect2)) {
        return 0;
    }
    psIntersect->sXMin = psRect1->sXMin > psRect2->sXMin ? psRect1->sXMin : psRect2->sXMin;
    psIntersect->sYMin = psRect1->sYMin > psRect2->sYMin ? psRect1->sYMin : psRect2->sYMin;
    psIntersect->sXMax = psRect1->sXMax < psRect2->sXMax ? psRect1->sXMax : psRect2->sXMax;
    psIntersect->sYMax = psRect1->sYMax < psRect2->sYMax ? psRect1->sYMax : psRect2->sYMax;
    return 1;
}

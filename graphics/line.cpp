// Horizontal and vertical lines, clipped to the context's clip region.
//
// Each line that survives clipping reaches the display as one call with its smaller end
// first, so that a driver can stream the whole run.

#include "graphics/graphics.h"

void GrLineDrawH(const tContext *pContext, int32_t lX1, int32_t lX2, int32_t lY)
{
    const tRectangle *psClip = &pContext->sClipRegion;

    if (lY < psClip->sYMin || lY > psClip->sYMax) {
        return;
    }
    if (lX2 < lX1) {
        int32_t lTemp = lX1;
        lX1 = lX2;
        lX2 = lTemp;
    }
    if (lX1 > psClip->sXMax || lX2 < psClip->sXMin) {
        return;
    }
    if (lX1 < psClip->sXMin) {
        lX1 = psClip->sXMin;
    }
    if (lX2 > psClip->sXMax) {
        lX2 = psClip->sXMax;
    }
    // Only a clip region with reversed corners gets here with the ends crossed; such a region
    // draws nothing, and the driver is never handed a reversed line.
    if (lX1 > lX2) {
        return;
    }
    pContext->pDisplay->pfnLineDrawH(pContext->pDisplay->pvDisplayData, lX1, lX2, lY, pContext->ulForeground);
}

void GrLineDrawV(const tContext *pContext, int32_t lX, int32_t lY1, int32_t lY2)
{
    const tRectangle *psClip = &pContext->sClipRegion;

    if (lX < psClip->sXMin || lX > psClip->sXMax) {
        return;
    }
    if (lY2 < lY1) {
        int32_t lTemp = lY1;
        lY1 = lY2;
        lY2 = lTemp;
    }
    if (lY1 > psClip->sYMax || lY2 < psClip->sYMin) {
        return;
    }
    if (lY1 < psClip->sYMin) {
        lY1 = psClip->sYMin;
    }
    if (lY2 > psClip->sYMax) {
        lY2 = psClip->sYMax;
    }
    if (lY1 > lY2) {
        return;
    }
    pContext->pDisplay->pfnLineDrawV(pContext->pDisplay->pvDisplayData, lX, lY1, lY2, pContext->ulForeground);
}

// Palettised images (1, 4 or 8 bits per pixel), stored plain or compressed, drawn clipped.
//
// Compressed pixel data is a stream of groups: a flags byte, then up to eight tokens, one per
// flag from bit 7 down. A clear flag is a literal byte; a set flag is a copy of 2 to 9 bytes from
// a 32-byte window of the most recent output. The window doubles as the decoder's only buffer:
// every time it fills, and once at the end, the bytes it holds are drawn straight to the
// display, so an image costs 32 bytes of working memory whatever its size.

#include <stdint.h>

#include "graphics/graphics.h"

#define IMAGE_WINDOW_SIZE 32

// The window of the compressed-image decoder: a ring of the most recent output bytes. Its
// contents are only meaningful during one GrImageDraw.
uint8_t g_pucDictionary[IMAGE_WINDOW_SIZE];

// What a draw needs to know about the image and the visible part of it.
typedef struct {
    const tContext *pContext;
    int32_t lX;                // image's left column on the screen
    int32_t lBPP;              // bits per pixel: 1, 4 or 8
    int32_t lWidth;            // in pixels
    int32_t lRowBytes;         // bytes per row, each row starting on a byte boundary
    int32_t lFirstColumn;      // first visible column of the image
    int32_t lLastColumn;       // last visible column of the image
    const uint8_t *pucPalette; // as the driver takes it
} tImageView;

// Draws the columns lFrom to lTo (image columns, inclusive, already within the visible ones) of
// row lY, whose byte holding column lFrom is at pucData.
static void ImageSegmentDraw(const tImageView *psView, int32_t lY, int32_t lFrom, int32_t lTo, const uint8_t *pucData)
{
    const tDisplay *pDisplay = psView->pContext->pDisplay;
    int32_t lIndex = psView->lBPP == 1 ? (lFrom & 7) : psView->lBPP == 4 ? (lFrom & 1) : 0;
    pDisplay->pfnPixelDrawMultiple(pDisplay->pvDisplayData, psView->lX + lFrom, lY, lIndex, lTo - lFrom + 1,
                                   psView->lBPP, pucData, psView->pucPalette);
}

// The byte of a row that holds a column.
static int32_t ImageColumnByte(const tImageView *psView, int32_t lColumn) { return (lColumn * psView->lBPP) / 8; }

// Where the drawing of decoded chunks stands: the row being filled and the byte of that row at
// which the next chunk begins.
typedef struct {
    int32_t lY;
    int32_t lRowByte;
    int32_t lRowsLeft;
} tChunkCursor;

// Draws the lCount bytes at the start of the window. Returns false once every row to process has
// been drawn.
static bool ImageChunkDraw(const tImageView *psView, tChunkCursor *psCursor, int32_t lCount)
{
    const tRectangle *psClip = &psView->pContext->sClipRegion;
    int32_t lPixelsPerByte = 8 / psView->lBPP;
    int32_t lByte = 0;

    while (lByte < lCount && psCursor->lRowsLeft > 0) {
        int32_t lInRow = psView->lRowBytes - psCursor->lRowByte;
        int32_t lInChunk = lCount - lByte;
        int32_t lSegment = lInRow < lInChunk ? lInRow : lInChunk;

        // The columns this piece of the row holds, cut to the visible ones (which also drops the
        // bits after a row's last pixel).
        int32_t lFrom = psCursor->lRowByte * lPixelsPerByte;
        int32_t lTo = (psCursor->lRowByte + lSegment) * lPixelsPerByte - 1;
        if (lFrom < psView->lFirstColumn) {
            lFrom = psView->lFirstColumn;
        }
        if (lTo > psView->lLastColumn) {
            lTo = psView->lLastColumn;
        }
        if (psCursor->lY >= psClip->sYMin && lFrom <= lTo) {
            const uint8_t *pucData = g_pucDictionary + lByte + (ImageColumnByte(psView, lFrom) - psCursor->lRowByte);
            ImageSegmentDraw(psView, psCursor->lY, lFrom, lTo, pucData);
        }

        lByte += lSegment;
        if (lSegment == lInRow) {
            psCursor->lRowByte = 0;
            psCursor->lY++;
            psCursor->lRowsLeft--;
        } else {
            psCursor->lRowByte += lSegment;
        }
    }
    return psCursor->lRowsLeft > 0;
}

// Decodes the compressed pixel data of the first lRows rows, drawing as it goes.
static void ImageCompressedDraw(const tImageView *psView, const uint8_t *pucData, int32_t lY, int32_t lRows)
{
    tChunkCursor sCursor = {lY, 0, lRows};
    int32_t lToProduce = psView->lRowBytes * lRows;
    uint32_t ulPos = 0;

    // A copy reaching back before the image's first byte reads zeros.
    for (uint32_t ulIndex = 0; ulIndex < IMAGE_WINDOW_SIZE; ulIndex++) {
        g_pucDictionary[ulIndex] = 0;
    }

    while (lToProduce > 0) {
        uint32_t ulFlags = *pucData++;
        for (uint32_t ulBit = 0x80; ulBit != 0 && lToProduce > 0; ulBit >>= 1) {
            uint32_t ulOffset = 0, ulLength = 1;
            bool bCopy = (ulFlags & ulBit) != 0;
            uint8_t ucLiteral = 0;
            if (bCopy) {
                ulOffset = *pucData >> 3;
                ulLength = (*pucData & 7) + 2;
            } else {
                ucLiteral = *pucData;
            }
            pucData++;

            // A copy reads each byte where it is about to write plus the offset, so it may read
            // what it has just written; bytes past the image's end are never produced.
            for (; ulLength > 0 && lToProduce > 0; ulLength--) {
                g_pucDictionary[ulPos] = bCopy ? g_pucDictionary[(ulOffset + ulPos) % IMAGE_WINDOW_SIZE] : ucLiteral;
                ulPos = (ulPos + 1) % IMAGE_WINDOW_SIZE;
                lToProduce--;
                if (ulPos == 0 && !ImageChunkDraw(psView, &sCursor, IMAGE_WINDOW_SIZE)) {
                    return;
                }
            }
        }
    }
    if (ulPos != 0) {
        ImageChunkDraw(psView, &sCursor, static_cast<int32_t>(ulPos));
    }
}

void GrImageDraw(const tContext *pContext, const uint8_t *pucImage, int32_t lX, int32_t lY)
{
    const tRectangle *psClip = &pContext->sClipRegion;
    int32_t lBPP = pucImage[0] & ~IMAGE_FMT_COMPRESSED;
    int32_t lWidth = (int32_t)GrImageWidthGet(pucImage);
    int32_t lHeight = (int32_t)GrImageHeightGet(pucImage);

    if (lX > psClip->sXMax || lX + lWidth - 1 < psClip->sXMin || lY > psClip->sYMax ||
        lY + lHeight - 1 < psClip->sYMin) {
        return;
    }

    tImageView sView;
    sView.pContext = pContext;
    sView.lX = lX;
    sView.lBPP = lBPP;
    sView.lWidth = lWidth;
    sView.lRowBytes = (lWidth * lBPP + 7) / 8;
    sView.lFirstColumn = lX < psClip->sXMin ? psClip->sXMin - lX : 0;
    sView.lLastColumn = lX + lWidth - 1 > psClip->sXMax ? psClip->sXMax - lX : lWidth - 1;
    int32_t lRows = lY + lHeight - 1 > psClip->sYMax ? psClip->sYMax - lY + 1 : lHeight;

    // A 1-bit image takes the context's colours: 0 bits the background, 1 bits the foreground.
    uint32_t pulColors[2] = {pContext->ulBackground, pContext->ulForeground};
    const uint8_t *pucData;
    if (lBPP == 1) {
        sView.pucPalette = reinterpret_cast<const uint8_t *>(pulColors);
        pucData = pucImage + 5;
    } else {
        sView.pucPalette = pucImage + 6;
        pucData = pucImage + 6 + 3 * (pucImage[5] + 1);
    }

    if (pucImage[0] & IMAGE_FMT_COMPRESSED) {
        ImageCompressedDraw(&sView, pucData, lY, lRows);
        return;
    }

    // Rows above the clip region are skipped without being looked at.
    if (lY < psClip->sYMin) {
        int32_t lSkip = psClip->sYMin - lY;
        pucData += lSkip * sView.lRowBytes;
        lRows -= lSkip;
        lY = psClip->sYMin;
    }
    const uint8_t *pucFirst = pucData + ImageColumnByte(&sView, sView.lFirstColumn);
    for (; lRows > 0; lRows--, lY++, pucFirst += sView.lRowBytes) {
        ImageSegmentDraw(&sView, lY, sView.lFirstColumn, sView.lLastColumn, pucFirst);
    }
}

void GrImageCentredDraw(const tContext *pContext, const uint8_t *pucImage, int32_t lX, int32_t lY)
{
    GrImageDraw(pContext, pucImage, lX - (int32_t)(GrImageWidthGet(pucImage) / 2),
                lY - (int32_t)(GrImageHeightGet(pucImage) / 2));
}

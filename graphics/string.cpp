// Fonts and text: reading a string's characters through the context's code point map, looking
// glyphs up in the four font layouts, measuring strings and drawing them glyph by glyph.
//
// A glyph is stored as runs of background and foreground pixels in raster order across its cell
// (compressed), or as one bit per pixel that is read back as the same alternating runs. The
// renderer hands each run to the display in pieces that end at the cell's right edge, so a run
// of two or more pixels in one row costs one horizontal-line call and only lone pixels go
// through the single-pixel operation. Clipping of every piece happens here, in one place.

#include <stdint.h>

#include "graphics/graphics.h"

//---------------------------------------------------------------------------------------------
// Font records
//---------------------------------------------------------------------------------------------

// The first and last code points of a plain font.
#define FONT_PLAIN_FIRST 32
#define FONT_PLAIN_LAST  126

// Code points substituted for a character the font lacks, in order of preference.
#define GLYPH_FALLBACK_1 '.'
#define GLYPH_FALLBACK_2 ' '

static const tFontWrapper *FontWrapper(const tFont *pFont) { return reinterpret_cast<const tFontWrapper *>(pFont); }

void GrFontInfoGet(const tFont *pFont, uint8_t *pucFormat, uint8_t *pucMaxWidth, uint8_t *pucHeight,
                   uint8_t *pucBaseline)
{
    if (pFont->ucFormat & FONT_FMT_WRAPPED) {
        const tFontWrapper *pWrapper = FontWrapper(pFont);
        pWrapper->pFuncs->pfnFontInfoGet(pWrapper->pucFontId, pucFormat, pucMaxWidth, pucHeight, pucBaseline);
        return;
    }

    // The plain, extended and wide records all begin with these four bytes.
    *pucFormat = pFont->ucFormat;
    *pucMaxWidth = pFont->ucMaxWidth;
    *pucHeight = pFont->ucHeight;
    *pucBaseline = pFont->ucBaseline;
}

uint32_t GrFontBaselineGet(const tFont *pFont)
{
    if (pFont->ucFormat == FONT_FMT_WRAPPED) {
        uint8_t ucFormat, ucMaxWidth, ucHeight, ucBaseline;
        GrFontInfoGet(pFont, &ucFormat, &ucMaxWidth, &ucHeight, &ucBaseline);
        return ucBaseline;
    }
    return pFont->ucBaseline;
}

uint32_t GrFontHeightGet(const tFont *pFont)
{
    if (pFont->ucFormat == FONT_FMT_WRAPPED) {
        uint8_t ucFormat, ucMaxWidth, ucHeight, ucBaseline;
        GrFontInfoGet(pFont, &ucFormat, &ucMaxWidth, &ucHeight, &ucBaseline);
        return ucHeight;
    }
    return pFont->ucHeight;
}

uint16_t GrFontCodepageGet(const tFont *pFont)
{
    if (pFont->ucFormat & FONT_FMT_WIDE) {
        return reinterpret_cast<const tFontWide *>(pFont)->usCodepage;
    }
    if (pFont->ucFormat & FONT_FMT_WRAPPED) {
        const tFontWrapper *pWrapper = FontWrapper(pFont);
        return pWrapper->pFuncs->pfnFontCodepageGet(pWrapper->pucFontId);
    }
    // Plain and extended fonts are indexed in ISO 8859-1.
    return CODEPAGE_ISO8859_1;
}

// Glyph lookup in a plain tFont (32 to 126, offsets inline) or a tFontEx (its own range).
static const uint8_t *FontGlyphDataGet(const tFont *pFont, uint32_t ulCodePoint, uint8_t *pucWidth)
{
    uint32_t ulFirst, ulLast;
    const uint16_t *pusOffset;
    const uint8_t *pucData;

    if (pFont->ucFormat & FONT_FMT_EX) {
        const tFontEx *pFontEx = reinterpret_cast<const tFontEx *>(pFont);
        ulFirst = pFontEx->ucFirst;
        ulLast = pFontEx->ucLast;
        pusOffset = pFontEx->pusOffset;
        pucData = pFontEx->pucData;
    } else {
        ulFirst = FONT_PLAIN_FIRST;
        ulLast = FONT_PLAIN_LAST;
        pusOffset = pFont->pusOffset;
        pucData = pFont->pucData;
    }

    if (ulCodePoint < ulFirst || ulCodePoint > ulLast) {
        return nullptr;
    }
    const uint8_t *pucGlyph = pucData + pusOffset[ulCodePoint - ulFirst];
    *pucWidth = pucGlyph[1];
    return pucGlyph;
}

// Glyph lookup in a tFontWide: the first block that holds the code point decides. Every offset
// is from the start of the record, which keeps a wide font one position-independent blob.
static const uint8_t *FontWideGlyphDataGet(const tFont *pFont, uint32_t ulCodePoint, uint8_t *pucWidth)
{
    const uint8_t *pucBase = reinterpret_cast<const uint8_t *>(pFont);
    const tFontWide *pFontWide = reinterpret_cast<const tFontWide *>(pFont);
    const tFontBlock *psBlocks = reinterpret_cast<const tFontBlock *>(pFontWide + 1);

    for (uint32_t ulBlock = 0; ulBlock < pFontWide->usNumBlocks; ulBlock++) {
        const tFontBlock *psBlock = &psBlocks[ulBlock];
        // Written as a difference so that a block reaching the top of the code space cannot wrap.
        if (ulCodePoint < psBlock->ulStartCodepoint ||
            ulCodePoint - psBlock->ulStartCodepoint >= psBlock->ulNumCodepoints) {
            continue;
        }
        const uint32_t *pulGlyphTable = reinterpret_cast<const uint32_t *>(pucBase + psBlock->ulGlyphTableOffset);
        uint32_t ulOffset = pulGlyphTable[ulCodePoint - psBlock->ulStartCodepoint];
        if (ulOffset == 0) {
            return nullptr;
        }
        const uint8_t *pucGlyph = pucBase + ulOffset;
        *pucWidth = pucGlyph[1];
        return pucGlyph;
    }
    return nullptr;
}

const uint8_t *GrFontGlyphDataGet(const tFont *pFont, uint32_t ulCodePoint, uint8_t *pucWidth)
{
    if (pFont->ucFormat == FONT_FMT_WRAPPED) {
        const tFontWrapper *pWrapper = FontWrapper(pFont);
        return pWrapper->pFuncs->pfnFontGlyphDataGet(pWrapper->pucFontId, ulCodePoint, pucWidth);
    }
    if (pFont->ucFormat & FONT_FMT_WIDE) {
        return FontWideGlyphDataGet(pFont, ulCodePoint, pucWidth);
    }
    return FontGlyphDataGet(pFont, ulCodePoint, pucWidth);
}

// The glyph drawn for a code point: its own, else ".", else " ", else none (null).
static const uint8_t *GlyphWithFallbackGet(const tFont *pFont, uint32_t ulCodePoint, uint8_t *pucWidth)
{
    const uint8_t *pucGlyph = GrFontGlyphDataGet(pFont, ulCodePoint, pucWidth);
    if (!pucGlyph) {
        pucGlyph = GrFontGlyphDataGet(pFont, GLYPH_FALLBACK_1, pucWidth);
    }
    if (!pucGlyph) {
        pucGlyph = GrFontGlyphDataGet(pFont, GLYPH_FALLBACK_2, pucWidth);
    }
    return pucGlyph;
}

//---------------------------------------------------------------------------------------------
// Characters and code point maps
//---------------------------------------------------------------------------------------------

uint32_t GrMapISO8859_1_Unicode(const char *pcSrcChar, uint32_t ulCount, uint32_t *pulSkip)
{
    // One byte is one character, and ISO 8859-1's values are the first 256 Unicode code points,
    // so the same reading serves fonts indexed in either.
    *pulSkip = 1;
    return static_cast<uint8_t>(*pcSrcChar);
}

int32_t UpdateContextCharMapping(tContext *pContext)
{
    if (!pContext->pFont) {
        return -1;
    }

    uint16_t usFontCodepage = GrFontCodepageGet(pContext->pFont);
    if (pContext->pCodePointMapTable) {
        for (uint32_t ulIndex = 0; ulIndex < pContext->ucNumCodePointMaps; ulIndex++) {
            const tCodePointMap *psMap = &pContext->pCodePointMapTable[ulIndex];
            if (psMap->usSrcCodepage == pContext->usCodepage && psMap->usFontCodepage == usFontCodepage) {
                pContext->ucCodePointMap = static_cast<uint8_t>(ulIndex);
                return static_cast<int32_t>(ulIndex);
            }
        }
    }

    pContext->ucCodePointMap = 0;
    return -1;
}

void GrContextFontSet(tContext *pContext, const tFont *pFont)
{
    pContext->pFont = pFont;
    UpdateContextCharMapping(pContext);
}

uint32_t GrStringNextCharGet(const tContext *pContext, const char *pcString, uint32_t ulCount, uint32_t *pulSkip)
{
    if (ulCount == 0) {
        return 0;
    }
    if (pContext->pCodePointMapTable) {
        return pContext->pCodePointMapTable[pContext->ucCodePointMap].pfnMapChar(pcString, ulCount, pulSkip);
    }
    *pulSkip = 1;
    return static_cast<uint8_t>(*pcString);
}

//---------------------------------------------------------------------------------------------
// Measuring and drawing
//---------------------------------------------------------------------------------------------

int32_t GrStringWidthGet(const tContext *pContext, const char *pcString, int32_t lLength)
{
    const tFont *pFont = pContext->pFont;
    int32_t lWidth = 0;

    // A length of -1 never counts down to 0, so then only the zero byte ends the string.
    while (lLength != 0) {
        uint32_t ulSkip;
        uint32_t ulChar = GrStringNextCharGet(pContext, pcString, static_cast<uint32_t>(lLength), &ulSkip);
        if (ulChar == 0) {
            break;
        }

        uint8_t ucWidth;
        if (GlyphWithFallbackGet(pFont, ulChar, &ucWidth)) {
            lWidth += ucWidth;
        } else {
            lWidth += pFont->ucMaxWidth;
        }

        pcString += ulSkip;
        lLength -= static_cast<int32_t>(ulSkip);
    }
    return lWidth;
}

void GrStringDraw(const tContext *pContext, const char *pcString, int32_t lLength, int32_t lX, int32_t lY,
                  uint32_t bOpaque)
{
    pContext->pfnStringRenderer(pContext, pcString, lLength, lX, lY, bOpaque);
}

void GrDefaultStringRenderer(const tContext *pContext, const char *pcString, int32_t lLength, int32_t lX, int32_t lY,
                             uint32_t bOpaque)
{
    const tFont *pFont = pContext->pFont;
    const tRectangle *psClip = &pContext->sClipRegion;
    uint8_t ucFormat, ucMaxWidth, ucHeight, ucBaseline;

    GrFontInfoGet(pFont, &ucFormat, &ucMaxWidth, &ucHeight, &ucBaseline);
    if (lY > psClip->sYMax || lY + ucHeight < psClip->sYMin) {
        return;
    }

    // The opaque flag may be any non-zero word (a style bit such as 0x100): narrowing it to a
    // truth byte must not lose it.
    tBoolean bOpaqueGlyph = bOpaque != 0;
    tBoolean bCompressed = (ucFormat & FONT_FMT_COMPRESSED) != 0;

    while (lLength != 0) {
        uint32_t ulSkip;
        uint32_t ulChar = GrStringNextCharGet(pContext, pcString, static_cast<uint32_t>(lLength), &ulSkip);
        if (ulChar == 0) {
            break;
        }

        // A cell that starts in the clip region's last column, or right of it, ends the string.
        if (lX >= psClip->sXMax) {
            break;
        }

        uint8_t ucWidth;
        const uint8_t *pucGlyph = GlyphWithFallbackGet(pFont, ulChar, &ucWidth);
        if (pucGlyph) {
            GrFontGlyphRender(pContext, pucGlyph, lX, lY, bCompressed, bOpaqueGlyph);
            lX += ucWidth;
        } else {
            lX += ucMaxWidth;
        }

        pcString += ulSkip;
        lLength -= static_cast<int32_t>(ulSkip);
    }
}

// Where the glyph renderer stands within the cell it is drawing.
typedef struct {
    const tContext *pContext;
    int32_t lX;      // cell's left column on the screen
    int32_t lY;      // cell's top row on the screen
    int32_t lWidth;  // cell width
    int32_t lColumn; // current column within the cell
    int32_t lRow;    // current row within the cell
} tGlyphCursor;

static bool GlyphCursorBelowClip(const tGlyphCursor *psCursor)
{
    return psCursor->lY + psCursor->lRow > psCursor->pContext->sClipRegion.sYMax;
}

// Emits one run of lCount pixels from the cursor on, wrapping at the cell's right edge. Each
// piece within a row is one driver call (a lone pixel uses the pixel operation); the pieces
// are clamped to the clip region's columns but not tested further, so a piece wholly left or
// right of it reaches the driver with its ends reversed and draws nothing.
static void GlyphRunEmit(tGlyphCursor *psCursor, uint32_t ulCount, tBoolean bDraw, uint32_t ulColor)
{
    const tContext *pContext = psCursor->pContext;
    const tDisplay *pDisplay = pContext->pDisplay;
    const tRectangle *psClip = &pContext->sClipRegion;
    int32_t lRemaining = static_cast<int32_t>(ulCount);

    while (lRemaining > 0 && !GlyphCursorBelowClip(psCursor)) {
        int32_t lX = psCursor->lX + psCursor->lColumn;
        int32_t lY = psCursor->lY + psCursor->lRow;
        bool bRowVisible = lY >= psClip->sYMin;
        int32_t lPiece;

        if (lRemaining >= 2 && psCursor->lColumn + 1 < psCursor->lWidth) {
            int32_t lToEdge = psCursor->lWidth - psCursor->lColumn;
            lPiece = lRemaining < lToEdge ? lRemaining : lToEdge;
            if (bDraw && bRowVisible) {
                int32_t lX1 = lX < psClip->sXMin ? psClip->sXMin : lX;
                int32_t lX2 = lX + lPiece - 1;
                if (lX2 > psClip->sXMax) {
                    lX2 = psClip->sXMax;
                }
                pDisplay->pfnLineDrawH(pDisplay->pvDisplayData, lX1, lX2, lY, ulColor);
            }
        } else {
            lPiece = 1;
            if (bDraw && bRowVisible && lX >= psClip->sXMin && lX <= psClip->sXMax) {
                pDisplay->pfnPixelDraw(pDisplay->pvDisplayData, lX, lY, ulColor);
            }
        }

        lRemaining -= lPiece;
        psCursor->lColumn += lPiece;
        if (psCursor->lColumn == psCursor->lWidth) {
            psCursor->lColumn = 0;
            psCursor->lRow++;
        }
    }
}

// The length of the run of bits equal to ulBit from bit position *pulBit on (most significant
// bit of each byte first), stopping at ulEnd; advances *pulBit past the run.
static uint32_t BitRunGet(const uint8_t *pucData, uint32_t *pulBit, uint32_t ulEnd, uint32_t ulBit)
{
    uint32_t ulStart = *pulBit;
    uint32_t ulPos = ulStart;
    while (ulPos < ulEnd) {
        uint32_t ulByte = pucData[ulPos >> 3];
        uint32_t ulShift = 7 - (ulPos & 7);
        // Whole bytes of the wanted value at a byte boundary are taken in one step.
        if (ulShift == 7 && ulPos + 8 <= ulEnd && ulByte == (ulBit ? 0xFFu : 0x00u)) {
            ulPos += 8;
            continue;
        }
        if (((ulByte >> ulShift) & 1) != ulBit) {
            break;
        }
        ulPos++;
    }
    *pulBit = ulPos;
    return ulPos - ulStart;
}

void GrFontGlyphRender(const tContext *pContext, const uint8_t *pucData, int32_t lX, int32_t lY, tBoolean bCompressed,
                       tBoolean bOpaque)
{
    const tRectangle *psClip = &pContext->sClipRegion;
    uint32_t ulSize = pucData[0];
    int32_t lWidth = pucData[1];

    if (lX > psClip->sXMax || lX + lWidth < psClip->sXMin) {
        return;
    }

    tGlyphCursor sCursor = {pContext, lX, lY, lWidth, 0, 0};
    uint32_t ulForeground = pContext->ulForeground;
    uint32_t ulBackground = pContext->ulBackground;

    if (bCompressed) {
        uint32_t ulIndex = 2;
        while (ulIndex < ulSize && !GlyphCursorBelowClip(&sCursor)) {
            uint32_t ulOff, ulOn;
            uint32_t ulToken = pucData[ulIndex++];
            if (ulToken != 0) {
                ulOff = ulToken >> 4;
                ulOn = ulToken & 0x0F;
            } else {
                // Long runs: a zero byte, then a count of eight-pixel groups whose top bit says
                // whether they are foreground.
                uint32_t ulGroups = pucData[ulIndex++];
                if (ulGroups & 0x80) {
                    ulOff = 0;
                    ulOn = (ulGroups & 0x7F) * 8;
                } else {
                    ulOff = ulGroups * 8;
                    ulOn = 0;
                }
            }
            GlyphRunEmit(&sCursor, ulOff, bOpaque, ulBackground);
            GlyphRunEmit(&sCursor, ulOn, true, ulForeground);
        }
    } else {
        uint32_t ulBit = 2 * 8;
        uint32_t ulEnd = ulSize * 8;
        while (ulBit < ulEnd && !GlyphCursorBelowClip(&sCursor)) {
            uint32_t ulOff = BitRunGet(pucData, &ulBit, ulEnd, 0);
            uint32_t ulOn = BitRunGet(pucData, &ulBit, ulEnd, 1);
            GlyphRunEmit(&sCursor, ulOff, bOpaque, ulBackground);
            GlyphRunEmit(&sCursor, ulOn, true, ulForeground);
        }
    }
}

// The drawing context: initialisation, the clip region and the library's defaults.

#include "graphics/graphics.h"

// The records are laid out for the board's 32-bit pointers; display drivers and contexts
// state their sizes in lSize, so keep the layouts from drifting.
static_assert(sizeof(void *) != 4 || sizeof(tDisplay) == 40, "tDisplay must stay 40 bytes on the board");
static_assert(sizeof(void *) != 4 || sizeof(tContext) == 44, "tContext must stay 44 bytes on the board");

// Strings are ISO 8859-1 throughout. Entry 0 serves a font indexed in Unicode, entry 1 a font
// indexed in ISO 8859-1 (every built-in font); the same byte-per-character reader serves both
// because ISO 8859-1 is the first 256 code points of Unicode.
extern const tCodePointMap g_psDefaultCodePointMapTable[2] = {
    {CODEPAGE_ISO8859_1, CODEPAGE_UNICODE, GrMapISO8859_1_Unicode},
    {CODEPAGE_ISO8859_1, CODEPAGE_ISO8859_1, GrMapISO8859_1_Unicode},
};

// No defaults record is installed in this system; contexts then take the built-in ones.
const tPictraDefaults *g_psPictraDefaults = 0;

void GrContextInit(tContext *pContext, const tDisplay *pDisplay)
{
    pContext->lSize = sizeof(tContext);
    pContext->pDisplay = pDisplay;
    pContext->sClipRegion.sXMin = 0;
    pContext->sClipRegion.sYMin = 0;
    pContext->sClipRegion.sXMax = (int16_t)(pDisplay->usWidth - 1);
    pContext->sClipRegion.sYMax = (int16_t)(pDisplay->usHeight - 1);
    pContext->ulForeground = 0;
    pContext->ulBackground = 0;
    pContext->pFont = 0;
    pContext->ucCodePointMap = 0;

    const tPictraDefaults *psDefaults = g_psPictraDefaults;
    if (psDefaults) {
        pContext->pfnStringRenderer = psDefaults->pfnStringRenderer;
        pContext->pCodePointMapTable = psDefaults->pCodePointMapTable;
        pContext->usCodepage = psDefaults->usCodepage;
        pContext->ucNumCodePointMaps = psDefaults->ucNumCodePointMaps;
        pContext->ucReserved = psDefaults->ucReserved;
    } else {
        pContext->pfnStringRenderer = GrDefaultStringRenderer;
        pContext->pCodePointMapTable = g_psDefaultCodePointMapTable;
        pContext->usCodepage = CODEPAGE_ISO8859_1;
        pContext->ucNumCodePointMaps = sizeof(g_psDefaultCodePointMapTable) / sizeof(g_psDefaultCodePointMapTable[0]);
        pContext->ucReserved = 0;
    }
}

// Clamps one coordinate into [0, lLimit - 1].
static int16_t ClampToDisplay(int32_t lValue, int32_t lLimit)
{
    if (lValue < 0) {
        return 0;
    }
    if (lValue >= lLimit) {
        return (int16_t)(lLimit - 1);
    }
    return (int16_t)lValue;
}

// Each coordinate is clamped on its own and the corners are kept as given: a reversed region
// stays reversed, and the primitives then draw nothing through this context.
void GrContextClipRegionSet(tContext *pContext, const tRectangle *pRect)
{
    int32_t lWidth = pContext->pDisplay->usWidth;
    int32_t lHeight = pContext->pDisplay->usHeight;

    pContext->sClipRegion.sXMin = ClampToDisplay(pRect->sXMin, lWidth);
    pContext->sClipRegion.sYMin = ClampToDisplay(pRect->sYMin, lHeight);
    pContext->sClipRegion.sXMax = ClampToDisplay(pRect->sXMax, lWidth);
    pContext->sClipRegion.sYMax = ClampToDisplay(pRect->sYMax, lHeight);
}

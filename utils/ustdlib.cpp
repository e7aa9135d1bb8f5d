// Bounded formatted string output.
//
// The buffer is written strictly front to back, each character once; every produced
// character is counted whether or not it was stored, so the result is the length of the
// complete output.

#include "utils/ustdlib.h"

#include <stddef.h>

#include "platform/types.h"

static const char g_pcHex[] = "0123456789abcdef";

namespace {

// The output side of one formatting run.
struct tOutput {
    char *pcBuf;
    uint32_t ulRoom;  // characters that may still be stored
    uint32_t ulCount; // characters produced so far
};

void OutputChar(tOutput *psOut, char cChar)
{
    if (psOut->ulRoom) {
        *psOut->pcBuf++ = cChar;
        psOut->ulRoom--;
    }
    psOut->ulCount++;
}

void OutputRepeat(tOutput *psOut, char cChar, uint32_t ulTimes)
{
    // Only what fits is stored; the rest is only counted, so a huge width costs nothing.
    uint32_t ulStored = ulTimes < psOut->ulRoom ? ulTimes : psOut->ulRoom;
    for (uint32_t ulIdx = 0; ulIdx < ulStored; ulIdx++) {
        *psOut->pcBuf++ = cChar;
    }
    psOut->ulRoom -= ulStored;
    psOut->ulCount += ulTimes;
}

void OutputText(tOutput *psOut, const char *pcText, uint32_t ulLength)
{
    uint32_t ulStored = ulLength < psOut->ulRoom ? ulLength : psOut->ulRoom;
    for (uint32_t ulIdx = 0; ulIdx < ulStored; ulIdx++) {
        *psOut->pcBuf++ = pcText[ulIdx];
    }
    psOut->ulRoom -= ulStored;
    psOut->ulCount += ulLength;
}

uint32_t TextLength(const char *pcText)
{
    uint32_t ulLength = 0;
    while (pcText[ulLength]) {
        ulLength++;
    }
    return ulLength;
}

void OutputNumber(tOutput *psOut, uint32_t ulValue, uint32_t ulBase, tBoolean bNegative, uint32_t ulWidth,
                  tBoolean bZeroFill)
{
    // The highest power of the base not above the value (at least 1); dividing the value
    // rather than multiplying the power keeps it from overflowing.
    uint32_t ulPower = 1;
    uint32_t ulDigits = 1;
    while (ulPower <= ulValue / ulBase) {
        ulPower *= ulBase;
        ulDigits++;
    }

    // Fill only for a sensible count: a width far beyond any buffer of this system gets none.
    uint32_t ulFill = ulWidth - ulDigits - (bNegative ? 1 : 0);
    if (ulFill < 1 || ulFill > 65534) {
        ulFill = 0;
    }

    if (bZeroFill) {
        if (bNegative) {
            OutputChar(psOut, '-');
        }
        OutputRepeat(psOut, '0', ulFill);
    } else {
        OutputRepeat(psOut, ' ', ulFill);
        if (bNegative) {
            OutputChar(psOut, '-');
        }
    }

    for (; ulPower; ulPower /= ulBase) {
        OutputChar(psOut, g_pcHex[(ulValue / ulPower) % ulBase]);
    }
}

} // namespace

int32_t uvsnprintf(char *pcBuf, uint32_t ulSize, const char *pcString, va_list vaArgP)
{
    // One byte is kept for the terminator; with no buffer at all nothing is written.
    tOutput sOut = {pcBuf, ulSize ? ulSize - 1 : 0, 0};

    // Arguments are read as int and unsigned int, the promoted types of what callers pass;
    // both are one 32-bit word on every target of this code.

    while (*pcString) {
        // The run of plain characters up to the next conversion or the end.
        uint32_t ulRun = 0;
        while (pcString[ulRun] && pcString[ulRun] != '%') {
            ulRun++;
        }
        OutputText(&sOut, pcString, ulRun);
        pcString += ulRun;
        if (*pcString != '%') {
            break;
        }
        pcString++;

        // Width: a run of decimal digits; a leading 0 asks for zero fill.
        uint32_t ulWidth = 0;
        tBoolean bZeroFill = 0;
        if (*pcString == '0') {
            bZeroFill = 1;
        }
        while (*pcString >= '0' && *pcString <= '9') {
            ulWidth = ulWidth * 10 + (uint32_t)(*pcString - '0');
            pcString++;
        }

        char cConversion = *pcString;
        switch (cConversion) {
        case '%': OutputChar(&sOut, '%'); break;
        case 'c': OutputChar(&sOut, (char)(va_arg(vaArgP, int) & 0xFF)); break;
        case 'd': {
            int32_t lValue = va_arg(vaArgP, int);
            // As an unsigned value the most negative one stays whole: 2147483648.
            uint32_t ulMagnitude = lValue < 0 ? 0u - (uint32_t)lValue : (uint32_t)lValue;
            OutputNumber(&sOut, ulMagnitude, 10, lValue < 0, ulWidth, bZeroFill);
            break;
        }
        case 'u': OutputNumber(&sOut, va_arg(vaArgP, unsigned int), 10, 0, ulWidth, bZeroFill); break;
        case 'x':
        case 'X': OutputNumber(&sOut, va_arg(vaArgP, unsigned int), 16, 0, ulWidth, bZeroFill); break;
        case 'p':
            // A pointer is one word on the board; elsewhere its low 32 bits are shown.
            OutputNumber(&sOut, (uint32_t)(uintptr_t)va_arg(vaArgP, void *), 16, 0, ulWidth, bZeroFill);
            break;
        case 's': {
            const char *pcText = va_arg(vaArgP, const char *);
            uint32_t ulLength = TextLength(pcText);
            OutputText(&sOut, pcText, ulLength);
            if (ulWidth > ulLength) {
                OutputRepeat(&sOut, ' ', ulWidth - ulLength);
            }
            break;
        }
        default: OutputText(&sOut, "ERROR", 5); break;
        }

        // A format that ends inside a conversion ends the output with its "ERROR"; nothing
        // past the format's terminator is read.
        if (cConversion == '\0') {
            break;
        }
        pcString++;
    }

    if (ulSize) {
        *sOut.pcBuf = '\0';
    }
    return (int32_t)sOut.ulCount;
}

int32_t usnprintf(char *pcBuf, uint32_t ulSize, const char *pcString, ...)
{
    va_list vaArgP;
    va_start(vaArgP, pcString);
    int32_t lResult = uvsnprintf(pcBuf, ulSize, pcString, vaArgP);
    va_end(vaArgP);
    return lResult;
}

char *ustrncpy(char *pcDst, const char *pcSrc, int32_t iNum)
{
    int32_t iCount = 0;
    for (; iCount < iNum && pcSrc[iCount]; iCount++) {
        pcDst[iCount] = pcSrc[iCount];
    }
    for (; iCount < iNum; iCount++) {
        pcDst[iCount] = '\0';
    }
    return pcDst;
}

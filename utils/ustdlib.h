// Bounded formatted string output, with its own small set of conversions.
//
// The formatter never writes past the buffer, terminates what it stores whenever the buffer
// has room for the terminator, and returns the length the complete output would have had, so
// that a caller can tell truncation.
//
// Conversions: %% %c %d %u %x %X %p %s, each with an optional decimal width (a leading 0 asks
// numbers for zero fill). Numbers are right-justified, strings left-justified; hexadecimal is
// lower case without a prefix. Any other conversion character (including the flags and length
// modifiers of other formatters: . - + space # l h) produces "ERROR" and takes no argument.
// Every argument is one 32-bit word.
#pragma once

#include <stdarg.h>
#include <stdint.h>

int32_t usnprintf(char *pcBuf, uint32_t ulSize, const char *pcString, ...);
int32_t uvsnprintf(char *pcBuf, uint32_t ulSize, const char *pcString, va_list vaArgP);

// Copies at most iNum characters of pcSrc to pcDst; if pcSrc ends first, fills the rest of the
// iNum characters with zero bytes. Adds no terminator when pcSrc has iNum or more characters.
// A count of 0 or less writes nothing. Returns pcDst.
char *ustrncpy(char *pcDst, const char *pcSrc, int32_t iNum);

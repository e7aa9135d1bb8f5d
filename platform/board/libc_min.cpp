// The few C library routines the compiler may call on its own (structure copies and clears).
// The firmware links no C library; these are ours. Built without loop-to-call rewriting so
// that memset does not become a call to itself.

#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *pvDst, const void *pvSrc, size_t n)
{
    uint8_t *pucDst = (uint8_t *)pvDst;
    const uint8_t *pucSrc = (const uint8_t *)pvSrc;
    while (n--) {
        *pucDst++ = *pucSrc++;
    }
    return pvDst;
}

void *memmove(void *pvDst, const void *pvSrc, size_t n)
{
    uint8_t *pucDst = (uint8_t *)pvDst;
    const uint8_t *pucSrc = (const uint8_t *)pvSrc;
    if (pucDst < pucSrc) {
        while (n--) {
            *pucDst++ = *pucSrc++;
        }
    } else {
        while (n--) {
            pucDst[n] = pucSrc[n];
        }
    }
    return pvDst;
}

void *memset(void *pvDst, int iValue, size_t n)
{
    uint8_t *pucDst = (uint8_t *)pvDst;
    while (n--) {
        *pucDst++ = (uint8_t)iValue;
    }
    return pvDst;
}

int memcmp(const void *pv1, const void *pv2, size_t n)
{
    const uint8_t *puc1 = (const uint8_t *)pv1;
    const uint8_t *puc2 = (const uint8_t *)pv2;
    for (; n; n--, puc1++, puc2++) {
        if (*puc1 != *puc2) {
            return *puc1 - *puc2;
        }
    }
    return 0;
}
}

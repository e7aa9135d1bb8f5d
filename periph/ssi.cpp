// Synchronous serial port operations compiled into the program.

#include "periph/ssi.h"

#include "periph/registers.h"
#include "platform/hwreg.h"

void SSIConfigSetExpClk(uint32_t ulBase, uint32_t ulSSIClk, uint32_t ulProtocol, uint32_t ulMode, uint32_t ulBitRate,
                        uint32_t ulDataWidth)
{
    HWREG(ulBase + SSI_O_CR1) = (ulMode == SSI_MODE_SLAVE_OD ? 0x08u : 0u) | (ulMode != SSI_MODE_MASTER ? 0x04u : 0u);

    // The bit rate is ulSSIClk / (prescaler * (scr + 1)), the prescaler even from 2 to 254 and
    // scr from 0 to 255: the first prescaler whose scr fits. A rate beyond the port's reach
    // would leave no prescaler: the loop stops at the last one, which gives the slowest rate
    // the port has, and a rate above ulSSIClk / 2 gives the fastest (scr 0).
    uint32_t ulRatio = ulSSIClk / ulBitRate;
    uint32_t ulPrescale = SSI_CPSR_MIN;
    uint32_t ulScr;
    for (;;) {
        uint32_t ulQuotient = ulRatio / ulPrescale;
        ulScr = ulQuotient == 0 ? 0 : ulQuotient - 1;
        if (ulScr <= 255) {
            break;
        }
        if (ulPrescale >= SSI_CPSR_MAX) {
            ulScr = 255;
            break;
        }
        ulPrescale += 2;
    }
    HWREG(ulBase + SSI_O_CPSR) = ulPrescale;
    HWREG(ulBase + SSI_O_CR0) = (ulScr << 8) | ((ulProtocol & 3) << 6) | (ulProtocol & 0x30) | (ulDataWidth - 1);
}

void SSIEnable(uint32_t ulBase) { HWREG(ulBase + SSI_O_CR1) |= SSI_CR1_SSE; }

void SSIDisable(uint32_t ulBase) { HWREG(ulBase + SSI_O_CR1) &= ~SSI_CR1_SSE; }

void SSIDataPut(uint32_t ulBase, uint32_t ulData)
{
    while (!(HWREG(ulBase + SSI_O_SR) & SSI_SR_TNF)) {}
    HWREG(ulBase + SSI_O_DR) = ulData;
}

void SSIDataGet(uint32_t ulBase, uint32_t *pulData)
{
    while (!(HWREG(ulBase + SSI_O_SR) & SSI_SR_RNE)) {}
    *pulData = HWREG(ulBase + SSI_O_DR);
}

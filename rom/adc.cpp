// ROM operations, table 5: the ADC.

#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

// Sets up the converter's sample sequences in registers where a sequence or step owns one bit or
// one 4-bit field, replacing that field alone so the others keep theirs.
void ADCIntEnable(uint32_t ulBase, uint32_t ulSequenceNum)
{
    // A stale interrupt of the sequence is cleared first, so only new samples interrupt.
    HWREG(ulBase + ADC_O_ISC) = 1u << ulSequenceNum;
    HWREG(ulBase + ADC_O_IM) |= 1u << ulSequenceNum;
}

void ADCSequenceEnable(uint32_t ulBase, uint32_t ulSequenceNum) { HWREG(ulBase + ADC_O_ACTSS) |= 1u << ulSequenceNum; }

void ADCSequenceConfigure(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulTrigger, uint32_t ulPriority)
{
    uint32_t ulShift = ulSequenceNum * 4;
    HWREG(ulBase + ADC_O_EMUX) = (HWREG(ulBase + ADC_O_EMUX) & ~(0xFu << ulShift)) | ((ulTrigger & 0xF) << ulShift);
    HWREG(ulBase + ADC_O_SSPRI) = (HWREG(ulBase + ADC_O_SSPRI) & ~(0xFu << ulShift)) | ((ulPriority & 3) << ulShift);
}

void ADCSequenceStepConfigure(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulStep, uint32_t ulConfig)
{
    uint32_t ulSequence = ulBase + ulSequenceNum * ADC_SEQUENCE_STRIDE;
    uint32_t ulShift = ulStep * 4;
    // Step 2 with config 0x63 has shift 8: input 3 goes to bits 11..8 of SSMUX, control 6 to the
    // same bits of SSCTL.
    HWREG(ulSequence + ADC_O_SSMUX0) =
        (HWREG(ulSequence + ADC_O_SSMUX0) & ~(0xFu << ulShift)) | ((ulConfig & 0xF) << ulShift);
    HWREG(ulSequence + ADC_O_SSCTL0) =
        (HWREG(ulSequence + ADC_O_SSCTL0) & ~(0xFu << ulShift)) | (((ulConfig & 0xF0) >> 4) << ulShift);
}

void ADCHardwareOversampleConfigure(uint32_t ulBase, uint32_t ulFactor)
{
    uint32_t ulValue = 0;
    // Counts halvings, which is log2 rounded down: 64 gives 6, 12 gives 3, and 0 or 1 gives 0.
    for (uint32_t ulFactorLeft = ulFactor; ulFactorLeft > 1; ulFactorLeft >>= 1) {
        ++ulValue;
    }
    HWREG(ulBase + ADC_O_SAC) = ulValue;
}

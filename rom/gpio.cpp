// ROM operations, table 4: GPIO (those periph/gpio.h does not compile in already).

#include "periph/gpio.h"
#include "periph/registers.h"
#include "platform/hwreg.h"
#include "rom/rom_ops.h"

// Sets up interrupts and pin types for the pins in a mask, through periph/gpio.h's helpers or by
// writing the port's interrupt registers directly.
void GPIOIntTypeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulIntType)
{
    // Type 4 passes 0, 0 and 4 in turn: single edge, edge-sensitive, rising.
    GPIOPinBitsWrite(ulPort + GPIO_O_IBE, ucPins, ulIntType & 1);
    GPIOPinBitsWrite(ulPort + GPIO_O_IS, ucPins, ulIntType & 2);
    GPIOPinBitsWrite(ulPort + GPIO_O_IEV, ucPins, ulIntType & 4);
}

void GPIOPinIntEnable(uint32_t ulPort, uint8_t ucPins) { HWREG(ulPort + GPIO_O_IM) |= ucPins; }

uint32_t GPIOPinIntStatus(uint32_t ulPort, tBoolean bMasked)
{
    return HWREG(ulPort + (bMasked ? GPIO_O_MIS : GPIO_O_RIS));
}

// ICR clears where a 1 is written, so a plain write leaves other pins' interrupts pending.
void GPIOPinIntClear(uint32_t ulPort, uint8_t ucPins) { HWREG(ulPort + GPIO_O_ICR) = ucPins; }

void GPIOPinTypeGPIOInput(uint32_t ulPort, uint8_t ucPins)
{
    GPIODirModeSet(ulPort, ucPins, GPIO_DIR_MODE_IN);
    GPIOPadConfigSet(ulPort, ucPins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

void GPIOPinTypeI2C(uint32_t ulPort, uint8_t ucPins)
{
    GPIODirModeSet(ulPort, ucPins, GPIO_DIR_MODE_HW);
    // Open drain, because devices on an I2C bus only pull its lines low.
    GPIOPadConfigSet(ulPort, ucPins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_OD);
}

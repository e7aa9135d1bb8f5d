// GPIO operations compiled into the program.

#include "periph/gpio.h"

#include "periph/registers.h"
#include "platform/hwreg.h"

// Configures and drives port pins through their registers; ucPins is a mask, so one call can treat
// several pins of a port alike. The pin-type calls combine pad and direction settings, while
// GPIOPinConfigure separately picks the peripheral function and finds the port in this table.
// Entries go in pairs, peripheral bus first; from port index 9 on both are equal, so the bus bit
// makes no difference there.
extern const uint32_t g_pulGPIOBaseAddrs[30] = {0x40004000, 0x40058000, 0x40005000, 0x40059000, 0x40006000, 0x4005A000,
                                                0x40007000, 0x4005B000, 0x40024000, 0x4005C000, 0x40025000, 0x4005D000,
                                                0x40026000, 0x4005E000, 0x40027000, 0x4005F000, 0x4003D000, 0x40060000,
                                                0x40061000, 0x40061000, 0x40062000, 0x40062000, 0x40063000, 0x40063000,
                                                0x40064000, 0x40064000, 0x40065000, 0x40065000, 0x40066000, 0x40066000};

void GPIOPinBitsWrite(uint32_t ulReg, uint8_t ucPins, bool bSet)
{
    if (bSet) {
        HWREG(ulReg) |= ucPins;
    } else {
        HWREG(ulReg) &= ~static_cast<uint32_t>(ucPins);
    }
}

void GPIODirModeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO)
{
    GPIOPinBitsWrite(ulPort + GPIO_O_DIR, ucPins, ulPinIO & 1);
    // GPIO_DIR_MODE_HW is 2, so it clears the direction bit and hands the pin to its peripheral.
    GPIOPinBitsWrite(ulPort + GPIO_O_AFSEL, ucPins, ulPinIO & 2);
}

void GPIOPadConfigSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPinType)
{
    GPIOPinBitsWrite(ulPort + GPIO_O_DR2R, ucPins, ulStrength & 1);
    GPIOPinBitsWrite(ulPort + GPIO_O_DR4R, ucPins, ulStrength & 2);
    GPIOPinBitsWrite(ulPort + GPIO_O_DR8R, ucPins, ulStrength & 4);
    GPIOPinBitsWrite(ulPort + GPIO_O_SLR, ucPins, ulStrength & 8);
    GPIOPinBitsWrite(ulPort + GPIO_O_ODR, ucPins, ulPinType & 1);
    GPIOPinBitsWrite(ulPort + GPIO_O_PUR, ucPins, ulPinType & 2);
    GPIOPinBitsWrite(ulPort + GPIO_O_PDR, ucPins, ulPinType & 4);
    GPIOPinBitsWrite(ulPort + GPIO_O_DEN, ucPins, ulPinType & 8);
    GPIOPinBitsWrite(ulPort + GPIO_O_AMSEL, ucPins, ulPinType == GPIO_PIN_TYPE_ANALOG);
}

void GPIOPinWrite(uint32_t ulPort, uint8_t ucPins, uint8_t ucVal)
{
    // The pin mask goes into the address, so other pins keep their level without a read.
    // GPIO_PIN_3 gives offset 0x20, and ucVal must be 0x08, not 1, to drive it high.
    HWREG(ulPort + (static_cast<uint32_t>(ucPins) << 2)) = ucVal;
}

void GPIOPinTypeGPIOOutput(uint32_t ulPort, uint8_t ucPins)
{
    GPIOPadConfigSet(ulPort, ucPins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    GPIODirModeSet(ulPort, ucPins, GPIO_DIR_MODE_OUT);
}

void GPIOPinTypeSSI(uint32_t ulPort, uint8_t ucPins)
{
    GPIODirModeSet(ulPort, ucPins, GPIO_DIR_MODE_HW);
    GPIOPadConfigSet(ulPort, ucPins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

void GPIOPinConfigure(uint32_t ulPinConfig)
{
    uint32_t ulIndex = (ulPinConfig >> 16) & 0xFF;
    // The port's address on the bus it is on: the high-performance one when its bit is set.
    uint32_t ulAhb = (HWREG(SYSCTL_BASE + SYSCTL_O_GPIOHBCTL) >> ulIndex) & 1;
    // For 0x00031404 the index is 3, so entry 6 or 7 is used, 0x40007000 or 0x4005B000; the index
    // must not exceed 14.
    uint32_t ulBase = g_pulGPIOBaseAddrs[ulIndex * 2 + ulAhb];
    uint32_t ulShift = (ulPinConfig >> 8) & 0xFF;
    // With that value the shift is 20, so only pin 5's field, bits 23..20, changes, to 4.
    HWREG(ulBase + GPIO_O_PCTL) = (HWREG(ulBase + GPIO_O_PCTL) & ~(0xFu << ulShift)) | ((ulPinConfig & 0xF) << ulShift);
}

// GPIO operations compiled into the program.
#pragma once

#include <stdint.h>

#define GPIO_PIN_0 0x01u
#define GPIO_PIN_1 0x02u
#define GPIO_PIN_2 0x04u
#define GPIO_PIN_3 0x08u
#define GPIO_PIN_4 0x10u
#define GPIO_PIN_5 0x20u
#define GPIO_PIN_6 0x40u
#define GPIO_PIN_7 0x80u

// Direction codes.
#define GPIO_DIR_MODE_IN  0u
#define GPIO_DIR_MODE_OUT 1u
#define GPIO_DIR_MODE_HW  2u

// Pad drive strength: bit 0 2 mA, bit 1 4 mA, bit 2 8 mA, bit 3 slew-rate control.
#define GPIO_STRENGTH_2MA    1u
#define GPIO_STRENGTH_4MA    2u
#define GPIO_STRENGTH_8MA    4u
#define GPIO_STRENGTH_8MA_SC 0xCu

// Pad type: bit 0 open drain, bit 1 pull-up, bit 2 pull-down, bit 3 digital; 0 analog.
#define GPIO_PIN_TYPE_ANALOG  0x0u
#define GPIO_PIN_TYPE_STD     0x8u
#define GPIO_PIN_TYPE_OD      0x9u
#define GPIO_PIN_TYPE_STD_WPU 0xAu
#define GPIO_PIN_TYPE_STD_WPD 0xCu

// Pin interrupt types: bit 0 both edges, bit 1 level, bit 2 high/rising.
#define GPIO_FALLING_EDGE 0x0u
#define GPIO_BOTH_EDGES   0x1u
#define GPIO_LOW_LEVEL    0x2u
#define GPIO_RISING_EDGE  0x4u
#define GPIO_HIGH_LEVEL   0x6u

// For each port index 0 to 14 (A, B, C, D, E, F, G, H, J, then further ports) the port's
// address on the peripheral bus and on the high-performance bus.
extern const uint32_t g_pulGPIOBaseAddrs[30];

// Sets the pins' bits of the GPIO register at ulReg when bSet, clears them otherwise, by a
// read-modify-write of the register: the step of every operation that sets a per-pin mode, here
// and in the ROM's GPIO operations.
void GPIOPinBitsWrite(uint32_t ulReg, uint8_t ucPins, bool bSet);

void GPIODirModeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO);
void GPIOPadConfigSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPinType);
void GPIOPinWrite(uint32_t ulPort, uint8_t ucPins, uint8_t ucVal);
void GPIOPinTypeGPIOOutput(uint32_t ulPort, uint8_t ucPins);
void GPIOPinTypeSSI(uint32_t ulPort, uint8_t ucPins);
// ulPinConfig: port index in bits 23..16, 4 * pin in bits 15..8, function code in bits 3..0.
void GPIOPinConfigure(uint32_t ulPinConfig);

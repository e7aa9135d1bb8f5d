// Calls into the microcontroller's ROM peripheral library, by table and slot.
//
// Each name below is the operation at word s of ROM table k (platform/rom_table.h). On the PC
// the tables hold our own implementations from rom/, which reach the models through the same
// register layer as the rest of the firmware.
#pragma once

#include <stdint.h>

#include "platform/rom_table.h"
#include "platform/types.h"

// Looks the entry up at each use and casts it to the given function type. The compiler cannot
// check slot or signature against the table, so a wrong one shows only when the call runs.
#define ROM_OPERATION(k, s, type) ((type)RomTableEntry((k), (s)))

// Table 3: I2C master.
#define ROM_I2CMasterDataPut      ROM_OPERATION(3, 0, void (*)(uint32_t ulBase, uint8_t ucData))
// Slot numbers are positions in the ROM's table, so the gaps must stay; closing them would call
// other operations.
#define ROM_I2CMasterInitExpClk   ROM_OPERATION(3, 1, void (*)(uint32_t ulBase, uint32_t ulI2CClk, tBoolean bFast))
#define ROM_I2CMasterEnable       ROM_OPERATION(3, 3, void (*)(uint32_t ulBase))
#define ROM_I2CMasterIntStatus    ROM_OPERATION(3, 11, tBoolean (*)(uint32_t ulBase, tBoolean bMasked))
#define ROM_I2CMasterIntClear     ROM_OPERATION(3, 13, void (*)(uint32_t ulBase))
// The direction is a separate argument, so the address is passed without a read/write bit.
#define ROM_I2CMasterSlaveAddrSet ROM_OPERATION(3, 15, void (*)(uint32_t ulBase, uint8_t ucSlaveAddr, tBoolean bReceive))
// Starts a transfer and does not wait for its end. Address and outgoing data must be set before
// it, and I2CMasterErr tells something only once the master is no longer busy.
#define ROM_I2CMasterControl      ROM_OPERATION(3, 18, void (*)(uint32_t ulBase, uint32_t ulCmd))
#define ROM_I2CMasterDataGet      ROM_OPERATION(3, 20, uint32_t (*)(uint32_t ulBase))

// Table 4: GPIO.
#define ROM_GPIOPinWrite          ROM_OPERATION(4, 0, void (*)(uint32_t ulPort, uint8_t ucPins, uint8_t ucVal))
#define ROM_GPIODirModeSet        ROM_OPERATION(4, 1, void (*)(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO))
// ulIntType takes the edge and level codes of periph/gpio.h.
#define ROM_GPIOIntTypeSet        ROM_OPERATION(4, 3, void (*)(uint32_t ulPort, uint8_t ucPins, uint32_t ulIntType))
#define ROM_GPIOPadConfigSet      ROM_OPERATION(4, 5, void (*)(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPadType))
#define ROM_GPIOPinIntEnable      ROM_OPERATION(4, 7, void (*)(uint32_t ulPort, uint8_t ucPins))
#define ROM_GPIOPinIntStatus      ROM_OPERATION(4, 9, uint32_t (*)(uint32_t ulPort, tBoolean bMasked))
// An edge interrupt stays pending until cleared, so its handler must do this or it is entered
// again.
#define ROM_GPIOPinIntClear       ROM_OPERATION(4, 10, void (*)(uint32_t ulPort, uint8_t ucPins))
#define ROM_GPIOPinTypeGPIOInput  ROM_OPERATION(4, 14, void (*)(uint32_t ulPort, uint8_t ucPins))
#define ROM_GPIOPinTypeGPIOOutput ROM_OPERATION(4, 15, void (*)(uint32_t ulPort, uint8_t ucPins))
// Sets the pins' mode only; the port's function code still comes from GPIOPinConfigure.
#define ROM_GPIOPinTypeI2C        ROM_OPERATION(4, 16, void (*)(uint32_t ulPort, uint8_t ucPins))

// Table 5: ADC.
#define ROM_ADCIntEnable                   ROM_OPERATION(5, 2, void (*)(uint32_t ulBase, uint32_t ulSequenceNum))
// Enable a sequencer after its trigger and steps are configured, so that no trigger runs a
// half-configured sequence.
#define ROM_ADCSequenceEnable              ROM_OPERATION(5, 5, void (*)(uint32_t ulBase, uint32_t ulSequenceNum))
#define ROM_ADCSequenceConfigure           ROM_OPERATION(5, 7, void (*)(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulTrigger, uint32_t ulPriority))
#define ROM_ADCSequenceStepConfigure       ROM_OPERATION(5, 8, void (*)(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulStep, uint32_t ulConfig))
// Takes no sequencer number: the factor holds for the whole ADC.
#define ROM_ADCHardwareOversampleConfigure ROM_OPERATION(5, 14, void (*)(uint32_t ulBase, uint32_t ulFactor))

// Table 10: SysTick.
#define ROM_SysTickEnable    ROM_OPERATION(10, 1, void (*)(void))
#define ROM_SysTickIntEnable ROM_OPERATION(10, 3, void (*)(void))
// The period is in clock ticks. The counter has 24 bits, so the longest period is 0x1000000 ticks.
#define ROM_SysTickPeriodSet ROM_OPERATION(10, 5, void (*)(uint32_t ulPeriod))

// Table 11: general-purpose timers.
#define ROM_TimerEnable         ROM_OPERATION(11, 1, void (*)(uint32_t ulBase, uint32_t ulTimer))
#define ROM_TimerConfigure      ROM_OPERATION(11, 3, void (*)(uint32_t ulBase, uint32_t ulConfig))
// Controls the timer's trigger output, which can start an ADC sequence; the timer itself is
// started by ROM_TimerEnable.
#define ROM_TimerControlTrigger ROM_OPERATION(11, 5, void (*)(uint32_t ulBase, uint32_t ulTimer, tBoolean bEnable))
#define ROM_TimerLoadSet        ROM_OPERATION(11, 14, void (*)(uint32_t ulBase, uint32_t ulTimer, uint32_t ulValue))

// Table 13: system control.
#define ROM_SysCtlPeripheralReset  ROM_OPERATION(13, 5, void (*)(uint32_t ulPeripheral))
// A peripheral needs its clock before its registers are accessed; an access without it faults.
#define ROM_SysCtlPeripheralEnable ROM_OPERATION(13, 6, void (*)(uint32_t ulPeripheral))
#define ROM_SysCtlClockSet         ROM_OPERATION(13, 23, void (*)(uint32_t ulConfig))
// The result follows the clock configuration, so values derived from it, such as the SysTick
// period or the I2C clock argument, must be computed after ROM_SysCtlClockSet.
#define ROM_SysCtlClockGet         ROM_OPERATION(13, 24, uint32_t (*)(void))

// Table 14: interrupt controller. Interrupts are named by vector number (16 + request).
#define ROM_IntEnable       ROM_OPERATION(14, 0, void (*)(uint32_t ulInterrupt))
#define ROM_IntMasterEnable ROM_OPERATION(14, 1, tBoolean (*)(void))
// Takes the vector number, not the request: vector 37 is request 21, bit 21 of NVIC_DIS0.
#define ROM_IntDisable      ROM_OPERATION(14, 3, void (*)(uint32_t ulInterrupt))

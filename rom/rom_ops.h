// Our implementation of the ROM peripheral library's operations, written like the firmware
// against the registers. The firmware calls them through periph/rom.h's table slots; on the PC
// RomInstall() (rom/host/install.h) puts each in its slot. Operations that periph/ compiles into
// the program already (GPIOPinWrite, GPIODirModeSet, GPIOPadConfigSet, GPIOPinTypeGPIOOutput,
// SysCtlPeripheralEnable, SysCtlClockGet) fill their slots as they are.
//
// Registers written, for the models' side:
//   I2C:    MSA, MCS (commands), MDR, MTPR = ceil(clock / (20 * rate)) - 1, MCR bit 4, MICR.
//   GPIO:   IS/IBE/IEV by interrupt type bits 1/0/2, IM, ICR, DIR/AFSEL, pads.
//   ADC:    ACTSS, IM, ISC, EMUX and SSPRI (4-bit field per sequence), SSMUXn/SSCTLn (4-bit
//           field per step: input from the config's bits 3..0, control from its bits 7..4),
//           SAC = log2(averaging factor).
//   SysTick: CTRL (clock source, interrupt, enable), RELOAD = period - 1.
//   Timer:  the selector picks halves: 0x0F timer A, 0xF0 timer B, 0xFF both. CTL (TAEN/TBEN,
//           TAOTE/TBOTE of the selected halves in one write), CFG = config bits 31..24, TAMR =
//           bits 7..0, TBMR = bits 15..8, TAILR/TBILR of the selected halves.
//   SysCtl: SRCRn pulse; RCC/RCC2 (below); interrupt controller EN/DIS, SysTick's INTEN.
#pragma once

#include <stdint.h>

#include "platform/types.h"

// Table 3: I2C master.
void I2CMasterDataPut(uint32_t ulBase, uint8_t ucData);
void I2CMasterInitExpClk(uint32_t ulBase, uint32_t ulI2CClk, tBoolean bFast);
void I2CMasterEnable(uint32_t ulBase);
tBoolean I2CMasterIntStatus(uint32_t ulBase, tBoolean bMasked);
void I2CMasterIntClear(uint32_t ulBase);
void I2CMasterSlaveAddrSet(uint32_t ulBase, uint8_t ucSlaveAddr, tBoolean bReceive);
void I2CMasterControl(uint32_t ulBase, uint32_t ulCmd);
uint32_t I2CMasterDataGet(uint32_t ulBase);

// Table 4: GPIO (besides periph/gpio.h).
void GPIOIntTypeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulIntType);
void GPIOPinIntEnable(uint32_t ulPort, uint8_t ucPins);
uint32_t GPIOPinIntStatus(uint32_t ulPort, tBoolean bMasked);
void GPIOPinIntClear(uint32_t ulPort, uint8_t ucPins);
void GPIOPinTypeGPIOInput(uint32_t ulPort, uint8_t ucPins);
void GPIOPinTypeI2C(uint32_t ulPort, uint8_t ucPins);

// Table 5: ADC.
void ADCIntEnable(uint32_t ulBase, uint32_t ulSequenceNum);
void ADCSequenceEnable(uint32_t ulBase, uint32_t ulSequenceNum);
void ADCSequenceConfigure(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulTrigger, uint32_t ulPriority);
void ADCSequenceStepConfigure(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulStep, uint32_t ulConfig);
void ADCHardwareOversampleConfigure(uint32_t ulBase, uint32_t ulFactor);

// Table 10: SysTick.
void SysTickEnable(void);
void SysTickIntEnable(void);
void SysTickPeriodSet(uint32_t ulPeriod);

// Table 11: general-purpose timers.
void TimerEnable(uint32_t ulBase, uint32_t ulTimer);
void TimerConfigure(uint32_t ulBase, uint32_t ulConfig);
void TimerControlTrigger(uint32_t ulBase, uint32_t ulTimer, tBoolean bEnable);
void TimerLoadSet(uint32_t ulBase, uint32_t ulTimer, uint32_t ulValue);

// Table 13: system control (besides periph/sysctl.h).
void SysCtlPeripheralReset(uint32_t ulPeripheral);
void SysCtlClockSet(uint32_t ulConfig);

// Table 14: interrupt controller; interrupts by vector number (16 + request).
void IntEnable(uint32_t ulInterrupt);
tBoolean IntMasterEnable(void);
void IntDisable(uint32_t ulInterrupt);

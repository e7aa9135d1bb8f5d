// System control: peripheral clocks, the delay loop and the clock rate.
#pragma once

#include <stdint.h>

// Peripheral identifiers (argument of the clock-enable and reset operations): bits 31..28 the
// gating register (0 = RCGC0, 1 = RCGC1, 2 = RCGC2), the mask (bits 15..0) shifted left by
// bits 20..16. A top nibble of 0xF names a bit of the register at 0x400FE600 + bits 15..8 by
// bits 7..0.
#define SYSCTL_PERIPH_ADC0   0x00100001u
#define SYSCTL_PERIPH_SSI0   0x10000010u
#define SYSCTL_PERIPH_I2C0   0x10001000u
#define SYSCTL_PERIPH_TIMER1 0x10100002u
#define SYSCTL_PERIPH_EPI0   0x10104000u
#define SYSCTL_PERIPH_GPIOA  0x20000001u
#define SYSCTL_PERIPH_GPIOB  0x20000002u
#define SYSCTL_PERIPH_GPIOC  0x20000004u
#define SYSCTL_PERIPH_GPIOD  0x20000008u
#define SYSCTL_PERIPH_GPIOE  0x20000010u
#define SYSCTL_PERIPH_GPIOF  0x20000020u
#define SYSCTL_PERIPH_GPIOG  0x20000040u
#define SYSCTL_PERIPH_GPIOH  0x20000080u
#define SYSCTL_PERIPH_GPIOJ  0x20000100u

extern const uint32_t g_pulRCGCRegs[3];
// Crystal frequency in Hz by RCC's 5-bit crystal field (values 27 to 31 name no crystal).
extern const uint32_t g_pulXtals[27];

void SysCtlPeripheralEnable(uint32_t ulPeripheral);
// Busy loop of ulCount iterations, three processor cycles each.
void SysCtlDelay(uint32_t ulCount);
// The processor clock rate in Hz from the clock registers; 0 for a source it cannot tell.
uint32_t SysCtlClockGet(void);

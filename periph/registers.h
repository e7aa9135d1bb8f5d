// Peripheral base addresses and the register offsets that the compiled operations, our ROM
// library and the drivers use.
#pragma once

#include <stdint.h>

// Bases.
#define GPIO_PORTA_BASE  0x40004000u
#define GPIO_PORTB_BASE  0x40005000u
#define GPIO_PORTC_BASE  0x40006000u
#define GPIO_PORTD_BASE  0x40007000u
// Port bases are not evenly spaced, so an address can't be computed from a port index;
// g_pulGPIOBaseAddrs does that lookup.
#define GPIO_PORTE_BASE  0x40024000u
#define GPIO_PORTF_BASE  0x40025000u
#define GPIO_PORTG_BASE  0x40026000u
#define GPIO_PORTH_BASE  0x40027000u
#define GPIO_PORTJ_BASE  0x4003D000u
#define SSI0_BASE        0x40008000u
#define I2C0_MASTER_BASE 0x40020000u
#define TIMER1_BASE      0x40031000u
#define ADC0_BASE        0x40038000u
#define EPI0_BASE        0x400D0000u
#define SYSCTL_BASE      0x400FE000u

// GPIO port registers (offsets). Data at 0x000 to 0x3FC: address bits 9..2 mask the pins.
#define GPIO_O_DATA  0x000u
#define GPIO_O_DIR   0x400u
#define GPIO_O_IS    0x404u
#define GPIO_O_IBE   0x408u
#define GPIO_O_IEV   0x40Cu
#define GPIO_O_IM    0x410u
#define GPIO_O_RIS   0x414u
#define GPIO_O_MIS   0x418u
// Writing a 1 clears that pin's latched edge interrupt; zeros leave the others pending.
#define GPIO_O_ICR   0x41Cu
#define GPIO_O_AFSEL 0x420u
#define GPIO_O_DR2R  0x500u
#define GPIO_O_DR4R  0x504u
#define GPIO_O_DR8R  0x508u
#define GPIO_O_ODR   0x50Cu
#define GPIO_O_PUR   0x510u
#define GPIO_O_PDR   0x514u
#define GPIO_O_SLR   0x518u
#define GPIO_O_DEN   0x51Cu
#define GPIO_O_AMSEL 0x528u
// Four bits per pin, unlike the one-bit-per-pin registers above: pin 7 is in bits 31..28.
#define GPIO_O_PCTL  0x52Cu

// Synchronous serial port.
#define SSI_O_CR0   0x000u
#define SSI_O_CR1   0x004u
#define SSI_O_DR    0x008u
#define SSI_O_SR    0x00Cu
#define SSI_O_CPSR  0x010u
#define SSI_CR1_SSE 0x02u
#define SSI_SR_TNF  0x02u
#define SSI_SR_RNE  0x04u

// I2C master.
#define I2C_O_MSA      0x000u
// Reads give status and writes give commands at this one address, so a read-modify-write would
// turn status bits into a command.
#define I2C_O_MCS      0x004u
#define I2C_O_MDR      0x008u
#define I2C_O_MTPR     0x00Cu
#define I2C_O_MIMR     0x010u
#define I2C_O_MRIS     0x014u
#define I2C_O_MMIS     0x018u
#define I2C_O_MICR     0x01Cu
#define I2C_O_MCR      0x020u
#define I2C_MCS_BUSY   0x01u
#define I2C_MCS_ERROR  0x02u
// This and the next two bits equal the I2C_MASTER_ERR_ codes, so masked status needs no
// translation.
#define I2C_MCS_ADRACK 0x04u
#define I2C_MCS_DATACK 0x08u
#define I2C_MCS_ARBLST 0x10u
#define I2C_MCR_MFE    0x10u

// External bus controller.
#define EPI_O_CFG      0x000u
#define EPI_O_BAUD     0x004u
#define EPI_O_MODECFG  0x010u
#define EPI_O_MODECFG2 0x014u
#define EPI_O_ADDRMAP  0x01Cu

// System control.
#define SYSCTL_O_DID0        0x000u
#define SYSCTL_O_SRCR0       0x040u
#define SYSCTL_O_RIS         0x050u
#define SYSCTL_O_MISC        0x058u
#define SYSCTL_O_RCC         0x060u
#define SYSCTL_O_PLLCFG      0x064u
// Bit n puts port index n on the high-performance bus.
#define SYSCTL_O_GPIOHBCTL   0x06Cu
#define SYSCTL_O_RCC2        0x070u
#define SYSCTL_O_RCGC0       0x100u
#define SYSCTL_O_PLLFREQ0    0x160u
#define SYSCTL_O_PLLFREQ1    0x164u
#define SYSCTL_O_PERIPH_BITS 0x600u
// Set once the PLL has locked; the system clock must not move to the PLL before that.
#define SYSCTL_RIS_PLLLRIS   0x40u

// The processor's interrupt controller and SysTick.
#define NVIC_ST_CTRL         0xE000E010u
// A full address, not an offset. The counter runs from this value down to 0, so a period of N
// clocks needs N - 1 here.
#define NVIC_ST_RELOAD       0xE000E014u
#define NVIC_ST_CURRENT      0xE000E018u
// Writing a 1 enables that request and zeros change nothing, so no read is needed; vector 35 is
// request 19, bit 19.
#define NVIC_EN0             0xE000E100u
#define NVIC_DIS0            0xE000E180u
#define NVIC_SYS_HND_CTRL    0xE000ED24u
#define NVIC_ST_CTRL_ENABLE  0x01u
#define NVIC_ST_CTRL_INTEN   0x02u
#define NVIC_ST_CTRL_CLK_SRC 0x04u

// ADC (sample sequencers n at 0x040 + 0x20 * n).
#define ADC_O_ACTSS         0x000u
#define ADC_O_RIS           0x004u
#define ADC_O_IM            0x008u
#define ADC_O_ISC           0x00Cu
#define ADC_O_EMUX          0x014u
#define ADC_O_SSPRI         0x020u
#define ADC_O_SAC           0x030u
#define ADC_O_SSMUX0        0x040u
#define ADC_O_SSCTL0        0x044u
// Sequencer 3 has its input selection at 0x040 + 3 * 0x020 = 0x0A0.
#define ADC_SEQUENCE_STRIDE 0x020u

// General-purpose timer.
#define TIMER_O_CFG     0x000u
#define TIMER_O_TAMR    0x004u
#define TIMER_O_TBMR    0x008u
#define TIMER_O_CTL     0x00Cu
#define TIMER_O_TAILR   0x028u
#define TIMER_O_TBILR   0x02Cu
#define TIMER_CTL_TAEN  0x0001u
#define TIMER_CTL_TAOTE 0x0020u
// Timer B's control bits are timer A's shifted left by 8: 0x0001 becomes 0x0100 and 0x0020 becomes
// 0x2000.
#define TIMER_CTL_TBEN  0x0100u
#define TIMER_CTL_TBOTE 0x2000u

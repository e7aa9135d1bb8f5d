// Board pin-out, daughter-board identification and the external bus set-up.

#include "drivers/set_pinout.h"

#include "periph/epi.h"
#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/registers.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"

// Sets up the board's pins and external bus from an ID block read over I2C. PinoutSet clocks the
// GPIO ports, then passes one tDaughterIDInfo through the steps: DaughterBoardTypeGet fills it
// from the EEPROM or with SDRAM defaults, PortControlSet routes the pins, and EPIPinConfigSet sets
// pads, clock dividers and bus mode. The board type stays in g_eDaughterType, which the touch
// driver reads, so PinoutSet has to run before TouchScreenInit.
tDaughterBoard g_eDaughterType;

// Indexed by bus signal number. The word repeats port and pin: port index from bit 16, four times
// the pin number in bits 8 to 15, pin function in the low byte. Signal 0 is PH3 with function 8,
// and its 0x0C is 4 * 3. Keep both forms in step, because PortControlSet uses the word and
// EPIPinConfigSet the port and pin.
extern const tEPIPinInfo g_psEPIPinInfo[32] = {
    {7, 3, 0x00070C08}, {7, 2, 0x00070808}, {2, 4, 0x00021008}, {2, 5, 0x00021408}, {2, 6, 0x00021808},
    {2, 7, 0x00021C08}, {7, 0, 0x00070008}, {7, 1, 0x00070408}, {4, 0, 0x00040008}, {4, 1, 0x00040408},
    {7, 4, 0x00071008}, {7, 5, 0x00071408}, {5, 4, 0x00051008}, {6, 0, 0x00060008}, {6, 1, 0x00060408},
    {5, 5, 0x00051408}, {8, 0, 0x00080008}, {8, 1, 0x00080408}, {8, 2, 0x00080808}, {8, 3, 0x00080C08},
    {3, 2, 0x00030808}, {3, 3, 0x00030C08}, {1, 5, 0x00011408}, {1, 4, 0x00011008}, {4, 2, 0x00040808},
    {4, 3, 0x00040C08}, {7, 6, 0x00071808}, {7, 7, 0x00071C08}, {8, 4, 0x00081008}, {8, 5, 0x00081408},
    {8, 6, 0x00081808}, {6, 7, 0x00061C09}};

extern const uint32_t g_pulGPIOBase[9] = {GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE,
                                          GPIO_PORTD_BASE, GPIO_PORTE_BASE, GPIO_PORTF_BASE,
                                          GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE};

// Pin functions set for every board, in this order.
static const uint32_t g_pulFixedPinConfig[] = {0x00000001, 0x00000401, 0x00000801, 0x00000C01, 0x00001001, 0x00001401,
                                               0x00001808, 0x00001C08, 0x00010801, 0x00010C01, 0x00011809, 0x00011C04,
                                               0x00030008, 0x00030408, 0x00031008, 0x00031408, 0x00041009, 0x00041409,
                                               0x00050408, 0x00050801, 0x00050C01};

static const uint32_t g_pulGPIOPeriphs[9] = {SYSCTL_PERIPH_GPIOA, SYSCTL_PERIPH_GPIOB, SYSCTL_PERIPH_GPIOC,
                                             SYSCTL_PERIPH_GPIOD, SYSCTL_PERIPH_GPIOE, SYSCTL_PERIPH_GPIOF,
                                             SYSCTL_PERIPH_GPIOG, SYSCTL_PERIPH_GPIOH, SYSCTL_PERIPH_GPIOJ};

#define ID_EEPROM_ADDRESS 0x50
// Master commands (values of the master control register).
#define I2C_CMD_RUN       0x01u
#define I2C_CMD_START     0x02u
#define I2C_CMD_STOP      0x04u
// Set while more bytes are to follow. The flags combine: START | RUN | ACK (0x0B) begins a longer
// read, RUN | STOP (0x05) takes its last byte.
#define I2C_CMD_ACK       0x08u

void PinoutSet(void)
{
    tDaughterIDInfo sInfo;

    // The ports need their clocks before any pin register is touched, and the ID read below
    // already uses port B.
    for (uint32_t ulPort = 0; ulPort < 9; ulPort++) {
        ROM_SysCtlPeripheralEnable(g_pulGPIOPeriphs[ulPort]);
    }

    g_eDaughterType = DaughterBoardTypeGet(&sInfo);
    PortControlSet(&sInfo);
    EPIPinConfigSet(&sInfo);

    // PH6 and PJ6 are also bus signals 26 and 30 in the pin table, so they are claimed as plain
    // GPIO only after the bus set-up, which could otherwise take them back.
    if (g_eDaughterType == DAUGHTER_FPGA) {
        // PH6 is the FPGA's reset input (active low), PJ6 its interrupt line.
        ROM_GPIOPinTypeGPIOOutput(GPIO_PORTH_BASE, GPIO_PIN_6);
        ROM_GPIOPinTypeGPIOInput(GPIO_PORTJ_BASE, GPIO_PIN_6);
        ROM_GPIOPinWrite(GPIO_PORTH_BASE, GPIO_PIN_6, 0);
        SysCtlDelay(10);
        ROM_GPIOPinWrite(GPIO_PORTH_BASE, GPIO_PIN_6, GPIO_PIN_6);
        // About 0.6 s for the FPGA to load its configuration.
        SysCtlDelay(ROM_SysCtlClockGet() / 5);
        // This store travels over the external bus, so it needs both the configured bus and an
        // FPGA that has finished loading.
        HWREGH(FPGA_GLOBAL) = 0;
    }
}

// Fills the whole block on success. Otherwise it sets just the fields that the SDRAM path reads.
tDaughterBoard DaughterBoardTypeGet(tDaughterIDInfo *psInfo)
{
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
    SysCtlDelay(1);
    ROM_I2CMasterEnable(I2C0_MASTER_BASE);
    SysCtlDelay(1);
    // The reset undoes the master enable above, so the initialisation, which sets the bus speed
    // and enables the master again, has to come after it.
    ROM_SysCtlPeripheralReset(SYSCTL_PERIPH_I2C0);
    ROM_GPIOPinTypeI2C(GPIO_PORTB_BASE, GPIO_PIN_2 | GPIO_PIN_3);
    ROM_I2CMasterInitExpClk(I2C0_MASTER_BASE, ROM_SysCtlClockGet(), false);

    uint8_t *pucBlock = reinterpret_cast<uint8_t *>(psInfo);
    tBoolean bRead = EEPROMReadPolled(pucBlock, 0, DAUGHTER_ID_BLOCK_SIZE);
    if (!bRead) {
        bRead = EEPROMReadPolled(pucBlock, 0, DAUGHTER_ID_BLOCK_SIZE);
    }
    // The marker rejects a blank or foreign EEPROM. An ID outside the enumeration is passed on
    // unchanged.
    if (bRead && psInfo->pucMarker[0] == 'I' && psInfo->pucMarker[1] == 'D') {
        return static_cast<tDaughterBoard>(psInfo->usBoardID);
    }

    // No readable block: the defaults describe the SDRAM the base board expects.
    psInfo->usBoardID = 0;
    // Signals 0 to 19 and 28 to 31; the pins of signals 20 to 27 are left alone.
    psInfo->ulEPIPins = 0xF00FFFFF;
    psInfo->ucEPIMode = EPI_MODE_SDRAM;
    psInfo->ulConfigFlags = 0;
    psInfo->ucAddrMap = 0x0D;
    psInfo->usRate0nS = 20;
    psInfo->usRate1nS = 20;
    psInfo->ucRefreshInterval = 64;
    psInfo->usNumRows = 4096;
    return DAUGHTER_NONE;
}

// Waits for the master to finish the command under way.
static void I2CMasterWaitIdle(void)
{
    while (HWREG(I2C0_MASTER_BASE + I2C_O_MCS) & I2C_MCS_BUSY) {}
}

// Sends the offset without a stop, then turns the bus round with a repeated start and reads. False
// means that the offset write failed; the contents are for the caller to judge. Only the low 8
// bits of ulOffset are sent.
tBoolean EEPROMReadPolled(uint8_t *pucData, uint32_t ulOffset, uint32_t ulCount)
{
    // Write the offset.
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
    ROM_I2CMasterSlaveAddrSet(I2C0_MASTER_BASE, ID_EEPROM_ADDRESS, false);
    ROM_I2CMasterDataPut(I2C0_MASTER_BASE, static_cast<uint8_t>(ulOffset));
    ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_START | I2C_CMD_RUN);
    while (!ROM_I2CMasterIntStatus(I2C0_MASTER_BASE, false)) {}
    uint32_t ulErr = I2CMasterErr(I2C0_MASTER_BASE);
    // The flag has to be cleared before the next command, or the next wait would end at once on
    // the old completion.
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
    if (ulErr != I2C_MASTER_ERR_NONE) {
        if (ulErr & I2C_MASTER_ERR_ARB_LOST) {
            // The reset also wipes the bus speed, hence the second initialisation.
            ROM_SysCtlPeripheralReset(SYSCTL_PERIPH_I2C0);
            SysCtlDelay(10);
            ROM_I2CMasterInitExpClk(I2C0_MASTER_BASE, ROM_SysCtlClockGet(), false);
            ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_STOP);
        }
        ROM_I2CMasterControl(I2C0_MASTER_BASE, I2C_CMD_STOP);
        // The stop takes a bit time on the bus; a caller that tries again at once would
        // otherwise give the master its next command while it is still busy, and lose it.
        I2CMasterWaitIdle();
        return false;
    }

    // Read the bytes back, acknowledging all but the last.
    ROM_I2CMasterSlaveAddrSet(I2C0_MASTER_BASE, ID_EEPROM_ADDRESS, true);
    ROM_I2CMasterControl(I2C0_MASTER_BASE, ulCount >= 2 ? (I2C_CMD_START | I2C_CMD_RUN | I2C_CMD_ACK)
                                                        : (I2C_CMD_START | I2C_CMD_RUN | I2C_CMD_STOP));
    for (uint32_t ulIndex = 0; ulIndex < ulCount; ulIndex++) {
        while (!ROM_I2CMasterIntStatus(I2C0_MASTER_BASE, false)) {}
        // Fetched before the next command, whose byte will replace this one in the data register.
        pucData[ulIndex] = static_cast<uint8_t>(ROM_I2CMasterDataGet(I2C0_MASTER_BASE));
        ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
        if (ulIndex + 1 < ulCount) {
            // The command issued here fetches the following byte. With 37 bytes, index 35 issues
            // RUN | STOP, so byte 36 ends the transfer unacknowledged.
            ROM_I2CMasterControl(I2C0_MASTER_BASE,
                                 ulIndex + 2 == ulCount ? (I2C_CMD_RUN | I2C_CMD_STOP) : (I2C_CMD_RUN | I2C_CMD_ACK));
        }
    }
    ROM_I2CMasterIntClear(I2C0_MASTER_BASE);
    return true;
}

// Sets only the pin multiplexer; pads and direction of the bus pins follow in EPIPinConfigSet. No
// fixed pin appears in the bus table, so the two loops cannot override each other.
void PortControlSet(tDaughterIDInfo *psInfo)
{
    for (uint32_t ulIndex = 0; ulIndex < sizeof(g_pulFixedPinConfig) / sizeof(g_pulFixedPinConfig[0]); ulIndex++) {
        GPIOPinConfigure(g_pulFixedPinConfig[ulIndex]);
    }
    for (uint32_t ulSignal = 0; ulSignal < 32; ulSignal++) {
        if (psInfo->ulEPIPins & (1u << ulSignal)) {
            GPIOPinConfigure(g_psEPIPinInfo[ulSignal].ulPinConfig);
        }
    }
}

void EPIPinConfigSet(tDaughterIDInfo *psInfo)
{
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_EPI0);

    uint8_t pucPins[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t ulSignal = 0; ulSignal < 32; ulSignal++) {
        if (psInfo->ulEPIPins & (1u << ulSignal)) {
            // Gathers the pins per port so that each port is configured once. The default mask
            // gives port H 0x3F, from signals 0, 1, 6, 7, 10 and 11.
            pucPins[g_psEPIPinInfo[ulSignal].ucPortIndex] |= static_cast<uint8_t>(1u << g_psEPIPinInfo[ulSignal].ucPin);
        }
    }
    for (uint32_t ulPort = 0; ulPort < 9; ulPort++) {
        if (pucPins[ulPort] != 0) {
            ROM_GPIOPadConfigSet(g_pulGPIOBase[ulPort], pucPins[ulPort], GPIO_STRENGTH_8MA, GPIO_PIN_TYPE_STD);
            ROM_GPIODirModeSet(g_pulGPIOBase[ulPort], pucPins[ulPort], GPIO_DIR_MODE_HW);
        }
    }

    // The pins are already handed to the bus hardware at this point; only the controller stays
    // unconfigured.
    if (psInfo->ucEPIMode == EPI_MODE_NONE) {
        return;
    }

    uint32_t ulClkHz = ROM_SysCtlClockGet();
    // Has to precede the mode switch, since HB8ConfigGet computes with the rate obtained here. The
    // period is truncated to whole nanoseconds: 80 MHz gives 12.
    CalcEPIDivider(psInfo, 1000000000u / ulClkHz);
    EPIModeSet(EPI0_BASE, psInfo->ucEPIMode);
    switch (psInfo->ucEPIMode) {
    case EPI_MODE_GENERAL:
        EPIConfigGPModeSet(EPI0_BASE, psInfo->ulConfigFlags, psInfo->ucFrameCount, psInfo->ucMaxWait);
        break;
    case EPI_MODE_SDRAM: {
        uint32_t ulRefresh;
        uint32_t ulConfig = SDRAMConfigGet(psInfo, ulClkHz, &ulRefresh);
        EPIConfigSDRAMSet(EPI0_BASE, ulConfig, ulRefresh);
        break;
    }
    case EPI_MODE_HB8: EPIConfigHB8Set(EPI0_BASE, HB8ConfigGet(psInfo), psInfo->ucMaxWait); break;
    default: break;
    }
    EPIAddressMapSet(EPI0_BASE, psInfo->ucAddrMap);
}

void CalcEPIDivider(tDaughterIDInfo *psInfo, uint32_t ulClknS)
{
    uint32_t ulDivider0 = EPIDividerFromRate(&psInfo->usRate0nS, ulClknS);
    uint32_t ulDivider1 = EPIDividerFromRate(&psInfo->usRate1nS, ulClknS);
    // Divider 0 goes in the low half-word, divider 1 in the high one.
    EPIDividerSet(EPI0_BASE, ulDivider0 | (ulDivider1 << 16));
}

uint16_t EPIDividerFromRate(uint16_t *pusDesiredRate, uint32_t ulClknS)
{
    // The undivided clock is already slow enough: at 50 MHz the period is 20 ns, so a wanted 20 ns
    // gives divider 0.
    if (ulClknS >= *pusDesiredRate) {
        *pusDesiredRate = static_cast<uint16_t>(ulClknS);
        return 0;
    }
    // The bus clock is the system clock divided by an even ratio: r rounded down to even.
    uint32_t ulRatio = (*pusDesiredRate + ulClknS - 1) / ulClknS;
    uint32_t ulDivider = (ulRatio & ~1u) - 1;
    *pusDesiredRate = static_cast<uint16_t>(ulClknS * 2 * ((ulDivider >> 1) + 1));
    return static_cast<uint16_t>(ulDivider);
}

// Adds the clock range to the flags and computes the refresh count in system clocks per row.
// Dividing by the rows first keeps the product within 32 bits: at 50 MHz, 50000000 / 4096 = 12207,
// times 64 is 781248, and over 1000 gives 781. usNumRows must not be 0.
uint32_t SDRAMConfigGet(tDaughterIDInfo *psInfo, uint32_t ulClkHz, uint32_t *pulRefresh)
{
    uint32_t ulConfig = psInfo->ulConfigFlags;
    if (ulClkHz >= 50000000) {
        // The range occupies the top two bits and is added, so ulConfigFlags must leave them
        // clear.
        ulConfig += 0xC0000000;
    } else if (ulClkHz >= 30000000) {
        ulConfig += 0x80000000;
    } else if (ulClkHz >= 15000000) {
        ulConfig += 0x40000000;
    }
    *pulRefresh = (ulClkHz / psInfo->usNumRows) * psInfo->ucRefreshInterval / 1000;
    return ulConfig;
}

// Wait states for an access time t at bus period R: none while 4R covers it, else
// ceil((t - 4R) / 2R), at most 3.
static uint32_t WaitStates(uint32_t ulAccessTime, uint32_t ulRate)
{
    // Also keeps the unsigned subtraction below from wrapping.
    if (4 * ulRate >= ulAccessTime) {
        return 0;
    }
    // For t = 90 and R = 20, the 10 ns left over give (10 + 39) / 40 = 1 wait state.
    uint32_t ulWait = (ulAccessTime - 4 * ulRate + 2 * ulRate - 1) / (2 * ulRate);
    // The limit keeps the value within its two-bit field.
    return ulWait >= 3 ? 3 : ulWait;
}

uint32_t HB8ConfigGet(tDaughterIDInfo *psInfo)
{
    uint32_t ulConfig = psInfo->ulConfigFlags;
    // Writes go in bits 6 and 7, reads in bits 4 and 5. Both are added, so the block's flags must
    // have these bits clear.
    ulConfig += WaitStates(psInfo->ucWriteAccTime, psInfo->usRate0nS) << 6;
    ulConfig += WaitStates(psInfo->ucReadAccTime, psInfo->usRate0nS) << 4;
    return ulConfig;
}

// Touch-screen driver.
//
// The panel's plates are powered and sensed one at a time. Timer 1 triggers a conversion every
// millisecond and the sequence-3 interrupt steps through four phases, so that each conversion
// finds the panel already set up for it:
//
//   phase 3: discard (X plate powered, Y plate held low);  sense on Y+, release Y-
//   phase 1: X reading (on Y+);                           power the Y plate, hold the X plate low
//   phase 4: discard;                                     sense on X+, release X-
//   phase 2: Y reading (on X+);                           power the X plate again, debounce
//
// The discarded conversion before each reading is taken while the plate to be measured is
// already powered and the other is held low at both ends, which drains what the sensing plate
// held from the previous phase.
//
// Where the plates' minus contacts go depends on the daughter board: on the SRAM/flash and FPGA
// boards PE2 and PE3 carry external-bus signals, so logic on the board switches the contacts,
// through a pair of registers: one releases the lines whose bits are 1, the other drives them
// low. Both are written with plain stores, never read-modify-write, so the FPGA's other output
// lines (the panel backlight among them) are left as they are.

#include "drivers/touch.h"

#include "drivers/fpga_registers.h"
#include "drivers/set_pinout.h"
#include "graphics/widget.h"
#include "periph/gpio.h"
#include "periph/registers.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"

// The SRAM/flash board's line registers: a byte store releases, or drives low, the lines whose
// bits are 1.
#define SRAM_LINE_RELEASE  0x6C000000u
#define SRAM_LINE_DRIVE_LO 0x6C000001u

// The minus contacts' bits, on either board's lines.
#define TOUCH_X_MINUS 0x01u
#define TOUCH_Y_MINUS 0x02u

// Pins of port E: X+ (analog input 1), Y+ (analog input 0), and the minus contacts when no
// daughter board takes PE2 and PE3.
#define TOUCH_X_PLUS_PIN  GPIO_PIN_6
#define TOUCH_Y_PLUS_PIN  GPIO_PIN_7
#define TOUCH_PLUS_PINS   (GPIO_PIN_6 | GPIO_PIN_7)
#define TOUCH_X_MINUS_PIN GPIO_PIN_2
#define TOUCH_Y_MINUS_PIN GPIO_PIN_3
#define TOUCH_MINUS_PINS  (GPIO_PIN_2 | GPIO_PIN_3)

// Analog inputs.
#define TOUCH_Y_PLUS_INPUT 0u
#define TOUCH_X_PLUS_INPUT 1u

// Converter and timer settings.
#define ADC_SEQUENCE          3u
#define ADC_TRIGGER_TIMER     5u
#define ADC_CTL_IE            0x40u
#define ADC_CTL_END           0x20u
#define ADC_SEQUENCE3_INT     0x08u
#define ADC_O_SSMUX3          (ADC_O_SSMUX0 + ADC_SEQUENCE * ADC_SEQUENCE_STRIDE)
#define ADC_O_SSFIFO3         (ADC_O_SSMUX0 + ADC_SEQUENCE * ADC_SEQUENCE_STRIDE + 0x08u)
#define INT_ADC0SS3           33u
#define TIMER_CFG_16_PERIODIC 0x04002222u // two 16-bit halves, both periodic
#define TIMER_HALVES          0xFFu

uint32_t g_ulTSState;
volatile int16_t g_sTouchX;
volatile int16_t g_sTouchY;
int16_t g_sTouchMin = 150;
const int32_t *g_plParmSet;
uint8_t g_cState;
int8_t g_cIndex;
int16_t g_psSamples[8];
tTouchCallback g_pfnTSHandler;

// Seven values per set, P0 to P6, sets one after another: x = (P0 rx + P1 ry + P2) / P6 and
// y = (P3 rx + P4 ry + P5) / P6.
extern const int32_t g_lTouchParameters[7][3] = {
    // Set 0: no daughter board, and kinds without a set of their own.
    -83328,
    1664,
    78919456,
    -336,
    80328,
    -22248408,
    198065,
    // Set 1: the SRAM/flash board.
    -104576,
    -384,
    99041888,
    24,
    93216,
    -6681312,
    288475,
    // Set 2: the FPGA board.
    -101760,
    768,
    93637536,
    -1032,
    87336,
    -4065792,
    262977,
};

// The start of set n of the table.
static const int32_t *TouchScreenParmSet(uint32_t ulSet) { return &g_lTouchParameters[0][0] + 7 * ulSet; }

// A pin of port E from analog input back to a digital output, and the other way.
static void TouchScreenPinDigital(uint8_t ucPin)
{
    HWREG(GPIO_PORTE_BASE + GPIO_O_AMSEL) &= ~(uint32_t)ucPin;
    HWREG(GPIO_PORTE_BASE + GPIO_O_DIR) |= ucPin;
}

static void TouchScreenPinAnalog(uint8_t ucPin)
{
    HWREG(GPIO_PORTE_BASE + GPIO_O_AMSEL) |= ucPin;
    HWREG(GPIO_PORTE_BASE + GPIO_O_DIR) &= ~(uint32_t)ucPin;
}

// Both minus contacts driven low. Without a daughter board PE2 and PE3 are made outputs first
// when bOutputs; the X set-up has done that already.
static void TouchScreenMinusDriveLow(tBoolean bOutputs)
{
    switch (g_eDaughterType) {
    case DAUGHTER_SRAM_FLASH: HWREGB(SRAM_LINE_DRIVE_LO) = TOUCH_X_MINUS | TOUCH_Y_MINUS; break;
    case DAUGHTER_FPGA: HWREGH(FPGA_LINE_CLR) = TOUCH_X_MINUS | TOUCH_Y_MINUS; break;
    default:
        if (bOutputs) {
            ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_MINUS_PINS);
        }
        HWREG(GPIO_PORTE_BASE + (TOUCH_MINUS_PINS << 2)) = 0;
        break;
    }
}

// One minus contact released: ucLine is its bit on the daughter board's lines, ucPin its pin
// without a daughter board (made an input).
static void TouchScreenMinusRelease(uint8_t ucLine, uint8_t ucPin)
{
    switch (g_eDaughterType) {
    case DAUGHTER_SRAM_FLASH: HWREGB(SRAM_LINE_RELEASE) = ucLine; break;
    case DAUGHTER_FPGA: HWREGH(FPGA_LINE_SET) = ucLine; break;
    default: HWREG(GPIO_PORTE_BASE + GPIO_O_DIR) &= ~(uint32_t)ucPin; break;
    }
}

// Powers the X plate (X+ high, X- low), holds the Y plate low at both ends and selects Y+ for
// the next conversion.
static void TouchScreenXSetup(void)
{
    TouchScreenPinDigital(TOUCH_X_PLUS_PIN);
    ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_PLUS_PINS);
    if (g_eDaughterType != DAUGHTER_SRAM_FLASH && g_eDaughterType != DAUGHTER_FPGA) {
        ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_MINUS_PINS);
    }
    HWREG(GPIO_PORTE_BASE + (TOUCH_PLUS_PINS << 2)) = TOUCH_X_PLUS_PIN;
    TouchScreenMinusDriveLow(false);
    HWREG(ADC0_BASE + ADC_O_SSMUX3) = TOUCH_Y_PLUS_INPUT;
}

void TouchScreenInit(void)
{
    g_ulTSState = 0;

    switch (g_eDaughterType) {
    case DAUGHTER_SRAM_FLASH:
        g_sTouchMin = 40;
        g_plParmSet = TouchScreenParmSet(1);
        break;
    case DAUGHTER_FPGA:
        g_sTouchMin = 70;
        g_plParmSet = TouchScreenParmSet(2);
        break;
    default: g_plParmSet = TouchScreenParmSet(0); break;
    }

    g_pfnTSHandler = 0;

    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_ADC0);
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOE);
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER1);

    // One conversion per trigger, of Y+ to begin with, four samples averaged.
    ROM_ADCHardwareOversampleConfigure(ADC0_BASE, 4);
    ROM_ADCSequenceConfigure(ADC0_BASE, ADC_SEQUENCE, ADC_TRIGGER_TIMER, 0);
    ROM_ADCSequenceStepConfigure(ADC0_BASE, ADC_SEQUENCE, 0, ADC_CTL_IE | ADC_CTL_END | TOUCH_Y_PLUS_INPUT);
    ROM_ADCSequenceEnable(ADC0_BASE, ADC_SEQUENCE);
    ROM_ADCIntEnable(ADC0_BASE, ADC_SEQUENCE);
    ROM_IntEnable(INT_ADC0SS3);

    ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_PLUS_PINS);
    if (g_eDaughterType != DAUGHTER_SRAM_FLASH && g_eDaughterType != DAUGHTER_FPGA) {
        ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_MINUS_PINS);
    }
    ROM_GPIOPinWrite(GPIO_PORTE_BASE, TOUCH_PLUS_PINS, 0);
    TouchScreenMinusDriveLow(false);

    // A timer that already runs belongs to someone else: whatever it triggers at is left alone.
    if (HWREG(TIMER1_BASE + TIMER_O_CTL) & TIMER_CTL_TAEN) {
        return;
    }

    // Both halves time out, and trigger the converter, once a millisecond.
    ROM_TimerConfigure(TIMER1_BASE, TIMER_CFG_16_PERIODIC);
    ROM_TimerLoadSet(TIMER1_BASE, TIMER_HALVES, ROM_SysCtlClockGet() / 1000 - 1);
    ROM_TimerControlTrigger(TIMER1_BASE, TIMER_HALVES, true);
    ROM_TimerEnable(TIMER1_BASE, TIMER_HALVES);
}

void TouchScreenCallbackSet(tTouchCallback pfnCallback) { g_pfnTSHandler = pfnCallback; }

// Takes the conversion out of the FIFO, making room for the next one.
static uint32_t TouchScreenSampleGet(void)
{
    uint32_t ulSample = HWREG(ADC0_BASE + ADC_O_SSFIFO3);
    return ulSample;
}

void TouchScreenIntHandler(void)
{
    HWREG(ADC0_BASE + ADC_O_ISC) = ADC_SEQUENCE3_INT;

    // Each phase reads the conversion the previous one set up, then sets up the next.
    switch (g_ulTSState) {
    case 0:
        // Nothing has been set up yet: the conversion that came is of no use.
        TouchScreenXSetup();
        g_ulTSState = 3;
        break;

    case 3:
        (void)TouchScreenSampleGet();
        TouchScreenPinAnalog(TOUCH_Y_PLUS_PIN);
        TouchScreenMinusRelease(TOUCH_Y_MINUS, TOUCH_Y_MINUS_PIN);
        g_ulTSState = 1;
        break;

    case 1:
        g_sTouchX = (int16_t)TouchScreenSampleGet();
        TouchScreenPinDigital(TOUCH_Y_PLUS_PIN);
        ROM_GPIOPinTypeGPIOOutput(GPIO_PORTE_BASE, TOUCH_PLUS_PINS);
        TouchScreenMinusDriveLow(true);
        HWREG(GPIO_PORTE_BASE + (TOUCH_PLUS_PINS << 2)) = TOUCH_Y_PLUS_PIN;
        HWREG(ADC0_BASE + ADC_O_SSMUX3) = TOUCH_X_PLUS_INPUT;
        g_ulTSState = 4;
        break;

    case 4:
        (void)TouchScreenSampleGet();
        TouchScreenPinAnalog(TOUCH_X_PLUS_PIN);
        TouchScreenMinusRelease(TOUCH_X_MINUS, TOUCH_X_MINUS_PIN);
        g_ulTSState = 2;
        break;

    case 2:
        g_sTouchY = (int16_t)TouchScreenSampleGet();
        TouchScreenXSetup();
        TouchScreenDebouncer();
        g_ulTSState = 3;
        break;
    }
}

// Stores a position at g_psSamples[iAt], [iAt + 1].
static void TouchScreenSampleStore(int32_t iAt, int32_t lX, int32_t lY)
{
    g_psSamples[iAt] = (int16_t)lX;
    g_psSamples[iAt + 1] = (int16_t)lY;
}

void TouchScreenDebouncer(void)
{
    int32_t lRawX = g_sTouchX;
    int32_t lRawY = g_sTouchY;

    // For the converter's 10-bit readings every product and sum stays well inside 32 bits.
    const int32_t *plP = g_plParmSet;
    int32_t lX = (plP[0] * lRawX + plP[1] * lRawY + plP[2]) / plP[6];
    int32_t lY = (plP[3] * lRawX + plP[4] * lRawY + plP[5]) / plP[6];

    tTouchCallback pfnHandler = g_pfnTSHandler;

    if (lRawX < g_sTouchMin || lRawY < g_sTouchMin) {
        switch (g_cState) {
        case 0x01: g_cState = 0; break;
        case 0x02: g_cState = 0x01; break;
        case 0x83: g_cState = 0x82; break;
        case 0x82: g_cState = 0x81; break;
        case 0x81:
            g_cState = 0;
            // The pointer goes up where the oldest buffered position was. A press that ends
            // before its pointer down was reported (the index still negative) has no such
            // entry: it goes up where it was accepted, the position its pointer down would have
            // carried.
            if (pfnHandler) {
                int32_t iAt = g_cIndex < 0 ? 0 : g_cIndex;
                pfnHandler(WIDGET_MSG_PTR_UP, g_psSamples[iAt], g_psSamples[iAt + 1]);
            }
            break;
        default: break;
        }
        return;
    }

    switch (g_cState) {
    case 0x00: g_cState = 0x01; break;
    case 0x01: g_cState = 0x02; break;
    case 0x02:
        // The third pressed reading in a row accepts the touch; its position is reported with
        // the pointer down once the delay line has filled.
        g_cState = 0x83;
        g_cIndex = -8;
        TouchScreenSampleStore(0, lX, lY);
        break;
    case 0x81: g_cState = 0x82; break;
    case 0x82: g_cState = 0x83; break;
    case 0x83:
        if (g_cIndex == -2) {
            if (pfnHandler) {
                pfnHandler(WIDGET_MSG_PTR_DOWN, g_psSamples[0], g_psSamples[1]);
            }
            TouchScreenSampleStore(0, lX, lY);
            g_cIndex = 2;
        } else if (g_cIndex < 0) {
            TouchScreenSampleStore(g_cIndex + 10, lX, lY);
            g_cIndex = (int8_t)(g_cIndex + 2);
        } else {
            // Reports lag four readings: the last few positions before a lift are the least
            // steady, and are never reported.
            if (pfnHandler) {
                pfnHandler(WIDGET_MSG_PTR_MOVE, g_psSamples[g_cIndex], g_psSamples[g_cIndex + 1]);
            }
            TouchScreenSampleStore(g_cIndex, lX, lY);
            g_cIndex = (int8_t)((g_cIndex + 2) & 7);
        }
        break;
    default: break;
    }
}

// Touch-screen driver: drives the four-wire resistive panel, samples it with the ADC once a
// millisecond, debounces and calibrates the readings and reports pointer events.
//
// TouchScreenInit sets up pins, converter, timer and interrupt for the daughter board found at
// start-up (g_eDaughterType); TouchScreenCallbackSet installs the receiver of the events,
// called as pfnCallback(WIDGET_MSG_PTR_DOWN / _MOVE / _UP, x, y) in the ADC interrupt. x and y
// are screen coordinates, not clamped to the screen.
#pragma once

#include <stdint.h>

typedef int32_t (*tTouchCallback)(uint32_t ulMessage, int32_t lX, int32_t lY);

void TouchScreenInit(void);
void TouchScreenCallbackSet(tTouchCallback pfnCallback);

// The ADC0 sample-sequence-3 interrupt (vector 33).
extern "C" void TouchScreenIntHandler(void);

// The driver's own state, shared by the interrupt handler and the debouncer; declared here for
// their tests.
//
// TouchScreenDebouncer runs once per complete X/Y reading (g_sTouchX, g_sTouchY).
void TouchScreenDebouncer(void);

extern uint32_t g_ulTSState;       // sampling phase: 0 after initialisation, then 3, 1, 4, 2
extern volatile int16_t g_sTouchX; // last raw readings, converter units
extern volatile int16_t g_sTouchY;
extern int16_t g_sTouchMin;                    // press threshold, converter units
extern const int32_t *g_plParmSet;             // the calibration set in use: P0 to P6
extern const int32_t g_lTouchParameters[7][3]; // three sets of seven, one after another
extern uint8_t g_cState;                       // debounce state: 0, 1, 2, 0x81, 0x82, 0x83
extern int8_t g_cIndex;                        // delay-line index: -8 to -2 while filling, then 0 to 6
extern int16_t g_psSamples[8];                 // the delay line: four (x, y) positions
extern tTouchCallback g_pfnTSHandler;          // null: events are not delivered

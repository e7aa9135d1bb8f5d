// The board image's frame: stack, vector table, reset entry and the fault handlers.

#include <stdint.h>

#include "drivers/touch.h"
#include "platform/core.h"
#include "platform/vector.h"

extern "C" int main(void);

extern "C" void ResetISR(void);
extern "C" void NmiSR(void);
extern "C" void FaultISR(void);
extern "C" void IntDefaultHandler(void);
extern "C" void SysTickIntHandler(void);
extern "C" void CameraFPGAIntHandler(void);

// The only stack. The processor loads its end from entry 0 of the vector table; interrupts
// run on it too. Not zeroed at start-up (the start-up runtime itself runs on it).
__attribute__((section(".stack"))) static uint32_t pulStack[512];

// Entries 7 to 10 and 13 are reserved and hold 0.
#define VECTOR(handler)         \
    {                           \
        .pfnHandler = (handler) \
    }
#define RESERVED              \
    {                         \
        .pfnHandler = nullptr \
    }

extern "C" __attribute__((section(".isr_vector"), used)) const tVectorEntry __vector_table[NUM_VECTORS] = {
    {.pvStackTop = &pulStack[sizeof(pulStack) / sizeof(pulStack[0])]}, // 0: initial stack pointer
    VECTOR(ResetISR),                                                  // 1: reset
    VECTOR(NmiSR),                                                     // 2: non-maskable interrupt
    VECTOR(FaultISR),                                                  // 3: hard fault
    VECTOR(IntDefaultHandler),                                         // 4: memory management fault
    VECTOR(IntDefaultHandler),                                         // 5: bus fault
    VECTOR(IntDefaultHandler),                                         // 6: usage fault
    RESERVED,
    RESERVED,
    RESERVED,
    RESERVED,                  // 7-10
    VECTOR(IntDefaultHandler), // 11: supervisor call
    VECTOR(IntDefaultHandler), // 12: debug monitor
    RESERVED,                  // 13
    VECTOR(IntDefaultHandler), // 14: pendable service
    VECTOR(SysTickIntHandler), // 15: SysTick
    // 16 to 32: interrupts 0 to 16.
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(TouchScreenIntHandler), // 33: interrupt 17, ADC0 sample sequence 3
    // 34 to 69: interrupts 18 to 53.
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(IntDefaultHandler),
    VECTOR(CameraFPGAIntHandler), // 70: interrupt 54, GPIO port J (the FPGA's interrupt line)
};

void ResetISR(void)
{
    CoreRuntimeInit();
    main();
    CoreHalt("main returned");
}

void NmiSR(void) { CoreHalt("NmiSR"); }

void FaultISR(void) { CoreHalt("FaultISR"); }

void IntDefaultHandler(void) { CoreHalt("IntDefaultHandler"); }

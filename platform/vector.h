// One entry of the processor's vector table: the initial stack pointer (entry 0) or a handler.
#pragma once

union tVectorEntry {
    void (*pfnHandler)(void);
    void *pvStackTop;
};

// Number of entries of this system's table: 16 core entries and interrupts 0 to 54.
static constexpr unsigned NUM_VECTORS = 71;

extern "C" const tVectorEntry __vector_table[NUM_VECTORS];

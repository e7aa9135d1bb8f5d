// Start-up runtime of the board image: initialised data from its image in flash, the rest zeroed.
// The symbols come from camera.ld.

#include <stddef.h>
#include <stdint.h>

#include "platform/core.h"

extern "C" {
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
}

void CoreRuntimeInit(void)
{
    const uint32_t *pulSrc = &__data_load__;
    for (uint32_t *pulDst = &__data_start__; pulDst < &__data_end__;) {
        *pulDst++ = *pulSrc++;
    }
    for (uint32_t *pulDst = &__bss_start__; pulDst < &__bss_end__;) {
        *pulDst++ = 0;
    }
}

/*
 * Puts the processor to sleep by forwarding to the platform's core layer.
 */
#include "periph/cpu.h"

#include "platform/core.h"

void CPUwfi(void) { CoreWaitForInterrupt(); }

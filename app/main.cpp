// Start-up and the main loop.

#include <stdint.h>

#include "periph/rom.h"
#include "platform/hwreg.h"

// Command bits handed from a button handler to the main loop; touched only through the bit's
// bit-band alias, so each set, test and clear is a single atomic access.
volatile uint32_t g_ulCommandFlags;
#define COMMAND_SAVE 0

extern "C" int main(void)
{
    // 16 MHz crystal, main oscillator, PLL, system divider 4: 50 MHz.
    ROM_SysCtlClockSet(0x01C00540);

    for (;;) {
        if (HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE)) {
            HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE) = 0;
        }
    }
}

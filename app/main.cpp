// Start-up and the main loop.

#include <stdint.h>

#include "graphics/widget.h"
#include "periph/rom.h"
#include "platform/hwreg.h"

// Command bits handed from a button handler to the main loop. Every access to a bit, its
// setting, its test and its clearing, goes through the bit's bit-band alias, so each is a
// single atomic access and never a read-modify-write of the word that an interrupt could
// split. COMMAND_SAVE is the bit's number, as the alias needs it (mask 0x1).
volatile uint32_t g_ulCommandFlags;
#define COMMAND_SAVE 0

extern "C" int main(void)
{
    // 16 MHz crystal, main oscillator, PLL, system divider 4: 50 MHz.
    ROM_SysCtlClockSet(0x01C00540);

    // The loop never sleeps: it polls the queue continuously.
    for (;;) {
        // Every button and slider handler runs inside this delivery.
        WidgetMessageQueueProcess();

        // Saving takes too long for a handler, so the Save handler only sets the bit. It is
        // cleared once the save has finished, so that a second press handled while the save
        // runs (its handler runs in the deliveries the save makes) sets a bit that is already
        // set and saves nothing more.
        if (HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE)) {
            HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE) = 0;
        }
    }
}

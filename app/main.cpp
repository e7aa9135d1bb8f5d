// Start-up, the main loop and the 10 Hz tick.

#include <stdint.h>

#include "app/app_state.h"
#include "app/save_image.h"
#include "app/screens.h"
#include "drivers/kitronix320x240x16_fpga.h"
#include "drivers/set_pinout.h"
#include "drivers/touch.h"
#include "drivers/vidwidget.h"
#include "graphics/widget.h"
#include "periph/rom.h"
#include "platform/core.h"
#include "platform/hwreg.h"
#include "storage/diskio.h"
#include "storage/ff.h"

volatile uint32_t g_ulCommandFlags;
volatile uint32_t g_ulErrMessageTimer;

// The FAT module's work area for drive 0, registered at start-up for the life of the program.
FATFS g_sFatFs;

extern "C" void SysTickIntHandler(void);

extern "C" int main(void)
{
    // 16 MHz crystal, main oscillator, PLL, system divider 4: 50 MHz.
    ROM_SysCtlClockSet(0x01C00540);

    // Pins, external bus and the daughter board's kind. Only the FPGA board can run the
    // viewer: any other stops here, silently, before anything is shown or enabled.
    PinoutSet();
    if (g_eDaughterType != DAUGHTER_FPGA) {
        CoreHalt("the daughter board is not the FPGA board");
    }

    // The 10 Hz tick.
    uint32_t ulClock = ROM_SysCtlClockGet();
    ROM_SysTickPeriodSet(ulClock / 10);
    ROM_SysTickEnable();
    ROM_SysTickIntEnable();
    ROM_IntMasterEnable();

    // The camera and its capture buffer just past the 320 x 240 x 2-byte graphics frame buffer.
    VideoWidgetCameraInit(&g_sBackground, 153600);

    // The panel, with the graphics frame buffer at the start of video memory.
    Kitronix320x240x16_FPGAInit(0);
    Kitronix320x240x16_FPGABacklight(true);

    // Touch sampling at 1 kHz in the ADC interrupt; every debounced event becomes a pointer
    // message in the widget queue.
    TouchScreenInit();
    TouchScreenCallbackSet(WidgetPointerMessage);

    // The tree: nothing is painted before the main loop's first delivery.
    WidgetAdd(&g_sRoot, &g_sBackground.sBase);
    WidgetMessageQueueAdd(&g_sRoot, WIDGET_MSG_PAINT, 0, 0, false, false);

    // Video on, under the graphics.
    VideoWidgetBlankSet(&g_sBackground.sBase, false);

    // The SD card's file system: f_mount only registers the work area; opening the root
    // directory makes the module mount the card. The mount is not retried here: every later
    // file operation mounts again when it has to.
    DIR sDirObject;
    FRESULT eResult = f_mount(0, &g_sFatFs);
    if (eResult == FR_OK) {
        eResult = f_opendir(&sDirObject, "/");
    }
    if (eResult != FR_OK) {
        // Queued behind the tree's first paint, shown by the main loop's first delivery.
        SetErrorMessage("No SDCard found", 30, false);
    }

    // The loop never sleeps: it polls the queue continuously.
    for (;;) {
        // Every button and slider handler runs inside this delivery.
        WidgetMessageQueueProcess();

        // Saving takes too long for a handler, so the Save handler only sets the bit. It is
        // cleared once the save has finished, so that a second press handled while the save
        // runs (its handler runs in the deliveries the save makes) sets a bit that is already
        // set and saves nothing more. A Freeze/Unfreeze press handled there is held until now.
        if (HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE_BIT)) {
            SaveImage();
            HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE_BIT) = 0;
            if (HWREGBITW(&g_ulCommandFlags, COMMAND_FREEZE_BIT)) {
                HWREGBITW(&g_ulCommandFlags, COMMAND_FREEZE_BIT) = 0;
                OnFreezeBtnPress(&g_sFreezeButton.sBase);
            }
        }
    }
}

// Every 100 ms: counts the message box's timeout down. Expiry gives the box its idle look, the
// key colour fill and no text, and queues its paint; should the queue be busy or full, the
// paint is lost and the old message stays on the screen until the box is next painted.
void SysTickIntHandler(void)
{
    // The SD card driver's time-outs count in these ticks too.
    disk_timerproc();

    uint32_t ulTicks = g_ulErrMessageTimer;
    if (ulTicks == 0) {
        return;
    }
    ulTicks--;
    g_ulErrMessageTimer = ulTicks;
    if (ulTicks != 0) {
        return;
    }
    g_sErrorMessage.ulFillColor = 0x00FF00FF;
    g_sErrorMessage.pcText = "";
    WidgetMessageQueueAdd(&g_sErrorMessage.sBase, WIDGET_MSG_PAINT, 0, 0, false, false);
}

// Saving a frame as a BMP file.

#include "app/save_image.h"

#include "app/screens.h"
#include "drivers/vidwidget.h"
#include "utils/ustdlib.h"

// The capture size of the video widget: 640 x 480, three bytes a pixel.
#define IMAGE_WIDTH       640
#define IMAGE_HEIGHT      480
#define IMAGE_LINE_BYTES  (IMAGE_WIDTH * 3)
#define IMAGE_DATA_OFFSET (sizeof(tBitmapFileHeader) + sizeof(tBitmapInfoHeader))
#define IMAGE_DATA_BYTES  (IMAGE_LINE_BYTES * IMAGE_HEIGHT)

// Every report stays 2 s.
#define REPORT_TICKS 20

FIL g_sFileObject;
// The video widget's read-back takes a pointer to 16-bit words, though it stores bytes in the
// 24-bit form.
alignas(uint16_t) uint8_t g_pucImgLineBuffer[IMAGE_LINE_BYTES];

static void Report(const char *pcMsg) { SetErrorMessage(pcMsg, REPORT_TICKS, true); }

// A write counts only when it stored everything: a full card ends a write early without an
// error, and a file cut short there is no saved picture.
static tBoolean FileWrite(const void *pvData, uint16_t usCount)
{
    WORD usWritten = 0;
    return f_write(&g_sFileObject, pvData, usCount, &usWritten) == FR_OK && usWritten == usCount;
}

// The lowest free number is taken, so the gaps that deleted files leave are filled first.
//
// A name is free only when no entry has it. Opening a directory as a file answers "no file"
// too, and creating the file would then fail on the name taken; so a "no file" is believed only
// when no directory of that name opens either.
tBoolean FindNextFilename(char *pcFilename, uint32_t ulLen, const char *pcExt)
{
    for (uint32_t ulNumber = 0; ulNumber < 1000; ulNumber++) {
        usnprintf(pcFilename, ulLen, "0:/image%03d.%s", ulNumber, pcExt);
        FRESULT eResult = f_open(&g_sFileObject, pcFilename, FA_OPEN_EXISTING);
        if (eResult == FR_NO_FILE) {
            DIR sDir;
            eResult = f_opendir(&sDir, pcFilename);
            if (eResult == FR_NO_PATH) {
                return true;
            }
            if (eResult != FR_OK) {
                return false;
            }
            continue; // a directory has the name
        }
        if (eResult != FR_OK) {
            return false;
        }
        f_close(&g_sFileObject);
    }
    return false;
}

// Each report delivers the pending widget messages, so touches made during the save are
// handled there: before "Writing image..." and with the final report.
tBoolean SaveImage(void)
{
    char pcFilename[20];

    if (!FindNextFilename(pcFilename, sizeof(pcFilename), "bmp")) {
        Report("Can't create new file!");
        return false;
    }

    if (f_open(&g_sFileObject, pcFilename, FA_WRITE | FA_CREATE_NEW) != FR_OK) {
        Report("Error creating file!");
        return false;
    }

    const tBitmapFileHeader sFileHeader = {
        0x4D42, (uint32_t)(IMAGE_DATA_OFFSET + IMAGE_DATA_BYTES), 0, 0, (uint32_t)IMAGE_DATA_OFFSET,
    };
    if (!FileWrite(&sFileHeader, sizeof(sFileHeader))) {
        Report("Error writing file!");
        f_close(&g_sFileObject);
        return false;
    }

    const tBitmapInfoHeader sInfoHeader = {
        sizeof(tBitmapInfoHeader), IMAGE_WIDTH, IMAGE_HEIGHT, 1, 24, 0, IMAGE_DATA_BYTES, 20000, 20000, 0, 0,
    };
    if (!FileWrite(&sInfoHeader, sizeof(sInfoHeader))) {
        Report("Error writing header!");
        f_close(&g_sFileObject);
        return false;
    }

    SetErrorMessage("Writing image...", 0, true);

    // Bottom line first: a BMP with a positive height is stored bottom-up.
    for (int32_t lY = IMAGE_HEIGHT - 1; lY >= 0; lY--) {
        VideoWidgetImageDataGet(&g_sBackground.sBase, 0, (uint16_t)lY, IMAGE_WIDTH, (uint16_t *)g_pucImgLineBuffer,
                                true);
        if (!FileWrite(g_pucImgLineBuffer, IMAGE_LINE_BYTES)) {
            f_close(&g_sFileObject);
            Report("Error writing data!\n");
            return false;
        }
    }

    if (f_close(&g_sFileObject) != FR_OK) {
        Report("Error closing file!");
    } else {
        Report("Bitmap saved");
    }
    return true;
}

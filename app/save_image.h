// Saving the frozen frame to the SD card as a 24-bit BMP file, image000.bmp to image999.bmp in
// the root directory, and reporting every outcome in the message box.
#pragma once

#include <stdint.h>

#include "platform/types.h"
#include "storage/ff.h"

// The file's two headers, little-endian and without gaps, each written in one piece.
typedef struct __attribute__((packed)) {
    uint16_t usType; // "BM"
    uint32_t ulSize; // the whole file
    uint16_t usReserved1;
    uint16_t usReserved2;
    uint32_t ulOffBits; // where the pixel data starts
} tBitmapFileHeader;

typedef struct {
    uint32_t ulSize; // of this header
    int32_t lWidth;
    int32_t lHeight; // positive: lines stored bottom-up
    uint16_t usPlanes;
    uint16_t usBitCount;
    uint32_t ulCompression;
    uint32_t ulSizeImage;
    int32_t lXPelsPerMeter;
    int32_t lYPelsPerMeter;
    uint32_t ulClrUsed;
    uint32_t ulClrImportant;
} tBitmapInfoHeader;

static_assert(sizeof(tBitmapFileHeader) == 14, "the file header is 14 bytes on the card");
static_assert(sizeof(tBitmapInfoHeader) == 40, "the information header is 40 bytes on the card");

// The one file object of the system: it probes names and writes the file.
extern FIL g_sFileObject;
// One line of the frame, 640 pixels of blue, green, red.
extern uint8_t g_pucImgLineBuffer[1920];

// Writes the first free name "0:/image<nnn>.<pcExt>", one that no file or directory has, into
// pcFilename (at most ulLen characters with the terminator); false when all thousand are taken
// or the card cannot be read.
tBoolean FindNextFilename(char *pcFilename, uint32_t ulLen, const char *pcExt);

// Writes the frame to the next free file and reports the outcome; true when all data was
// written (also when only the final close failed).
tBoolean SaveImage(void);

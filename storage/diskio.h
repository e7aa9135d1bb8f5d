// The block-device seam under the FAT module: five disk operations on 512-byte sectors, the
// time stamp of written files and the driver's count-down tick.
//
// The SD card driver (storage/sd_card.cpp) implements them for drive 0; unit tests of the FAT
// module put a RAM disk behind the same declarations.
#pragma once

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint8_t BOOL;

static constexpr BOOL FALSE = 0;
static constexpr BOOL TRUE = 1;

// Disk status bits.
typedef BYTE DSTATUS;
#define STA_NOINIT  0x01 // not initialised
#define STA_NODISK  0x02 // no medium
#define STA_PROTECT 0x04 // write protected

// Results of the disk operations.
typedef enum {
    RES_OK = 0,     // done
    RES_ERROR = 1,  // the card rejected a command or a block
    RES_WRPRT = 2,  // write protected
    RES_NOTRDY = 3, // not initialised
    RES_PARERR = 4  // wrong drive, zero count or unknown control code
} DRESULT;

// disk_ioctl control codes.
#define GET_SECTOR_COUNT 1  // DWORD: number of sectors
#define GET_SECTOR_SIZE  2  // WORD: 512
#define CTRL_SYNC        3  // wait until the card has finished its writes
#define CTRL_POWER       4  // sub-code in byte 0: 0 off, 1 on, 2 state into byte 1
#define MMC_GET_CSD      10 // 16 bytes
#define MMC_GET_CID      11 // 16 bytes
#define MMC_GET_OCR      12 // 4 bytes

DSTATUS disk_initialize(BYTE drv);
DSTATUS disk_status(BYTE drv);
// count is 1 to 255 sectors of 512 bytes.
DRESULT disk_read(BYTE drv, BYTE *buff, DWORD sector, BYTE count);
DRESULT disk_write(BYTE drv, const BYTE *buff, DWORD sector, BYTE count);
DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void *buff);

// Creation and modification time of every file written, in the FAT packed form: bits 31..25
// year - 1980, 24..21 month, 20..16 day, 15..11 hour, 10..5 minute, 4..0 seconds / 2.
DWORD get_fattime(void);

// One step of the driver's count-down time-outs; the 10 Hz tick calls it (see sd_card.cpp).
void disk_timerproc(void);

// Board pin-out and daughter-board identification.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"

// The kind of daughter board, as its ID block names it.
enum tDaughterBoard : uint16_t {
    DAUGHTER_NONE = 0,
    DAUGHTER_SRAM_FLASH = 1,
    DAUGHTER_FPGA = 2,
    DAUGHTER_TARV = 3,
    DAUGHTER_UNKNOWN = 0xFFFF,
};

// The identification block in the daughter board's EEPROM, read byte for byte from offset 0:
// fields back to back, multi-byte ones little-endian (each falls on its natural alignment, so
// the structure has the block's layout as it stands).
typedef struct {
    uint8_t pucMarker[2]; // 'I', 'D'
    uint8_t ucLength;
    uint8_t ucVersion;
    uint16_t usBoardID; // the tDaughterBoard value
    uint8_t ucBoardRev;
    uint8_t ucEPIMode;  // 0 leaves the bus unconfigured; 0x10, 0x11, 0x12
    uint32_t ulEPIPins; // bit n: bus signal n is used
    uint16_t usRate0nS; // wanted bus clock periods, rewritten with those obtained
    uint16_t usRate1nS;
    uint16_t ucReadAccTime; // host-bus access times in ns (16-bit in spite of the prefix)
    uint16_t ucWriteAccTime;
    uint16_t usReadCycleTime;
    uint16_t usWriteCycleTime;
    uint8_t ucAddrMap;
    uint8_t ucMaxWait;
    uint16_t usNumColumns;
    uint16_t usNumRows;
    uint8_t ucRefreshInterval; // ms
    uint8_t ucFrameCount;
    uint32_t ulConfigFlags;
    uint8_t pucName[1];
} tDaughterIDInfo;

#define DAUGHTER_ID_BLOCK_SIZE 37

static_assert(offsetof(tDaughterIDInfo, ulEPIPins) == 8, "ID block layout");
static_assert(offsetof(tDaughterIDInfo, ucAddrMap) == 24, "ID block layout");
static_assert(offsetof(tDaughterIDInfo, ulConfigFlags) == 32, "ID block layout");
static_assert(offsetof(tDaughterIDInfo, pucName) == 36, "ID block layout");

// Where bus signal n comes out, and the pin-configuration word that hands it to the bus.
typedef struct {
    uint8_t ucPortIndex; // 0 = A ... 8 = J
    uint8_t ucPin;
    uint32_t ulPinConfig;
} tEPIPinInfo;

extern const tEPIPinInfo g_psEPIPinInfo[32];
// Ports A to J by port index.
extern const uint32_t g_pulGPIOBase[9];

extern tDaughterBoard g_eDaughterType;

// The FPGA's first register, written 0 once the FPGA has left reset.
#define FPGA_GLOBAL 0xA0000000u

void PinoutSet(void);
tDaughterBoard DaughterBoardTypeGet(tDaughterIDInfo *psInfo);
tBoolean EEPROMReadPolled(uint8_t *pucData, uint32_t ulOffset, uint32_t ulCount);
void PortControlSet(tDaughterIDInfo *psInfo);
void EPIPinConfigSet(tDaughterIDInfo *psInfo);
void CalcEPIDivider(tDaughterIDInfo *psInfo, uint32_t ulClknS);
uint16_t EPIDividerFromRate(uint16_t *pusDesiredRate, uint32_t ulClknS);
uint32_t SDRAMConfigGet(tDaughterIDInfo *psInfo, uint32_t ulClkHz, uint32_t *pulRefresh);
uint32_t HB8ConfigGet(tDaughterIDInfo *psInfo);

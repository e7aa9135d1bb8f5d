// Where each of our ROM operations sits: table k (3 to 14), word s. The same tables serve both
// builds: on the board rom/board/rom.ld places them in the ROM image with their addresses in the
// table words from 0x0100001C; on the PC rom::install() copies them into the host's tables.
#pragma once

#include <stdint.h>

typedef void (*tRomFunction)(void);

// The first and last table with a word at 0x0100001C + 4 * (k - 3).
static constexpr uint32_t ROM_FIRST_TABLE = 3;
static constexpr uint32_t ROM_LAST_TABLE = 14;
static constexpr uint32_t ROM_TABLE_COUNT = ROM_LAST_TABLE - ROM_FIRST_TABLE + 1;

// Table k is g_ppfnRomTables[k - 3], g_pucRomTableSlots[k - 3] words long (0 and a null table
// for the tables this system does not use). A null word is an operation we do not provide.
extern "C" const tRomFunction *const g_ppfnRomTables[ROM_TABLE_COUNT];
extern "C" const uint8_t g_pucRomTableSlots[ROM_TABLE_COUNT];

// The ROM peripheral library's operation tables.
//
// Table k's address is the word at 0x0100001C + 4 * (k - 3); word s of a table is the address
// of operation s. RomTableEntry(k, s) yields that address; periph/rom.h casts it to the
// operation's type. On the PC the tables are filled by rom/ with our own implementations.
#pragma once

#include <stdint.h>

#include "platform_binding.h"

/*
 * Copies the non-null ROM operations into the PC's tables, numbered from ROM_FIRST_TABLE; a null
 * slot is skipped, so looking it up aborts.
 */
#include "rom/host/install.h"

#include "platform/host/host_core.h"
#include "rom/rom_tables.h"

namespace rom {

void install()
{
    for (uint32_t i = 0; i < ROM_TABLE_COUNT; ++i) {
        for (uint32_t slot = 0; slot < g_pucRomTableSlots[i]; ++slot) {
            if (g_ppfnRomTables[i][slot] != nullptr) {
                platform::HostRomTableSet(ROM_FIRST_TABLE + i, slot, g_ppfnRomTables[i][slot]);
            }
        }
    }
}

} // namespace rom

// The ROM's operation tables, word by word, made from periph/rom.h's list of operations: each
// of our implementations lands in the slot the firmware calls it by, and the words between are
// operations this system does not provide. A slot is stated only in that list; here the compiler
// checks that the function of that name has the type the list gives (RomSlot's pointer takes no
// other), and that no two operations share a slot (RomSlot would be specialised twice).
//
// Every table is constant data, with no code run to fill it: on the board the ROM has no
// start-up code, and rom/board/rom.ld refuses an image that would need one.

#include "rom/rom_tables.h"

#include "periph/gpio.h"
#include "periph/rom.h"
#include "periph/sysctl.h"
#include "rom/rom_ops.h"

namespace {

// Our implementation at word ulSlot of table ulTable; none where the list names no operation.
template <uint32_t ulTable, uint32_t ulSlot> struct RomSlot {
    static constexpr tRomFunction pfnFunction = nullptr;
};

#define ROM_SLOT(k, s, name, type)                                                               \
    static_assert((k) >= ROM_FIRST_TABLE && (k) <= ROM_LAST_TABLE, #name ": no such ROM table"); \
    template <> struct RomSlot<k, s> {                                                           \
        static constexpr decltype(ROM_##name)::tFunction *pfnFunction = &name;                   \
    };
ROM_OPERATIONS(ROM_SLOT)
#undef ROM_SLOT

// The words table ulTable has: one past its last operation's slot.
constexpr uint8_t SlotsOf(uint32_t ulTable)
{
    uint32_t ulSlots = 0;
#define ROM_COUNT_SLOT(k, s, name, type)       \
    if ((k) == ulTable && (s) + 1 > ulSlots) { \
        ulSlots = (s) + 1;                     \
    }
    ROM_OPERATIONS(ROM_COUNT_SLOT)
#undef ROM_COUNT_SLOT
    return static_cast<uint8_t>(ulSlots);
}

// Slot numbers 0 to N - 1, to spell out a table word by word.
template <uint32_t... ulSlots> struct Slots {
};
template <uint32_t ulCount, uint32_t... ulSlots> struct CountSlots : CountSlots<ulCount - 1, ulCount - 1, ulSlots...> {
};
template <uint32_t... ulSlots> struct CountSlots<0, ulSlots...> {
    typedef Slots<ulSlots...> tSlots;
};

template <uint32_t ulTable, typename tSlots> struct RomTable;
template <uint32_t ulTable, uint32_t... ulSlots> struct RomTable<ulTable, Slots<ulSlots...>> {
    static const tRomFunction ppfnWords[sizeof...(ulSlots)];
};
template <uint32_t ulTable, uint32_t... ulSlots>
const tRomFunction RomTable<ulTable, Slots<ulSlots...>>::ppfnWords[sizeof...(ulSlots)] = {
    reinterpret_cast<tRomFunction>(RomSlot<ulTable, ulSlots>::pfnFunction)...};

// Table ulTable's words, or none for a table without operations.
template <uint32_t ulTable> constexpr const tRomFunction *TableOf()
{
    if constexpr (SlotsOf(ulTable) == 0) {
        return nullptr;
    } else {
        return RomTable<ulTable, typename CountSlots<SlotsOf(ulTable)>::tSlots>::ppfnWords;
    }
}

} // namespace

// On the board these are the table words themselves: rom/board/rom.ld puts them at 0x0100001C.
extern "C" __attribute__((section(".rom_table_words"), used))
const tRomFunction *const g_ppfnRomTables[ROM_TABLE_COUNT] = {
    TableOf<3>(), TableOf<4>(),  TableOf<5>(),  TableOf<6>(),  TableOf<7>(),  TableOf<8>(),
    TableOf<9>(), TableOf<10>(), TableOf<11>(), TableOf<12>(), TableOf<13>(), TableOf<14>(),
};

extern "C" const uint8_t g_pucRomTableSlots[ROM_TABLE_COUNT] = {
    SlotsOf(3), SlotsOf(4),  SlotsOf(5),  SlotsOf(6),  SlotsOf(7),  SlotsOf(8),
    SlotsOf(9), SlotsOf(10), SlotsOf(11), SlotsOf(12), SlotsOf(13), SlotsOf(14),
};
static_assert(ROM_TABLE_COUNT == 12, "a table word for each of tables 3 to 14");

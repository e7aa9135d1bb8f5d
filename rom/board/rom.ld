/* Our ROM peripheral library as the board's ROM at 0x01000000: the operation tables' addresses
   in the words from 0x0100001C (table 3) to 0x01000048 (table 14), the tables and the
   operations after them. The ROM runs on its caller's stack and keeps no state: it has no data
   and no zero-initialised memory. */
MEMORY
{
    ROM (rx) : ORIGIN = 0x01000000, LENGTH = 64K
}

ENTRY(g_ppfnRomTables)

SECTIONS
{
    .rom_header ORIGIN(ROM) :
    {
        LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
        __rom_table_words = .;
        KEEP(*(.rom_table_words))
        __rom_table_words_end = .;
    } > ROM
    ASSERT(__rom_table_words == 0x0100001C, "the table words must start at 0x0100001C")
    ASSERT(__rom_table_words_end == 0x0100004C, "twelve table words, tables 3 to 14")

    .text :
    {
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > ROM

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > ROM

    .data : { *(.data*) } > ROM
    ASSERT(SIZEOF(.data) == 0, "the ROM may keep no state: no initialised data")
    .bss : { *(.bss*) *(COMMON) } > ROM
    ASSERT(SIZEOF(.bss) == 0, "the ROM may keep no state: no zero-initialised data")
    .init_array : { KEEP(*(.preinit_array*)) KEEP(*(.init_array*)) } > ROM
    ASSERT(SIZEOF(.init_array) == 0, "the ROM's tables must be initialised at build time")
}

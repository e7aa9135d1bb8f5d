/* Memory map of the board: 256 KB flash at 0, 96 KB SRAM at 0x20000000. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

ENTRY(ResetISR)

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* All firmware state is initialised at build time: no constructors may run. */
    .init_array :
    {
        KEEP(*(.preinit_array*))
        KEEP(*(.init_array*))
    } > FLASH
    ASSERT(SIZEOF(.init_array) == 0, "firmware has dynamic initialisers; make the state constinit")

    /* Word aligned at both ends, in SRAM and in its flash image: the start-up runtime copies
       and clears whole words. */
    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    /* The stack is not initialised: the start-up runtime runs on it. */
    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        *(.stack*)
    } > SRAM

    /DISCARD/ :
    {
        *(.ARM.attributes.discard)
    }
}

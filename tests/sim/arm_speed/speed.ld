/* The speed images: code and constants in flash, their buffers in SRAM (zero at the start on
   both machines: not loaded), the result at 0x20000000, a 4 KB stack at the top of 64 KB. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
    .bss 0x20000400 (NOLOAD) : { *(.bss*) *(COMMON) } > SRAM
    .stack 0x2000F000 (NOLOAD) : { . += 4096; _stack_top = .; } > SRAM
}

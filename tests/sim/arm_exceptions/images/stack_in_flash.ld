/* A test program whose stack section lies in flash: refused before it runs. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
    .stack (NOLOAD) : { . = ALIGN(8); . += 1024; _stack_top = .; } > FLASH
}

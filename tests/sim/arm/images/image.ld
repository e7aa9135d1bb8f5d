/* The small test programs of the Arm processor: code at 0, a 1 KB stack in SRAM above the
   results they leave at 0x20000000. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
    .stack 0x20010000 (NOLOAD) : { . += 1024; _stack_top = .; } > SRAM
}

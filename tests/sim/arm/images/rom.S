@ A ROM with nothing in its tables: the table words, all 0.
    .syntax unified
    .thumb
    .text
    .global rom_start
rom_start:
    .space 0x1C
    .rept 12
    .word 0
    .endr

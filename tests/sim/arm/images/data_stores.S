@ A loop of stores to SRAM that holds no code: none of them should need the emulator library's
@ check for translated code.
    .include "common.inc"
    .equ COUNT, 4096

    .thumb_func
    .global reset
reset:
    ldr r4, =RESULTS
    movs r1, #0
    ldr r2, =COUNT
1:  adds r1, #1
    str r1, [r4]
    cmp r1, r2
    bne 1b
    HALT "done"

    END_PROGRAM

@ Code that rewrites itself in SRAM: a function put there returns 1; a halfword store turns it
@ into one that returns 2, and the next call must run the new instruction, not the translation
@ of the old one. Then the same again from unprivileged thread mode, whose stores the emulator
@ library looks up in translations of their own, made after the page first held code: they too
@ must see that it does.
    .include "common.inc"
    .equ CODE, 0x20000400

    .thumb_func
    .global reset
reset:
    ldr r4, =CODE
    ldr r1, =0x47702001         @ movs r0, #1; bx lr
    str r1, [r4]
    dsb
    isb
    adds r5, r4, #1
    blx r5
    ldr r6, =RESULTS
    str r0, [r6]
    ldr r1, =0x2002             @ movs r0, #2
    strh r1, [r4]
    dsb
    isb
    blx r5
    str r0, [r6, #4]
    movs r1, #1                 @ unprivileged from here
    msr control, r1
    isb
    blx r5                      @ translated again for this mode (still returns 2)
    str r0, [r6, #8]
    ldr r1, =0x2003             @ movs r0, #3
    strh r1, [r4]
    dsb
    isb
    blx r5
    str r0, [r6, #12]
    HALT "done"

    END_PROGRAM

@ CCR.UNALIGN_TRP set: trapping unaligned word and halfword accesses is not modelled, and the
@ run halts naming it rather than going on without the traps.
    .include "common.inc"
    .equ CCR, 0xE000ED14
    .thumb_func
    .global reset
reset:
    ldr r0, =CCR
    ldr r1, [r0]
    orr r1, r1, #(1 << 3)
    str r1, [r0]
    dsb
    isb
    HALT "went on"

    END_PROGRAM

@ AIRCR.SYSRESETREQ with its key: the run halts, naming it (a board reset is not modelled).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =AIRCR
    ldr r1, =0x05FA0004
    str r1, [r0]
    dsb
    isb
    HALT "went on"

    END_PROGRAM

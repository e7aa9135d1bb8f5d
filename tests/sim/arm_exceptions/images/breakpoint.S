@ BKPT with no debugger: the hard fault, HFSR DEBUGEVT, the stacked PC the breakpoint's.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    .global faulting
faulting:
    bkpt #0
    HALT "went on"

    .thumb_func
hardfault_handler:
    mrs r1, ipsr
    str r1, [r5, #0x00]         @ 3
    ldr r0, =HFSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ DEBUGEVT: 0x80000000
    ldr r1, [sp, #24]
    str r1, [r5, #0x08]         @ faulting
    HALT "done"

    END_PROGRAM

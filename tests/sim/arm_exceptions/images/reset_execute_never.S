@ A reset vector of 0xFFFFFFFF: the first fetch is from the system region, execute-never; with
@ the memory management fault disabled it escalates to the hard fault.
    .include "common.inc"
    .equ reset, 0xFFFFFFFF
    .thumb_func
hardfault_handler:
    ldr r5, =RESULTS
    mrs r1, ipsr
    str r1, [r5, #0x00]         @ 3
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ IACCVIOL: 1
    ldr r1, [r0, #4]
    str r1, [r5, #0x08]         @ FORCED: 0x40000000
    HALT "done"

    END_PROGRAM

@ A branch into the peripheral region, which is execute-never: the memory management fault
@ (IACCVIOL), the stacked PC the address branched to.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 16)      @ memory management faults enabled
    str r1, [r0]
    ldr r0, =0x40000001
    blx r0
    HALT "went on"

    .thumb_func
memmanage_handler:
    mrs r1, ipsr
    str r1, [r5, #0x00]         @ 4
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ IACCVIOL: 1
    ldr r1, [sp, #24]
    str r1, [r5, #0x08]         @ 0x40000000
    HALT "done"

    END_PROGRAM

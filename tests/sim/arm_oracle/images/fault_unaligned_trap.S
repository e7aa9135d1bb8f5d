@ An unaligned word load with CCR.UNALIGN_TRP set: UsageFault, CFSR.UNALIGNED; without it the load is done.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r1, =RESULTS + 0x41
    ldr r3, [r1]
    LOG r3
    ldr r0, =CCR
    ldr r2, [r0]
    orr r2, r2, #0x8
    str r2, [r0]
    ldrh r3, [r1]
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

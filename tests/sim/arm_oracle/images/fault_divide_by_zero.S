@ A divide by zero with CCR.DIV_0_TRP set: UsageFault, CFSR.DIVBYZERO; without it the quotient is 0.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    movs r1, #7
    movs r2, #0
    udiv r3, r1, r2
    LOG r3
    ldr r0, =CCR
    ldr r1, [r0]
    orr r1, r1, #0x10
    str r1, [r0]
    movs r1, #7
    udiv r3, r1, r2
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

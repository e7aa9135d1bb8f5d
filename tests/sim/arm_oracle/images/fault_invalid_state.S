@ A branch to an even address (Thumb bit clear): UsageFault, CFSR.INVSTATE, at the target.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r0, =1f
    bic r0, r0, #1
    bx r0
1:  nop
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

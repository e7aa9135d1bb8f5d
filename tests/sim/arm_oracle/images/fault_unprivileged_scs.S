@ An unprivileged write to the system control space: a precise bus fault (CFSR.PRECISERR, BFAR the address).
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    movs r0, #1
    msr control, r0
    isb
    ldr r0, =SCR
    movs r1, #0
    str r1, [r0]
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

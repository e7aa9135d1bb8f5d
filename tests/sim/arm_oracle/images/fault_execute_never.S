@ A branch into the system region (execute-never): MemManage fault, CFSR.IACCVIOL, stacked PC the target.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r0, =0xE000E001
    bx r0
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

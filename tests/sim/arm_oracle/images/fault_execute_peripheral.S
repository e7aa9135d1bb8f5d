@ A branch into the peripheral region (execute-never): MemManage fault, CFSR.IACCVIOL.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r0, =0x40000001
    bx r0
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

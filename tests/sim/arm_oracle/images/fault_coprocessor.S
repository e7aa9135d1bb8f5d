@ A coprocessor (floating-point) instruction on a core without one: UsageFault, CFSR.NOCP.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    .inst.w 0xEE000A10          @ vmov s0, r0
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

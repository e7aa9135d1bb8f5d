@ An undefined instruction (a DSP one) with the usage fault enabled: UsageFault, CFSR.UNDEFINSTR.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    .inst.w 0xFB213402
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

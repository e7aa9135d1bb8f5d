@ An undefined instruction (permanently undefined, so on QEMU too; the DSP ones are dsp.S's) with
@ the usage fault enabled: UsageFault, CFSR.UNDEFINSTR.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    udf.w #0
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

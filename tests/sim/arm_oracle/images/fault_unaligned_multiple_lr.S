@ LDM through LR at an address that is not word-aligned, LR set in an earlier block (so the base
@ is checked as the block starts, not at the instruction): UsageFault, CFSR.UNALIGNED. SP, LR and
@ PC are not r0's numbering continued: a base of r14 must be read as LR.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r0, =RESULTS + 0x42
    mov lr, r0
    b 1f
1:
    ldm.w lr, {r2, r3}
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

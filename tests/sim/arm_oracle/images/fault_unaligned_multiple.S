@ LDM and STRD at an address that is not word-aligned, the base computed just before in the same block: UsageFault, CFSR.UNALIGNED, whatever CCR says.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r1, =RESULTS + 0x40
    adds r1, #2
    ldm r1, {r2, r3}
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

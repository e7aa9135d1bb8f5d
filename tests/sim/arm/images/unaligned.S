@ A load-multiple through a base register that is not word aligned: the usage fault the core
@ takes, escalated to the hard fault, before anything is loaded.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =RESULTS + 2
    mov r1, #0x55
    b 1f
1:  nop
    .global faulting
faulting:
    ldm r0, {r1, r2}
    HALT "went on"

    END_PROGRAM

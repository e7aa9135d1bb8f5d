@ A load-multiple through a base loaded from the literal pool in the same block, not word
@ aligned: the usage fault all the same (an aligned literal base is known and left unchecked).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =RESULTS + 2
    mov r1, #0x55
    .global faulting
faulting:
    ldm r0, {r1, r2}
    HALT "went on"

    END_PROGRAM

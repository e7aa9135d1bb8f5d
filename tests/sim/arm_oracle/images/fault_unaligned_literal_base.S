@ Multiples through bases loaded from the literal pool in the same block: an aligned one runs
@ (the processor knows the literal and leaves it unchecked), an unaligned one takes the usage
@ fault (UNALIGNED) all the same.
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    ldr r0, =RESULTS + 0x40
    movs r2, #0x12
    movs r3, #0x34
    stm r0, {r2, r3}
    ldr r1, =RESULTS + 0x42
    ldm r1, {r2, r3}
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

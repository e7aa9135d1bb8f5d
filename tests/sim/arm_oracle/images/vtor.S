@ VTOR moves the vector table: a copy in SRAM whose SVCall entry is another handler.
    .include "oracle.inc"
    .equ TABLE, 0x20001800
    .thumb_func
main:
    ldr r0, =0
    ldr r1, =TABLE
    movs r2, #0
1:  ldr r3, [r0, r2]
    str r3, [r1, r2]
    adds r2, #4
    cmp r2, #0x50
    bne 1b
    ldr r3, =other_svc
    str r3, [r1, #(11 * 4)]
    svc #1
    ldr r0, =VTOR
    str r1, [r0]
    ldr r2, [r0]
    LOG r2
    svc #2
    FINISH

    .thumb_func
svc_handler:
    LOGI 0x5C1
    bx lr
    .thumb_func
other_svc:
    LOGI 0x5C2
    bx lr
    END_IMAGE

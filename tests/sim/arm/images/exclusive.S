@ An exception between a load-exclusive and its store-exclusive clears the monitor: the store
@ fails (1); without one it succeeds (0).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =RESULTS + 0x80
    mov r1, #5
    str r1, [r0]
    ldrexb r2, [r0]
    ldr r4, =ICSR
    mov r5, #PENDSTSET
    str r5, [r4]
    b 1f
1:  strexb r3, r1, [r0]
    ldr r4, =RESULTS + 0x84
    str r3, [r4]
    ldrexb r2, [r0]
    strexb r3, r1, [r0]
    ldr r4, =RESULTS + 0x88
    str r3, [r4]
    HALT "done"

    .thumb_func
    .global systick_handler
systick_handler:
    bx lr

    END_PROGRAM

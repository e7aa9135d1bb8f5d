@ Tail-chaining: two interrupts pended together under PRIMASK; when it clears, the first runs and
@ the second follows without a return to thread mode in between: each handler sees the same SP
@ and the same stacked frame (the stacked PC in the thread's code).
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =NVIC_IPR
    ldr r1, =0x8040
    str r1, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #3
    str r1, [r0]
    cpsid i
    ldr r0, =NVIC_ISPR
    str r1, [r0]
    movs r0, #0x10
    movs r1, #0x11
    movs r2, #0x12
    movs r3, #0x13
    cpsie i
    .global interrupted
interrupted:
    nop
    LOGI 0xC1
    FINISH

    .macro RECORD n
    LOGI \n
    mov r0, sp
    LOG r0
    ldr r0, [sp, #24]
    LOG r0
    ldr r0, [sp, #0]
    LOG r0
    LOG lr
    .endm
    .thumb_func
irq0_handler:
    RECORD 0x10
    movs r0, #0x99              @ a handler's change of a stacked register is not seen
    bx lr
    .thumb_func
irq1_handler:
    RECORD 0x11
    bx lr
    END_IMAGE

@ Tail-chaining: interrupt 1, pended by interrupt 0's handler at the same priority, is entered
@ on interrupt 0's frame as it returns: the same SP, the same stacked PC (in the thread's code).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    str r1, [r0]
    .global interrupted
interrupted:                    @ the pending interrupt is taken after the store, before this
    isb
    nop
    HALT "done"

    .thumb_func
irq0_handler:
    mov r1, sp
    str r1, [r5, #0x00]
    ldr r1, [sp, #24]
    str r1, [r5, #0x04]
    ldr r0, =NVIC_ISPR0
    movs r1, #2
    str r1, [r0]
    bx lr

    .thumb_func
irq1_handler:
    mov r1, sp
    str r1, [r5, #0x08]         @ interrupt 0's SP
    ldr r1, [sp, #24]
    str r1, [r5, #0x0C]         @ interrupt 0's stacked PC
    str lr, [r5, #0x10]         @ 0xFFFFFFF9
    bx lr

    END_PROGRAM

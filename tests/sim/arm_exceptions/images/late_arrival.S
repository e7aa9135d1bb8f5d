@ Late arrival: the test pends interrupt 0 (priority 0x80), lets the core enter it, and pends
@ interrupt 1 (priority 0x00) before interrupt 0's first instruction. Interrupt 1 takes its place
@ on the frame already stacked; interrupt 0 follows it, tail-chained, on the same frame. Each
@ handler logs its number, SP and stacked PC from RESULTS + 0x10.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r6, =RESULTS + 0x10
    str r6, [r5, #0x00]
    ldr r0, =NVIC_IPR0
    movs r1, #0x80
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    ldr r0, =RESULTS + 0x04
    movs r1, #1
    str r1, [r0]                @ ready: the test may pend
    .global spin
spin:
    ldr r1, [r5, #0x08]
    cmp r1, #2
    bne spin
    HALT "done"

    .thumb_func
irq0_handler:
    movs r0, #0
    b log
    .thumb_func
irq1_handler:
    movs r0, #1
log:
    ldr r2, [r5, #0x00]
    str r0, [r2], #4
    mov r1, sp
    str r1, [r2], #4
    ldr r1, [sp, #24]
    str r1, [r2], #4
    str r2, [r5, #0x00]
    ldr r1, [r5, #0x08]
    adds r1, #1
    str r1, [r5, #0x08]
    bx lr

    END_PROGRAM

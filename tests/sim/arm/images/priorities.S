@ Interrupts 0 (priority 0x40) and 1 (priority 0x20) pended while PRIMASK is set: nothing runs
@ until cpsie, then 1 before 0; interrupt 0's handler pends 1 again, which preempts it (a
@ nested entry, EXC_RETURN 0xFFFFFFF1). Each handler logs its number and LR.
    .include "common.inc"
    .equ LOG, RESULTS + 0x40
    .thumb_func
    .global reset
reset:
    ldr r0, =RESULTS + 0x3C
    ldr r1, =LOG
    str r1, [r0]
    ldr r0, =0xE000E400     @ PRI0: interrupt 0 in byte 0, interrupt 1 in byte 1
    ldr r1, =0x00002040
    str r1, [r0]
    ldr r0, =0xE000E100     @ EN0
    mov r1, #3
    str r1, [r0]
    cpsid i
    ldr r0, =0xE000E200     @ PEND0
    str r1, [r0]
    b 1f
1:  nop
    ldr r0, =RESULTS + 0x3C  @ how much was logged while masked
    ldr r0, [r0]
    ldr r1, =LOG
    sub r0, r0, r1
    ldr r1, =RESULTS + 0x30
    str r0, [r1]
    cpsie i
    b 2f
2:  nop
    HALT "done"

    .thumb_func
    .global irq0_handler
irq0_handler:
    push {r4, lr}
    mov r4, lr
    mov r0, #0
    bl log_with_lr
    ldr r0, =0xE000E200
    mov r1, #2
    str r1, [r0]
    b 3f
3:  pop {r4, pc}

    .thumb_func
    .global irq1_handler
irq1_handler:
    push {r4, lr}
    mov r4, lr
    mov r0, #1
    bl log_with_lr
    pop {r4, pc}

log_with_lr:                @ r0: number, r4: the handler's EXC_RETURN
    ldr r1, =RESULTS + 0x3C
    ldr r2, [r1]
    str r0, [r2], #4
    str r4, [r2], #4
    str r2, [r1]
    bx lr

    END_PROGRAM

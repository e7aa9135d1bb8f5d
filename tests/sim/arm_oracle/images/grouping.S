@ Priority grouping: with PRIGROUP 5 (two bits of group priority, the rest subpriority) an
@ interrupt of the same group but a better subpriority does not preempt; with PRIGROUP 0 it does.
@ AIRCR is written with its key; without it the write is ignored.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =NVIC_IPR
    ldr r1, =0x2060             @ interrupt 0: 0x60, interrupt 1: 0x20 (group 0x40 or 0x00)
    str r1, [r0]
    ldr r1, =0x4060             @ same group with PRIGROUP 5: 0x40
    str r1, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #3
    str r1, [r0]
    ldr r0, =AIRCR
    ldr r1, =0x00000300         @ no key: ignored
    str r1, [r0]
    ldr r2, [r0]
    LOG r2
    ldr r1, =0x05FA0500         @ PRIGROUP 5
    str r1, [r0]
    ldr r2, [r0]
    LOG r2
    ldr r0, =NVIC_ISPR
    movs r1, #1
    str r1, [r0]                @ interrupt 0 runs and pends 1: no preemption
    nop
    LOGI 0xB1
    ldr r0, =AIRCR
    ldr r1, =0x05FA0000         @ PRIGROUP 0
    str r1, [r0]
    ldr r0, =NVIC_ISPR
    movs r1, #1
    str r1, [r0]                @ now 1 preempts
    nop
    LOGI 0xB2
    FINISH

    .thumb_func
irq0_handler:
    LOGI 0x10
    ldr r0, =NVIC_ISPR
    movs r1, #2
    str r1, [r0]
    isb
    nop
    LOGI 0x1F
    bx lr
    .thumb_func
irq1_handler:
    LOGI 0x11
    bx lr
    END_IMAGE

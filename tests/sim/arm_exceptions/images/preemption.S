@ Priority grouping in preemption and NMI. Interrupt 0 (priority 0xA0) pends interrupt 1
@ (priority 0x80) and records whether it ran before its own handler's end: with PRIGROUP 5 the
@ two share group 0x80 and interrupt 1 waits; with PRIGROUP 0 it preempts. NMI is taken from
@ ICSR.NMIPENDSET with PRIMASK set.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =NVIC_IPR0
    ldr r1, =0x80A0
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    ldr r0, =AIRCR
    ldr r1, =0x05FA0500
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    str r1, [r0]
    isb
    ldr r1, [r5, #0x20]
    str r1, [r5, #0x00]         @ PRIGROUP 5: interrupt 1 had not run inside interrupt 0: 0
    ldr r0, =AIRCR
    ldr r1, =0x05FA0000
    str r1, [r0]
    movs r1, #0
    str r1, [r5, #0x24]
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    str r1, [r0]
    isb
    ldr r1, [r5, #0x20]
    str r1, [r5, #0x04]         @ PRIGROUP 0: it had: 1
    cpsid i
    ldr r0, =ICSR
    mov r1, #(1 << 31)
    str r1, [r0]
    isb
    ldr r1, [r5, #0x28]
    str r1, [r5, #0x08]         @ NMI's IPSR despite PRIMASK: 2
    HALT "done"

    .thumb_func
irq0_handler:
    ldr r0, =NVIC_ISPR0
    movs r1, #2
    str r1, [r0]
    isb
    ldr r1, [r5, #0x24]         @ interrupt 1's count so far
    str r1, [r5, #0x20]
    bx lr

    .thumb_func
irq1_handler:
    ldr r1, [r5, #0x24]
    adds r1, #1
    str r1, [r5, #0x24]
    bx lr

    .thumb_func
nmi_handler:
    mrs r1, ipsr
    str r1, [r5, #0x28]
    bx lr

    END_PROGRAM

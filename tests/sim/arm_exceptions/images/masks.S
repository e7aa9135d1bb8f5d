@ Priority registers by byte, BASEPRI and FAULTMASK holding interrupts off, AIRCR.PRIGROUP read
@ back. Interrupt 0 has priority 0x80, interrupt 1 0x40; their handlers count at +0x20, +0x24.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =NVIC_IPR0
    movs r1, #0x80
    strb r1, [r0]
    movs r1, #0x40
    strb r1, [r0, #1]
    ldr r1, [r0]
    str r1, [r5, #0x00]         @ the word: 0x00004080
    ldrb r1, [r0, #1]
    str r1, [r5, #0x04]         @ one byte: 0x40
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    movs r1, #0x80
    msr basepri, r1             @ holds priority 0x80 and below
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    str r1, [r0]
    isb
    ldr r1, [r5, #0x20]
    str r1, [r5, #0x08]         @ interrupt 0 held: 0
    movs r1, #2
    str r1, [r0]
    isb
    ldr r1, [r5, #0x24]
    str r1, [r5, #0x0C]         @ interrupt 1 (0x40) taken: 1
    movs r1, #0
    msr basepri, r1
    isb
    ldr r1, [r5, #0x20]
    str r1, [r5, #0x10]         @ interrupt 0 taken once BASEPRI is 0: 1
    cpsid f
    movs r1, #3
    str r1, [r0]
    isb
    ldr r1, [r5, #0x20]
    ldr r2, [r5, #0x24]
    add r1, r2
    str r1, [r5, #0x14]         @ FAULTMASK holds both: still 2
    cpsie f
    isb
    ldr r1, [r5, #0x20]
    ldr r2, [r5, #0x24]
    add r1, r2
    str r1, [r5, #0x18]         @ both taken: 4
    ldr r0, =AIRCR
    ldr r1, =0x05FA0500
    str r1, [r0]
    ldr r1, [r0]
    str r1, [r5, #0x1C]         @ 0xFA050500
    HALT "done"

    .thumb_func
irq0_handler:
    ldr r0, =RESULTS + 0x20
    b count
    .thumb_func
irq1_handler:
    ldr r0, =RESULTS + 0x24
count:
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

    END_PROGRAM

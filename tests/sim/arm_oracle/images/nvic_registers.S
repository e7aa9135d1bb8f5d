@ The NVIC's registers: enable, pending and active bits set and cleared a word at a time,
@ priorities written a byte, a halfword and a word at a time (in the three bits every part
@ implements: priority_bits.S has the rest), and STIR pending an interrupt by number.
    .include "oracle.inc"
    .thumb_func
main:
    cpsid i
    ldr r4, =RESULTS
    ldr r0, =NVIC_ISER
    movs r1, #0xF
    str r1, [r0]
    ldr r2, [r0]
    str r2, [r4, #0x00]         @ enabled: 0xF
    ldr r0, =NVIC_ICER
    movs r1, #0x5
    str r1, [r0]
    ldr r2, [r0]
    str r2, [r4, #0x04]         @ enabled after clearing 0 and 2: 0xA
    ldr r0, =NVIC_ISPR
    movs r1, #0x3
    str r1, [r0]
    ldr r2, [r0]
    str r2, [r4, #0x08]         @ pending: 3
    ldr r0, =NVIC_ICPR
    movs r1, #0x1
    str r1, [r0]
    ldr r2, [r0]
    str r2, [r4, #0x0C]         @ pending after clearing 0: 2
    ldr r0, =NVIC_IABR
    ldr r2, [r0]
    str r2, [r4, #0x10]         @ active: none
    ldr r0, =NVIC_IPR
    movs r1, #0xA0
    strb r1, [r0, #1]           @ interrupt 1 by byte
    ldr r1, =0x4060
    strh r1, [r0, #2]           @ interrupts 2 and 3 by halfword
    ldr r2, [r0]
    str r2, [r4, #0x14]
    ldr r1, =0x20C0A080
    str r1, [r0, #4]            @ interrupts 4-7 by word
    ldr r2, [r0, #4]
    str r2, [r4, #0x18]
    ldrb r2, [r0, #1]
    str r2, [r4, #0x1C]         @ a byte read
    ldrh r2, [r0, #2]
    str r2, [r4, #0x20]         @ a halfword read
    ldr r0, =NVIC_ICPR
    movs r1, #0xF
    str r1, [r0]
    ldr r0, =STIR
    movs r1, #3
    str r1, [r0]                @ interrupt 3 by number (enabled: 1 and 3 still are)
    ldr r0, =NVIC_ISPR
    ldr r2, [r0]
    str r2, [r4, #0x24]         @ pending: 8
    ldr r0, =ICSR
    ldr r2, [r0]
    ldr r3, =0x007FF000         @ VECTPENDING and ISRPENDING
    and r2, r2, r3
    str r2, [r4, #0x28]
    cpsie i
    nop
    nop
    ldr r0, =NVIC_ISPR
    ldr r2, [r0]
    str r2, [r4, #0x2C]         @ taken: nothing pending
    FINISH

    .thumb_func
irq3_handler:
    mrs r0, ipsr
    LOG r0
    ldr r0, =NVIC_IABR
    ldr r0, [r0]
    LOG r0                      @ active: 8
    ldr r0, =ICSR
    ldr r0, [r0]
    ldr r1, =0x1FF
    and r0, r0, r1
    LOG r0                      @ VECTACTIVE: 19
    bx lr
    END_IMAGE

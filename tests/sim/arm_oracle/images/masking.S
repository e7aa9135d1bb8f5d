@ What holds an interrupt back: PRIMASK, FAULTMASK (also set by cpsid f, cleared by an
@ exception return), BASEPRI at and above its level, BASEPRI_MAX which only raises it.
@ Interrupt 0 has priority 0x40, interrupt 1 0x80; each handler logs its number.
    .include "oracle.inc"
    .macro PEND n
    ldr r0, =NVIC_ISPR
    movs r1, #(1 << \n)
    str r1, [r0]
    isb
    nop
    .endm
    .macro MARK v
    LOGI \v
    .endm
    .thumb_func
main:
    ldr r0, =NVIC_IPR
    ldr r1, =0x8040
    str r1, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #3
    str r1, [r0]
    cpsid f
    PEND 0
    MARK 0xA1                   @ nothing before this: FAULTMASK
    mrs r0, faultmask
    LOG r0
    cpsie f
    nop
    MARK 0xA2                   @ interrupt 0 before this
    movs r0, #0x80
    msr basepri, r0
    PEND 1
    PEND 0
    MARK 0xA3                   @ interrupt 0 (0x40) before this, not 1 (0x80)
    movs r0, #0xC0
    msr basepri_max, r0         @ lower than 0x80: no change
    mrs r0, basepri
    LOG r0
    movs r0, #0x40
    msr basepri_max, r0         @ higher: taken
    mrs r0, basepri
    LOG r0
    PEND 0
    MARK 0xA4                   @ nothing: 0x40 is not above 0x40
    movs r0, #0
    msr basepri, r0
    nop
    MARK 0xA5                   @ interrupt 0 then 1 before this
    FINISH

    .thumb_func
irq0_handler:
    LOGI 0x10
    bx lr
    .thumb_func
irq1_handler:
    LOGI 0x11
    bx lr
    END_IMAGE

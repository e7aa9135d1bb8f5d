@ AIRCR.SYSRESETREQ (with its key) resets the system: the image starts again from its reset
@ vector; SRAM keeps what it held (a reset is not a power-up), so the second start sees the
@ mark the first left and ends. Each start counts itself, and the second reads back what the
@ first set before the reset: the masks, an interrupt's enable, PRIGROUP and CCR.
    .include "oracle.inc"
    .equ MARK, RESULTS + 0x80
    .thumb_func
main:
    ldr r0, =MARK
    ldr r1, [r0, #8]
    adds r1, #1
    str r1, [r0, #8]            @ starts of the reset entry: 2
    ldr r1, [r0]
    ldr r2, =0x5E7A11ED
    cmp r1, r2
    beq 1f
    str r2, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #1
    str r1, [r0]
    ldr r0, =CCR
    ldr r1, =0x210              @ DIV_0_TRP
    str r1, [r0]
    ldr r0, =SHPR3
    ldr r1, =0x40400000
    str r1, [r0]
    movs r1, #0x80
    msr basepri, r1
    cpsid i
    ldr r0, =AIRCR
    ldr r1, =0x05FA0504         @ PRIGROUP 5 with the reset request
    dsb
    str r1, [r0]
    dsb
2:  b 2b                        @ the reset comes
1:  ldr r0, =MARK
    ldr r1, [r0, #4]
    adds r1, #1
    str r1, [r0, #4]            @ starts seen after the reset: 1
    ldr r0, =RESULTS
    ldr r1, =NVIC_ISER
    ldr r1, [r1]
    str r1, [r0, #0x00]         @ 0
    ldr r1, =AIRCR
    ldr r1, [r1]
    str r1, [r0, #0x04]         @ PRIGROUP 0
    ldr r1, =CCR
    ldr r1, [r1]
    str r1, [r0, #0x08]         @ as out of reset
    ldr r1, =SHPR3
    ldr r1, [r1]
    str r1, [r0, #0x0C]         @ 0
    FINISH
    END_IMAGE

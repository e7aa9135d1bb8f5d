@ AIRCR.SYSRESETREQ (with its key) resets the system: the image starts again from its reset
@ vector; SRAM keeps what it held (a reset is not a power-up), so the second start sees the
@ mark the first left and ends.
    .include "oracle.inc"
    .equ MARK, RESULTS + 0x80
    .thumb_func
main:
    ldr r0, =MARK
    ldr r1, [r0]
    ldr r2, =0x5E7A11ED
    cmp r1, r2
    beq 1f
    str r2, [r0]
    ldr r0, =AIRCR
    ldr r1, =0x05FA0004
    dsb
    str r1, [r0]
    dsb
2:  b 2b                        @ the reset comes
1:  ldr r0, =MARK
    ldr r1, [r0, #4]
    adds r1, #1
    str r1, [r0, #4]            @ starts seen after the reset: 1
    FINISH
    END_IMAGE

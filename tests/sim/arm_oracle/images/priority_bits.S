@ How many bits of priority the part implements: all ones written to an interrupt's priority
@ byte and to a system handler's read back with the unimplemented low bits zero (the board's
@ part: three bits, 0xE0).
    .include "oracle.inc"
    .thumb_func
main:
    ldr r4, =RESULTS
    ldr r0, =NVIC_IPR
    movs r1, #0xFF
    strb r1, [r0, #5]
    ldrb r2, [r0, #5]
    str r2, [r4, #0x00]
    ldr r1, =0xFFFFFFFF
    str r1, [r0, #8]
    ldr r2, [r0, #8]
    str r2, [r4, #0x04]
    ldr r0, =SHPR3
    movs r1, #0xFF
    strb r1, [r0, #3]           @ SysTick
    ldrb r2, [r0, #3]
    str r2, [r4, #0x08]
    movs r2, #0                 @ the results alone say it
    FINISH
    END_IMAGE

@ Instructions a Cortex-M3 does not have, each taking the usage fault: DSP and ARMv8-M ones as
@ undefined instructions (UNDEFINSTR), floating-point and coprocessor ones as NOCP. The handler
@ records CFSR, clears it and steps over the 32-bit instruction.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 18)      @ usage faults enabled
    str r1, [r0]
    ldr r1, =RESULTS + 0x100    @ a valid address for the loads among them
    mov r2, r1
    ldr r4, =RESULTS
    .inst.w 0xfa91f002          @ sadd16 r0, r1, r2
    .inst.w 0xfa82f081          @ qadd r0, r1, r2
    .inst.w 0xfb11f002          @ smulbb r0, r1, r2
    .inst.w 0xfaa1f082          @ sel r0, r1, r2
    .inst.w 0xfb810062          @ umaal r0, r1, r2, r1
    .inst.w 0xe8d10faf          @ lda r0, [r1]
    .inst.w 0xe841f000          @ tt r0, r1
    .inst.w 0xee300a20          @ vadd.f32 s0, s0, s1
    .inst.w 0xee000f10          @ mcr p15, 0, r0, c0, c0, 0
    ldr r0, =RESULTS + 0x80
    str r4, [r0]                @ how far the handler's pointer got
    HALT "done"

    .thumb_func
usagefault_handler:
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r4], #4
    str r1, [r0]                @ written back: its bits clear
    ldr r1, [sp, #24]
    adds r1, #4
    str r1, [sp, #24]
    bx lr

    END_PROGRAM

@ The DSP extension's instructions (ARMv7E-M), one of each kind: a Cortex-M3 takes the usage
@ fault (UNDEFINSTR) on every one, those the emulator library would run included. Then the
@ ARMv7-M instructions of the same encoding groups, which must run without a fault. The handler
@ counts the faults (+0x80) and records CFSR's ORed bits (+0x84).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 18)
    str r1, [r0]
    ldr r5, =RESULTS
    ldr r1, =0x12345678
    ldr r2, =0x0F0F0F0F
    ldr r3, =0x11111111
    .arch armv7e-m
    .global dsp_first
dsp_first:
    sadd16 r0, r1, r2
    uqsub8 r0, r1, r2
    shadd8 r0, r1, r2
    qadd r0, r1, r2
    qdsub r0, r1, r2
    sel r0, r1, r2
    sxtah r0, r1, r2
    uxtab r0, r1, r2
    sxtab r0, r1, r2
    uxtah r0, r1, r2
    sxtb16 r0, r1
    uxtab16 r0, r1, r2
    smlabb r0, r1, r2, r3
    smulbt r0, r1, r2
    smlad r0, r1, r2, r3
    smuad r0, r1, r2
    smlawb r0, r1, r2, r3
    smlsd r0, r1, r2, r3
    smmul r0, r1, r2
    smmla r0, r1, r2, r3
    smmls r0, r1, r2, r3
    usad8 r0, r1, r2
    usada8 r0, r1, r2, r3
    smlalbb r0, r4, r1, r2
    smlald r0, r4, r1, r2
    smlsld r0, r4, r1, r2
    umaal r0, r4, r1, r2
    ssat16 r0, #4, r1
    usat16 r0, #4, r1
    pkhbt r0, r1, r2
    pkhtb r0, r1, r2, asr #8
    .global dsp_end
dsp_end:
    .arch armv7-m
    ldr r0, [r5, #0x80]
    str r0, [r5, #0x88]         @ faults so far
    rev.w r0, r1
    rbit r0, r1
    clz r0, r1
    sxtb.w r0, r1
    uxth.w r0, r1
    lsl.w r0, r1, r2
    mul.w r0, r1, r2
    mla r0, r1, r2, r3
    mls r0, r1, r2, r3
    smull r0, r4, r1, r2
    umlal r0, r4, r1, r2
    ssat r0, #4, r1, lsl #2
    usat r0, #4, r1
    udiv r0, r1, r2
    sdiv r0, r1, r2
    HALT "done"

    .thumb_func
usagefault_handler:
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r0]
    ldr r2, [r5, #0x84]
    orr r2, r2, r1
    str r2, [r5, #0x84]
    ldr r2, [r5, #0x80]
    adds r2, #1
    str r2, [r5, #0x80]
    ldr r1, [sp, #24]
    adds r1, #4
    str r1, [sp, #24]
    bx lr

    END_PROGRAM

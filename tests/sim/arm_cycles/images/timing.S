@ Cycles as the image itself measures them with SysTick (the core's clock, counting down): each
@ sequence runs in a block of its own between two reads of the counter, and the differences
@ between sequences leave only what the sequences themselves cost. Each divide has a
@ destination of its own: a quotient overwritten in the block is not there to time it by.
@   RESULTS + 0x00  eight independent loads        + 0x04  eight loads, each through the last
@   RESULTS + 0x08  four divides ending at once    + 0x0C  four divides of 32 quotient bits
@   RESULTS + 0x10  four long multiplies by a byte + 0x14  four by a full word
    .syntax unified
    .thumb
    .equ RESULTS, 0x20000000
    .equ CHAIN, 0x20000100
    .equ SYST_CSR, 0xE000E010
    .equ SYST_RVR, 0xE000E014
    .equ SYST_CVR, 0xE000E018

    .section .vectors, "a"
    .word _stack_top
    .word reset

    .text
@ Times the code between MEASURE and END_MEASURE into RESULTS + offset.
    .macro MEASURE
    ldr r12, [r10]
    b 1f
1:
    .endm
    .macro END_MEASURE offset
    b 2f
2:  ldr r11, [r10]
    sub r11, r12, r11
    str r11, [r9, #\offset]
    b 3f                        @ what follows is not in the block that read the counter
3:
    .endm

    .thumb_func
    .global reset
reset:
    ldr r9, =RESULTS
    ldr r10, =SYST_CVR
    ldr r0, =SYST_RVR
    ldr r1, =0x00FFFFFF
    str r1, [r0]
    str r1, [r10]
    ldr r0, =SYST_CSR
    movs r1, #5                 @ enabled, the core's clock, no interrupt
    str r1, [r0]
    ldr r0, =CHAIN              @ a word that holds its own address
    str r0, [r0]
    mov r1, r0

    MEASURE
    ldr r2, [r1]
    ldr r3, [r1]
    ldr r4, [r1]
    ldr r5, [r1]
    ldr r2, [r1]
    ldr r3, [r1]
    ldr r4, [r1]
    ldr r5, [r1]
    END_MEASURE 0x00

    MEASURE
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    ldr r0, [r0]
    END_MEASURE 0x04

    movs r2, #1
    mvn r3, #0
    MEASURE
    udiv r4, r2, r3             @ 1 / 0xFFFFFFFF: the divisor is larger
    udiv r5, r2, r3
    udiv r6, r2, r3
    udiv r7, r2, r3
    END_MEASURE 0x08

    MEASURE
    udiv r4, r3, r2             @ 0xFFFFFFFF / 1
    udiv r5, r3, r2
    udiv r6, r3, r2
    udiv r7, r3, r2
    END_MEASURE 0x0C

    movs r2, #0x7F
    MEASURE
    umull r4, r5, r3, r2
    umull r4, r5, r3, r2
    umull r4, r5, r3, r2
    umull r4, r5, r3, r2
    END_MEASURE 0x10

    MEASURE
    umull r4, r5, r2, r3
    umull r4, r5, r2, r3
    umull r4, r5, r2, r3
    umull r4, r5, r2, r3
    END_MEASURE 0x14

    ldr r0, =done_text
    b .
    .ltorg
    .section .rodata
done_text:
    .asciz "done"

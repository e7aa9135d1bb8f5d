@ Usage faults the core checks as an instruction starts: a load or store multiple (and a
@ doubleword) whose base register was computed just before it in the same block, unaligned;
@ a divide by zero once CCR.DIV_0_TRP is set (before that it gives 0). The handler records
@ CFSR and the stacked PC, clears CFSR and steps over the 32-bit instruction.
    .include "common.inc"
    .equ CCR, 0xE000ED14
    .thumb_func
    .global reset
reset:
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 18)      @ usage faults enabled
    str r1, [r0]
    ldr r4, =RESULTS
    ldr r1, =RESULTS + 0x100
    adds r0, r1, #2
    .global faulting_ldm
faulting_ldm:
    ldmia.w r0, {r2, r3}
    adds r0, r1, #6
    .global faulting_strd
faulting_strd:
    strd r2, r3, [r0]
    movs r1, #7
    movs r2, #0
    udiv r3, r1, r2
    str r3, [r4, #0x40]         @ without the trap: 0
    ldr r0, =CCR
    ldr r1, [r0]
    orr r1, r1, #(1 << 4)       @ DIV_0_TRP
    str r1, [r0]
    dsb                         @ the architecture's way to make a system control write
    isb                         @ count for the instructions that follow
    movs r1, #7
    .global faulting_udiv
faulting_udiv:
    udiv r3, r1, r2
    ldr r0, =RESULTS + 0x80
    str r4, [r0]                @ how far the handler's pointer got
    HALT "done"

    .thumb_func
usagefault_handler:
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r4], #4
    str r1, [r0]
    ldr r1, [sp, #24]
    str r1, [r4], #4
    adds r1, #4
    str r1, [sp, #24]
    bx lr

    END_PROGRAM

@ A DSP instruction (DSP_INSTRUCTION, given when built) with the usage fault enabled: a Cortex-M3
@ does not have it and takes the usage fault (UNDEFINSTR). The handler counts the fault (result
@ +0), keeps CFSR (result +4), clears it and steps over the instruction.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 18)      @ USGFAULTENA
    str r1, [r0]
    movs r1, #3
    movs r2, #5
    movs r3, #7
faulting:
    DSP_INSTRUCTION
    FINISH

    .thumb_func
usagefault_handler:
    ldr r0, =RESULTS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r2, =CFSR
    ldr r1, [r2]
    str r1, [r0, #4]
    str r1, [r2]                @ write-one-to-clear
    ldr r1, [sp, #24]           @ the stacked PC: past the 32-bit instruction
    adds r1, #4
    str r1, [sp, #24]
    bx lr
    END_IMAGE

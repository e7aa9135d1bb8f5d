@ CCR.UNALIGN_TRP: an unaligned word load runs without it; once it is set (from the next
@ instruction on, no barrier), an unaligned halfword load takes the usage fault UNALIGNED, at
@ that load, while an aligned one runs. The handler records CFSR and the stacked PC.
    .include "common.inc"
    .equ CCR, 0xE000ED14
    .thumb_func
    .global reset
reset:
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 18)      @ usage faults enabled
    str r1, [r0]
    ldr r5, =RESULTS
    ldr r1, =RESULTS + 0x41
    ldr r3, [r1]                @ unaligned, no trap: done
    str r3, [r5, #0x00]
    ldr r0, =CCR
    ldr r2, [r0]
    orr r2, r2, #(1 << 3)
    str r2, [r0]
    ldrh r3, [r1, #1]           @ aligned: runs
    .global faulting
faulting:
    ldrh r3, [r1]               @ unaligned: the usage fault
    HALT "went on"

    .thumb_func
usagefault_handler:
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ UNALIGNED: 0x01000000
    ldr r1, [sp, #24]
    str r1, [r5, #0x08]         @ faulting
    HALT "done"

    END_PROGRAM

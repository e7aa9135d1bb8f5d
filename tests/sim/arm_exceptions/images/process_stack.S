@ Thread mode on the process stack (CONTROL.SPSEL): PendSV stacks on the PSP, returns with
@ EXC_RETURN 0xFFFFFFFD, runs on the main stack, and the thread resumes on the PSP.
    .include "common.inc"
    .equ PSP_TOP, 0x20008000
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =PSP_TOP
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    mov r1, sp
    str r1, [r5, #0x00]         @ PSP_TOP
    ldr r0, =ICSR
    mov r1, #(1 << 28)
    str r1, [r0]
    isb
    mov r1, sp
    str r1, [r5, #0x04]         @ PSP_TOP again
    mrs r1, control
    str r1, [r5, #0x08]         @ 2
    HALT "done"

    .thumb_func
pendsv_handler:
    str lr, [r5, #0x0C]         @ 0xFFFFFFFD
    mrs r1, psp
    str r1, [r5, #0x10]         @ PSP_TOP - 32
    mov r1, sp
    str r1, [r5, #0x14]         @ the main stack's top, untouched
    mrs r1, control
    str r1, [r5, #0x18]         @ 0
    bx lr

    END_PROGRAM

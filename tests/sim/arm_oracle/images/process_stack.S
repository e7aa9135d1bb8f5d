@ The process stack: thread mode switched to the PSP (CONTROL.SPSEL), an SVC taken from it stacks
@ on the PSP and returns with EXC_RETURN 0xFFFFFFFD; the handler runs on the MSP. Then thread
@ mode unprivileged (CONTROL.nPRIV): its write of CONTROL is ignored, an SVC brings it back.
    .include "oracle.inc"
    .equ PROCESS_TOP, 0x2000F000
    .thumb_func
main:
    ldr r0, =PROCESS_TOP
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    mrs r0, control
    LOG r0
    mov r0, sp
    LOG r0                      @ the PSP
    movs r0, #0x20
    movs r1, #0x21
    svc #1
    mov r0, sp
    LOG r0
    mrs r0, msp
    LOG r0
    movs r0, #3
    msr control, r0             @ unprivileged
    isb
    movs r0, #0
    msr control, r0             @ ignored unprivileged
    isb
    mrs r0, control
    LOG r0
    svc #2                      @ the handler makes thread mode privileged again
    mrs r0, control
    LOG r0
    FINISH

    .thumb_func
svc_handler:
    LOG lr
    mov r0, sp
    LOG r0                      @ the MSP
    mrs r0, psp
    LOG r0
    ldr r1, [r0, #0]
    LOG r1                      @ the stacked r0
    mrs r1, control
    LOG r1
    ldr r2, [r0, #24]
    ldrb r1, [r2, #-2]
    cmp r1, #2
    bne 1f
    movs r1, #0
    msr control, r1             @ privileged thread, MSP
    mrs r1, control
    LOG r1
    ldr lr, =0xFFFFFFFD         @ back on the PSP still
1:  bx lr
    END_IMAGE

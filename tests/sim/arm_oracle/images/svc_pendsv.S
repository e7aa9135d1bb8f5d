@ SVC and PendSV from thread mode: SVC runs at once (its handler logs the IPSR and the stacked
@ PC), PendSV waits while its priority is not above the SVC handler's and runs on its return.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =SHPR2
    ldr r1, =0x80000000         @ SVCall at 0x80
    str r1, [r0]
    ldr r0, =SHPR3
    ldr r1, =0x00C00000         @ PendSV at 0xC0
    str r1, [r0]
    svc #7
    LOGI 0x1111
    FINISH

    .thumb_func
svc_handler:
    mrs r0, ipsr
    LOG r0
    ldr r0, [sp, #24]
    LOG r0
    ldr r0, =ICSR
    ldr r1, =PENDSVSET
    str r1, [r0]
    ldr r1, [r0]                @ ICSR: PENDSVSET reads back, VECTACTIVE is 11
    ldr r2, =0x1000FFFF
    and r1, r1, r2
    LOG r1
    LOGI 0x2222
    bx lr

    .thumb_func
pendsv_handler:
    mrs r0, ipsr
    LOG r0
    LOG lr
    bx lr
    END_IMAGE

@ SVCall (active in SHCSR), PendSV by ICSR.PENDSVSET (VECTACTIVE and RETTOBASE read in its
@ handler), an interrupt pended through STIR, and an SVC with PRIMASK set: the hard fault, HFSR
@ FORCED.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    svc #0
    ldr r0, =ICSR
    mov r1, #(1 << 28)
    str r1, [r0]
    isb
    ldr r0, =NVIC_ISER0
    movs r1, #2
    str r1, [r0]
    ldr r0, =STIR
    movs r1, #1
    str r1, [r0]
    isb
    cpsid i
    svc #1
    HALT "went on"

    .thumb_func
svc_handler:
    mrs r1, ipsr
    str r1, [r5, #0x00]         @ 11
    ldr r0, =SHCSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ SVCALLACT: 0x80
    bx lr

    .thumb_func
pendsv_handler:
    mrs r1, ipsr
    str r1, [r5, #0x08]         @ 14
    ldr r0, =ICSR
    ldr r1, [r0]
    lsls r1, #20
    lsrs r1, #20
    str r1, [r5, #0x0C]         @ VECTACTIVE 14, RETTOBASE: 0x80E
    bx lr

    .thumb_func
irq1_handler:
    mrs r1, ipsr
    str r1, [r5, #0x10]         @ 17
    bx lr

    .thumb_func
hardfault_handler:
    mrs r1, ipsr
    str r1, [r5, #0x14]         @ 3
    ldr r0, =HFSR
    ldr r1, [r0]
    str r1, [r5, #0x18]         @ FORCED: 0x40000000
    HALT "done"

    END_PROGRAM

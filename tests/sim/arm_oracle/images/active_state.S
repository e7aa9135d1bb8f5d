@ What the system registers say from inside nested handlers: SVCall preempted by interrupt 0,
@ each logging SHCSR's active bits, ICSR's VECTACTIVE and RETTOBASE, IABR and IPSR.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =SHPR2
    ldr r1, =0x80000000
    str r1, [r0]
    ldr r0, =NVIC_IPR
    movs r1, #0x40
    str r1, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #1
    str r1, [r0]
    svc #0
    LOGI 0xD1
    FINISH

    .macro STATE
    mrs r0, ipsr
    LOG r0
    ldr r0, =SHCSR
    ldr r0, [r0]
    LOG r0
    ldr r0, =ICSR
    ldr r0, [r0]
    ldr r1, =0x000009FF         @ RETTOBASE, VECTACTIVE
    and r0, r0, r1
    LOG r0
    ldr r0, =NVIC_IABR
    ldr r0, [r0]
    LOG r0
    .endm

    .thumb_func
svc_handler:
    push {lr}
    STATE
    ldr r0, =NVIC_ISPR
    movs r1, #1
    str r1, [r0]
    isb
    nop
    STATE
    pop {pc}

    .thumb_func
irq0_handler:
    STATE
    bx lr
    END_IMAGE

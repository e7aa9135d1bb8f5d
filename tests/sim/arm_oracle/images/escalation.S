@ Escalation to HardFault by the architecture's rules: SVC with PRIMASK set, SVC from a handler
@ of higher priority than SVCall, an undefined instruction with the usage fault disabled. Each
@ time the HardFault handler logs IPSR, HFSR and CFSR, clears them, and returns to where the
@ case said (RESUME).
    .include "oracle.inc"
    .equ RESUME, RESULTS + 0xF0
    .macro RESUME_AT label
    ldr r0, =\label
    ldr r1, =RESUME
    str r0, [r1]
    .endm
    .thumb_func
main:
    ldr r0, =SHPR2
    ldr r1, =0x80000000
    str r1, [r0]
    ldr r0, =NVIC_IPR
    movs r1, #0x20
    str r1, [r0]
    ldr r0, =NVIC_ISER
    movs r1, #1
    str r1, [r0]
    RESUME_AT 1f
    cpsid i
    svc #1                      @ escalates
1:  cpsie i
    LOGI 0xE1
    ldr r0, =NVIC_ISPR
    movs r1, #1
    str r1, [r0]                @ interrupt 0 (0x20) calls svc (0x80): escalates
    isb
    LOGI 0xE2
    RESUME_AT 2f
    udf.w #0                    @ undefined (on QEMU too) with the usage fault disabled: escalates
2:  LOGI 0xE3
    svc #4                      @ from thread mode: SVCall
    FINISH

    .thumb_func
irq0_handler:
    push {lr}
    LOGI 0x10
    RESUME_AT 3f
    svc #2
3:  LOGI 0x1F
    pop {pc}

    .thumb_func
svc_handler:
    mrs r0, ipsr
    LOG r0
    bx lr

    .thumb_func
hardfault_handler:
    mrs r0, ipsr
    LOG r0
    ldr r1, =HFSR
    ldr r0, [r1]
    LOG r0
    str r0, [r1]
    ldr r1, =CFSR
    ldr r0, [r1]
    LOG r0
    str r0, [r1]
    ldr r0, [sp, #24]
    LOG r0
    ldr r0, =RESUME
    ldr r0, [r0]
    str r0, [sp, #24]
    bx lr
    END_IMAGE

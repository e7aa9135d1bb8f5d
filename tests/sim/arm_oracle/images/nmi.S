@ NMI: pended through ICSR it runs at once, even with PRIMASK and FAULTMASK set, at priority
@ -2 (above a configurable handler it interrupts).
    .include "oracle.inc"
    .thumb_func
main:
    cpsid i
    cpsid f
    ldr r0, =ICSR
    ldr r1, =NMIPENDSET
    str r1, [r0]
    LOGI 0x71
    cpsie f
    cpsie i
    svc #0
    LOGI 0x72
    FINISH

    .thumb_func
nmi_handler:
    mrs r0, ipsr
    LOG r0
    LOG lr
    ldr r0, =ICSR
    ldr r0, [r0]
    ldr r1, =0x800001FF
    and r0, r0, r1
    LOG r0                      @ VECTACTIVE 2, NMIPENDSET clear
    bx lr

    .thumb_func
svc_handler:
    LOGI 0x5C
    ldr r0, =ICSR
    ldr r1, =NMIPENDSET
    str r1, [r0]
    LOGI 0x5D
    bx lr
    END_IMAGE

@ Thread mode unprivileged (CONTROL.nPRIV): a read of the system control space is a bus fault
@ (PRECISERR, BFAR the address read).
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r0, =SHCSR
    ldr r1, [r0]
    orr r1, r1, #(1 << 17)      @ bus faults enabled
    str r1, [r0]
    movs r0, #1
    msr control, r0
    isb
    ldr r0, =ICSR
    ldr r1, [r0]
    HALT "went on"

    .thumb_func
busfault_handler:
    mrs r1, ipsr
    str r1, [r5, #0x00]         @ 5
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r5, #0x04]         @ PRECISERR and BFARVALID: 0x8200
    ldr r1, [r0, #0x10]
    str r1, [r5, #0x08]         @ BFAR: ICSR's address
    HALT "done"

    END_PROGRAM

@ A store to flash: a bus fault, escalated to the hard fault.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    mov r0, #0x100
    mov r1, #1
    str r1, [r0]
    HALT "went on"

    END_PROGRAM

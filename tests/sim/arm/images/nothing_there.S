@ A load from an address where nothing is mapped: a bus fault, escalated to the hard fault.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =0x30000000
    ldr r1, [r0]
    HALT "went on"

    END_PROGRAM

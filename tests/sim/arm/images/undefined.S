@ An undefined instruction: the usage fault escalates to the hard fault.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    nop
    .global faulting
faulting:
    udf #1
    HALT "went on"

    END_PROGRAM

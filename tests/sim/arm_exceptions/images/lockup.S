@ A fault in the hard fault handler: the lockup, reported as a halt.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    udf #0
    HALT "went on"

    .thumb_func
hardfault_handler:
    udf #1
    HALT "went on in the hard fault handler"

    END_PROGRAM

@ bkpt with no debugger attached: a Cortex-M3 without a debug monitor takes the HardFault (HFSR.DEBUGEVT).
    .include "oracle.inc"
    .include "fault_step.inc"
    .thumb_func
main:
    ENABLE_FAULTS
    bkpt #3
    .global recover
recover:
    LOGI 0xF0
    FINISH
    END_IMAGE

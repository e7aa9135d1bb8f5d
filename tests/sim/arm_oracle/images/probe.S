@ The comparison's own check: r5 ends as 5 (probe_a) or 6 (probe_b, built with PROBE_B).
    .include "oracle.inc"
    .thumb_func
main:
#ifdef PROBE_B
    movs r5, #6
#else
    movs r5, #5
#endif
    FINISH
    END_IMAGE

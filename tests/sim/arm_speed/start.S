@ The speed images' start and end: main() runs on the main stack; what it returns is left at
@ 0x20000000 and the run ends. On camsim the end is the firmware's halt (the reason's text in
@ r0, a branch to itself); built with -DSEMIHOSTING, for QEMU, it is the semihosting call that
@ ends the program.
    .syntax unified
    .thumb
    .section .vectors, "a"
    .word _stack_top
    .word reset

    .text
    .thumb_func
    .global reset
reset:
    bl main
    ldr r1, =0x20000000
    str r0, [r1]
#ifdef SEMIHOSTING
    movs r0, #0x18              @ SYS_EXIT
    ldr r1, =0x20026            @ ADP_Stopped_ApplicationExit
    bkpt #0xAB
#endif
    ldr r0, =done_text
    .global done
done:
    b done
    .ltorg
    .section .rodata
done_text:
    .asciz "done"

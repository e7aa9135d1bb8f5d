@ WFI with the SysTick interrupt 10000 cycles away: the core sleeps until it, runs its handler
@ and goes on after the WFI.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    ldr r0, =0xE000E014     @ STRELOAD
    ldr r1, =9999
    str r1, [r0]
    ldr r0, =0xE000E010     @ STCTRL: processor clock, interrupt, enable
    mov r1, #7
    str r1, [r0]
    wfi
    ldr r0, =RESULTS + 0x90
    ldr r1, [r0]
    ldr r0, =RESULTS + 0x94
    str r1, [r0]
    ldr r0, =0xE000E010
    mov r1, #0
    str r1, [r0]
    HALT "done"

    .thumb_func
    .global systick_handler
systick_handler:
    ldr r0, =RESULTS + 0x90
    ldr r1, [r0]
    add r1, #1
    str r1, [r0]
    bx lr

    END_PROGRAM

@ SysTick pended by software with SP 4 bytes off an 8-byte boundary: the handler records IPSR,
@ EXC_RETURN, where the frame is and the stacked xPSR; thread code checks afterwards that r0-r3
@ and r12 came back and SP is where it was.
    .include "common.inc"
    .thumb_func
    .global reset
reset:
    sub sp, #4
    mov r0, #0x10
    mov r1, #0x11
    mov r2, #0x12
    mov r3, #0x13
    mov r12, #0x1C
    ldr r4, =ICSR
    mov r5, #PENDSTSET
    str r5, [r4]
    b 1f
1:  ldr r4, =RESULTS + 0x10
    stmia r4!, {r0-r3}
    str r12, [r4]
    mov r5, sp
    ldr r4, =RESULTS + 0x24
    str r5, [r4]
    HALT "done"

    .thumb_func
    .global systick_handler
systick_handler:
    ldr r0, =RESULTS
    mrs r1, ipsr
    str r1, [r0]
    str lr, [r0, #4]
    mov r2, sp
    str r2, [r0, #8]
    ldr r3, [sp, #28]
    str r3, [r0, #12]
    mov r1, #0
    mov r2, #0
    mov r3, #0
    mov r12, #0
    bx lr

    END_PROGRAM

@ SysTick: counting down from its reload with the core's clock and the interrupt enabled, it
@ pends its exception at the wrap (COUNTFLAG set, cleared by the read); ICSR.PENDSTSET pends it
@ by hand; the handler sees IPSR 15 and SHCSR's SYSTICKACT.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r0, =SYST_RVR
    movs r1, #200
    str r1, [r0]
    ldr r0, =SYST_CVR
    str r1, [r0]                @ any write clears the count
    ldr r0, =SYST_CSR
    movs r1, #7                 @ enabled, interrupt, the core's clock
    str r1, [r0]
    ldr r2, =RESULTS
1:  ldr r3, [r2]                @ until the handler has run
    cmp r3, #0
    beq 1b
    movs r1, #0
    str r1, [r0]                @ stopped
    ldr r1, [r0]
    LOG r1                      @ COUNTFLAG was read by the handler: clear
    ldr r0, =ICSR
    ldr r1, =PENDSTSET
    str r1, [r0]
    isb
    nop
    LOGI 0x5E
    FINISH

    .thumb_func
systick_handler:
    mrs r0, ipsr
    LOG r0
    ldr r0, =SYST_CSR
    ldr r1, [r0]
    LOG r1                      @ the first handler: COUNTFLAG set
    ldr r1, [r0]
    LOG r1                      @ and cleared by that read
    ldr r0, =SHCSR
    ldr r1, [r0]
    LOG r1
    ldr r0, =RESULTS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr
    END_IMAGE

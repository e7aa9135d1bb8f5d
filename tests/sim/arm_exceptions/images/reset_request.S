@ AIRCR.SYSRESETREQ with its key, written from inside a handler with the core and the chip set
@ far from their reset state: the system resets and the program starts again from its reset
@ vector. SRAM is kept, so the second start sees the count the first left and records what the
@ reset put back: the core's registers and exception state, the system control space, and an
@ on-chip peripheral (GPIO port F, its clock gate and its direction register).
    .include "common.inc"
    .equ STARTS, RESULTS + 0x80
    .equ MARK, RESULTS + 0x84
    .equ VTOR, 0xE000ED08
    .equ CCR, 0xE000ED14
    .equ SHPR2, 0xE000ED1C
    .equ SYST_CSR, 0xE000E010
    .equ SYST_RVR, 0xE000E014
    .equ RCGC2, 0x400FE108
    .equ RESC, 0x400FE05C
    .equ GPIOF_DIR, 0x40025400

    .thumb_func
    .global reset
reset:
    ldr r5, =RESULTS
    ldr r1, [r5, #0x80]
    adds r1, #1
    str r1, [r5, #0x80]         @ starts seen
    cmp r1, #1
    bne after_reset

    @ The first start: everything a reset puts back is set otherwise.
    ldr r1, =0x5E7A11ED
    str r1, [r5, #0x84]         @ kept in SRAM across the reset
    ldr r0, =RCGC2
    movs r1, #(1 << 5)
    str r1, [r0]                @ port F's clock on
    nop
    nop
    nop
    ldr r0, =GPIOF_DIR
    movs r1, #0x0F
    str r1, [r0]
    ldr r0, =NVIC_IPR0
    movs r1, #0x80
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =RESULTS + 0x200    @ the vector table copied to SRAM, and used from there
    movs r1, #0
2:  ldr r2, [r1]
    str r2, [r0, r1]
    adds r1, #4
    cmp r1, #0x48
    bne 2b
    ldr r1, =VTOR
    str r0, [r1]
    ldr r0, =CCR
    ldr r1, =0x00000210         @ DIV_0_TRP on
    str r1, [r0]
    ldr r0, =SHPR2
    ldr r1, =0x40000000         @ SVCall's priority
    str r1, [r0]
    ldr r0, =AIRCR
    ldr r1, =0x05FA0300         @ PRIGROUP 3
    str r1, [r0]
    ldr r0, =SYST_RVR
    ldr r1, =100000
    str r1, [r0]
    ldr r0, =SYST_CSR
    movs r1, #1                 @ counting, no interrupt
    str r1, [r0]
    ldr r0, =_stack_top - 0x200
    msr psp, r0
    movs r0, #2
    msr control, r0             @ thread mode on the process stack
    isb
    movs r0, #0x60
    msr basepri, r0
    svc #0
    HALT "went on after the reset request"

    .thumb_func
svc_handler:
    ldr r0, =NVIC_ISPR0
    movs r1, #1
    cpsid i
    str r1, [r0]                @ interrupt 0 pending, held off by PRIMASK
    ldr r0, =AIRCR
    ldr r1, =0x05FA0004
    dsb
    str r1, [r0]
    dsb
1:  b 1b                        @ the reset comes

after_reset:
    mrs r1, ipsr
    str r1, [r5, #0x00]
    mrs r1, control
    str r1, [r5, #0x04]
    mrs r1, primask
    str r1, [r5, #0x08]
    mrs r1, basepri
    str r1, [r5, #0x0C]
    mov r1, sp
    str r1, [r5, #0x10]
    ldr r0, =NVIC_ISER0
    ldr r1, [r0]
    str r1, [r5, #0x14]
    ldr r0, =NVIC_ISPR0
    ldr r1, [r0]
    str r1, [r5, #0x18]
    ldr r0, =NVIC_IPR0
    ldr r1, [r0]
    str r1, [r5, #0x1C]
    ldr r0, =ICSR
    ldr r1, [r0]
    bic r1, #(1 << 11)          @ RETTOBASE means nothing in thread mode
    str r1, [r5, #0x20]
    ldr r0, =VTOR
    ldr r1, [r0]
    str r1, [r5, #0x24]
    ldr r0, =AIRCR
    ldr r1, [r0]
    str r1, [r5, #0x28]
    ldr r0, =CCR
    ldr r1, [r0]
    str r1, [r5, #0x2C]
    ldr r0, =SHPR2
    ldr r1, [r0]
    str r1, [r5, #0x30]
    ldr r0, =SHCSR
    ldr r1, [r0]
    str r1, [r5, #0x34]
    ldr r0, =SYST_CSR
    ldr r1, [r0]
    str r1, [r5, #0x38]
    ldr r0, =RCGC2
    ldr r1, [r0]
    str r1, [r5, #0x3C]
    ldr r0, =RESC
    ldr r1, [r0]
    str r1, [r5, #0x40]
    ldr r0, =RCGC2
    movs r1, #(1 << 5)
    str r1, [r0]
    nop
    nop
    nop
    ldr r0, =GPIOF_DIR
    ldr r1, [r0]
    str r1, [r5, #0x44]
    HALT "done"

    END_PROGRAM

@ The system control block's registers as read and written: CPUID's architecture fields, ICSR
@ at rest, VTOR, AIRCR's key, SCR, CCR at reset and written, SHPR1-3 by byte and by word, SHCSR's
@ enables, CFSR and HFSR at rest.
    .include "oracle.inc"
    .thumb_func
main:
    ldr r4, =RESULTS
    ldr r0, =0xE000ED00         @ CPUID: implementer, architecture and part (not the revision)
    ldr r1, [r0]
    ldr r2, =0xFF0FFFF0
    and r1, r1, r2
    str r1, [r4, #0x00]
    ldr r0, =ICSR               @ RETTOBASE is UNKNOWN in thread mode
    ldr r1, [r0]
    bic r1, r1, #0x800
    str r1, [r4, #0x04]
    ldr r0, =VTOR
    ldr r1, [r0]
    str r1, [r4, #0x08]
    ldr r0, =AIRCR
    ldr r1, [r0]
    str r1, [r4, #0x0C]
    ldr r0, =SCR
    movs r1, #0x14              @ SEVONPEND, SLEEPDEEP
    str r1, [r0]
    ldr r1, [r0]
    str r1, [r4, #0x10]
    movs r1, #0
    str r1, [r0]
    ldr r0, =CCR
    ldr r1, [r0]
    str r1, [r4, #0x14]         @ at reset
    ldr r2, =0x118              @ STKALIGN, DIV_0_TRP, UNALIGN_TRP
    str r2, [r0]
    ldr r1, [r0]
    str r1, [r4, #0x18]
    ldr r2, =0x200
    str r2, [r0]
    ldr r1, [r0]
    str r1, [r4, #0x1C]
    ldr r0, =SHPR1
    movs r1, #0xE0
    strb r1, [r0]               @ memory management
    movs r1, #0x40
    strb r1, [r0, #1]           @ bus fault
    movs r1, #0xA0
    strb r1, [r0, #2]           @ usage fault
    ldr r1, [r0]
    str r1, [r4, #0x20]
    ldr r0, =SHPR2
    ldr r1, =0xE0E0E0E0
    str r1, [r0]
    ldr r1, [r0]
    str r1, [r4, #0x24]         @ only SVCall's byte
    ldr r0, =SHPR3
    ldr r1, =0x60A00000
    str r1, [r0]
    movs r1, #0x80
    strb r1, [r0, #2]           @ PendSV by byte
    ldr r1, [r0]
    str r1, [r4, #0x28]
    ldrb r1, [r0, #3]
    str r1, [r4, #0x2C]
    ldr r0, =SHCSR
    ldr r1, [r0]
    str r1, [r4, #0x30]
    ldr r1, =0x00070000
    str r1, [r0]
    ldr r1, [r0]
    str r1, [r4, #0x34]
    ldr r0, =CFSR
    ldr r1, [r0]
    str r1, [r4, #0x38]
    ldr r0, =HFSR
    ldr r1, [r0]
    str r1, [r4, #0x3C]
    FINISH
    END_IMAGE

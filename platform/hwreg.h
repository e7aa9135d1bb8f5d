// Register access for firmware code.
//
//   HWREG(addr)   32-bit register at addr
//   HWREGH(addr)  16-bit register at addr
//   HWREGB(addr)  8-bit register at addr
//   HWREGBITW(x, bit)
//       the bit-band alias word of one bit: x is either a peripheral register address
//       (uint32_t) or a pointer to a word of the firmware's own RAM. Writing 1 or 0 to it sets or
//       clears that single bit, reading it yields 0 or 1; neither is a read-modify-write of the
//       word. The alias of bit n of word A in a region starting at R (0x20000000 SRAM,
//       0x40000000 peripherals) is R + 0x02000000 + (A - R) * 32 + n * 4.
//
// Each expression can be read, assigned and combined (|=, &=, ...) like a volatile lvalue of
// its width. On the board these are plain volatile accesses; on the PC each access goes to the
// board simulator, which may take an interrupt before it, so a read-modify-write is not atomic
// on either.
//
// A read wanted only for its effect (emptying a FIFO, clearing a flag) must use the value, for
// example by storing it in a variable. On the PC the read happens when the expression is
// converted to a number: a bare `HWREG(addr);` would read nothing there, so it does not build
// (the PC's proxies are [[nodiscard]] and the firmware builds with -Werror=unused-result). A
// cast to void silences that check and still reads nothing on the PC: `(void)HWREG(addr);` is
// not a read; write `uint32_t ulDiscard = HWREG(addr); (void)ulDiscard;` instead.
#pragma once

#include <stdint.h>

#include "platform_binding.h"

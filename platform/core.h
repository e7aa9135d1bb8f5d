// Core operations of the processor that firmware code needs beyond register access.
#pragma once

#include <stdint.h>

#include "platform_binding.h"

// Declared here, defined by the binding (inline or out of line):
//
//   uint8_t  CoreExclusiveLoadByte(volatile uint8_t *pucAddr);
//       load-exclusive of one byte; arms the exclusive monitor.
//   uint32_t CoreExclusiveStoreByte(volatile uint8_t *pucAddr, uint8_t ucValue);
//       store-exclusive of one byte: 0 when stored, 1 when the monitor was lost (an interrupt
//       was taken since the load) and nothing was stored.
//   void     CoreWaitForInterrupt(void);      sleep until an interrupt is pending
//   void     CoreInterruptsEnable(void);      clear the processor's interrupt mask
//   void     CoreInterruptsDisable(void);     set it
//   bool     CoreInterruptsMasked(void);      whether it is set
//   void     CoreDelayLoop(uint32_t ulCount); busy loop, ulCount iterations of 3 cycles
//   [[noreturn]] void CoreHalt(const char *pcWhy);
//       the endless loop that every "stop here for ever" of the firmware uses; pcWhy names the
//       place for the simulator's report and costs nothing on the board.
//   void     CoreRuntimeInit(void);
//       start-up runtime: initialised data copied from its image, the rest zeroed (the PC's
//       loader has already done this there).

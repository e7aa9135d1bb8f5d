// Calls into the microcontroller's ROM peripheral library, by table and slot.
//
// ROM_OPERATIONS is the one statement of where each operation sits and what its type is:
// X(k, s, name, type) for the operation at word s of ROM table k (platform/rom_table.h). The
// calls below, ROM_<name>(...), are made from it, and so are the ROM's own tables
// (rom/rom_tables.cpp), where the compiler checks each of our implementations against the type
// stated here. On the PC the tables hold those implementations, which reach the models through
// the same register layer as the rest of the firmware.
#pragma once

#include <stdint.h>

#include "platform/rom_table.h"
#include "platform/types.h"

#define ROM_OPERATIONS(X)                                                                                     \
    /* Table 3: I2C master. */                                                                                \
    X(3, 0, I2CMasterDataPut, void(uint32_t ulBase, uint8_t ucData))                                          \
    X(3, 1, I2CMasterInitExpClk, void(uint32_t ulBase, uint32_t ulI2CClk, tBoolean bFast))                    \
    X(3, 3, I2CMasterEnable, void(uint32_t ulBase))                                                           \
    X(3, 11, I2CMasterIntStatus, tBoolean(uint32_t ulBase, tBoolean bMasked))                                 \
    X(3, 13, I2CMasterIntClear, void(uint32_t ulBase))                                                        \
    X(3, 15, I2CMasterSlaveAddrSet, void(uint32_t ulBase, uint8_t ucSlaveAddr, tBoolean bReceive))            \
    X(3, 18, I2CMasterControl, void(uint32_t ulBase, uint32_t ulCmd))                                         \
    X(3, 20, I2CMasterDataGet, uint32_t(uint32_t ulBase))                                                     \
    /* Table 4: GPIO. */                                                                                      \
    X(4, 0, GPIOPinWrite, void(uint32_t ulPort, uint8_t ucPins, uint8_t ucVal))                               \
    X(4, 1, GPIODirModeSet, void(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO))                          \
    X(4, 3, GPIOIntTypeSet, void(uint32_t ulPort, uint8_t ucPins, uint32_t ulIntType))                        \
    X(4, 5, GPIOPadConfigSet, void(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPadType)) \
    X(4, 7, GPIOPinIntEnable, void(uint32_t ulPort, uint8_t ucPins))                                          \
    X(4, 9, GPIOPinIntStatus, uint32_t(uint32_t ulPort, tBoolean bMasked))                                    \
    X(4, 10, GPIOPinIntClear, void(uint32_t ulPort, uint8_t ucPins))                                          \
    X(4, 14, GPIOPinTypeGPIOInput, void(uint32_t ulPort, uint8_t ucPins))                                     \
    X(4, 15, GPIOPinTypeGPIOOutput, void(uint32_t ulPort, uint8_t ucPins))                                    \
    X(4, 16, GPIOPinTypeI2C, void(uint32_t ulPort, uint8_t ucPins))                                           \
    /* Table 5: ADC. */                                                                                       \
    X(5, 2, ADCIntEnable, void(uint32_t ulBase, uint32_t ulSequenceNum))                                      \
    X(5, 5, ADCSequenceEnable, void(uint32_t ulBase, uint32_t ulSequenceNum))                                 \
    X(5, 7, ADCSequenceConfigure,                                                                             \
      void(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulTrigger, uint32_t ulPriority))                 \
    X(5, 8, ADCSequenceStepConfigure,                                                                         \
      void(uint32_t ulBase, uint32_t ulSequenceNum, uint32_t ulStep, uint32_t ulConfig))                      \
    X(5, 14, ADCHardwareOversampleConfigure, void(uint32_t ulBase, uint32_t ulFactor))                        \
    /* Table 10: SysTick. */                                                                                  \
    X(10, 1, SysTickEnable, void(void))                                                                       \
    X(10, 3, SysTickIntEnable, void(void))                                                                    \
    X(10, 5, SysTickPeriodSet, void(uint32_t ulPeriod))                                                       \
    /* Table 11: general-purpose timers. */                                                                   \
    X(11, 1, TimerEnable, void(uint32_t ulBase, uint32_t ulTimer))                                            \
    X(11, 3, TimerConfigure, void(uint32_t ulBase, uint32_t ulConfig))                                        \
    X(11, 5, TimerControlTrigger, void(uint32_t ulBase, uint32_t ulTimer, tBoolean bEnable))                  \
    X(11, 14, TimerLoadSet, void(uint32_t ulBase, uint32_t ulTimer, uint32_t ulValue))                        \
    /* Table 13: system control. */                                                                           \
    X(13, 5, SysCtlPeripheralReset, void(uint32_t ulPeripheral))                                              \
    X(13, 6, SysCtlPeripheralEnable, void(uint32_t ulPeripheral))                                             \
    X(13, 23, SysCtlClockSet, void(uint32_t ulConfig))                                                        \
    X(13, 24, SysCtlClockGet, uint32_t(void))                                                                 \
    /* Table 14: interrupt controller. Interrupts are named by vector number (16 + request). */               \
    X(14, 0, IntEnable, void(uint32_t ulInterrupt))                                                           \
    X(14, 1, IntMasterEnable, tBoolean(void))                                                                 \
    X(14, 3, IntDisable, void(uint32_t ulInterrupt))

// The operation at word ulSlot of table ulTable, called with its own parameter types: the
// arguments convert as they would for a direct call, and the address is read from the table at
// the call, as on the board.
template <uint32_t ulTable, uint32_t ulSlot, typename tFunction> struct tRomOperation;

template <uint32_t ulTable, uint32_t ulSlot, typename tResult, typename... tParams>
struct tRomOperation<ulTable, ulSlot, tResult(tParams...)> {
    typedef tResult tFunction(tParams...);

    tResult operator()(tParams... args) const
    {
        return reinterpret_cast<tFunction *>(RomTableEntry(ulTable, ulSlot))(args...);
    }
};

#define ROM_DECLARE_OPERATION(k, s, name, type) inline constexpr tRomOperation<k, s, type> ROM_##name{};
ROM_OPERATIONS(ROM_DECLARE_OPERATION)
#undef ROM_DECLARE_OPERATION

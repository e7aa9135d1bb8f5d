// The ROM's operation tables, word by word. Each operation keeps the slot the firmware's
// periph/rom.h calls it by; the words between are operations this system does not provide.

#include "rom/rom_tables.h"

#include "periph/gpio.h"
#include "periph/sysctl.h"
#include "rom/rom_ops.h"

// Casts an operation's address to the tables' one pointer type, which drops its real signature. A
// caller must cast the word back to the exact type of the operation before calling it, and the
// compiler cannot check that the two agree.
#define OP(f) reinterpret_cast<tRomFunction>(&(f))
// Holds the place of an operation that is absent. A slot number is nothing but the position in the
// initialiser, so adding or removing one entry moves every later operation to a wrong slot. In the
// I2C table, for example, seven of these after slot 3 fill 4 to 10 and put I2CMasterIntStatus at
// 11.
#define NONE  nullptr

// Table 3: I2C master.
static const tRomFunction g_pfnI2CTable[] = {
    OP(I2CMasterDataPut),      // 0
    OP(I2CMasterInitExpClk),   // 1
    NONE,                      // 2
    OP(I2CMasterEnable),       // 3
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, // 4-10
    OP(I2CMasterIntStatus),    // 11
    NONE,                      // 12
    OP(I2CMasterIntClear),     // 13
    NONE,                      // 14
    OP(I2CMasterSlaveAddrSet), // 15
    NONE, NONE,                // 16-17
    OP(I2CMasterControl),      // 18
    NONE,                      // 19
    OP(I2CMasterDataGet),      // 20
};

// Table 4: GPIO.
static const tRomFunction g_pfnGPIOTable[] = {
    OP(GPIOPinWrite),          // 0
    OP(GPIODirModeSet),        // 1
    NONE,                      // 2
    OP(GPIOIntTypeSet),        // 3
    NONE,                      // 4
    OP(GPIOPadConfigSet),      // 5
    NONE,                      // 6
    OP(GPIOPinIntEnable),      // 7
    NONE,                      // 8
    OP(GPIOPinIntStatus),      // 9
    OP(GPIOPinIntClear),       // 10
    NONE, NONE, NONE,          // 11-13
    OP(GPIOPinTypeGPIOInput),  // 14
    OP(GPIOPinTypeGPIOOutput), // 15
    OP(GPIOPinTypeI2C),        // 16
};

// Table 5: ADC.
static const tRomFunction g_pfnADCTable[] = {
    NONE, NONE,                          // 0-1
    OP(ADCIntEnable),                    // 2
    NONE, NONE,                          // 3-4
    OP(ADCSequenceEnable),               // 5
    NONE,                                // 6
    OP(ADCSequenceConfigure),            // 7
    OP(ADCSequenceStepConfigure),        // 8
    NONE, NONE, NONE, NONE, NONE,        // 9-13
    OP(ADCHardwareOversampleConfigure),  // 14
};

// Table 10: SysTick.
static const tRomFunction g_pfnSysTickTable[] = {
    NONE,                  // 0
    OP(SysTickEnable),     // 1
    NONE,                  // 2
    OP(SysTickIntEnable),  // 3
    NONE,                  // 4
    OP(SysTickPeriodSet),  // 5
};

// Table 11: general-purpose timers.
static const tRomFunction g_pfnTimerTable[] = {
    NONE,                     // 0
    OP(TimerEnable),          // 1
    NONE,                     // 2
    OP(TimerConfigure),       // 3
    NONE,                     // 4
    OP(TimerControlTrigger),  // 5
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, // 6-13
    OP(TimerLoadSet),         // 14
};

// Table 13: system control.
static const tRomFunction g_pfnSysCtlTable[] = {
    NONE, NONE, NONE, NONE, NONE,    // 0-4
    OP(SysCtlPeripheralReset),       // 5
    OP(SysCtlPeripheralEnable),      // 6
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, // 7-22
    OP(SysCtlClockSet),              // 23
    OP(SysCtlClockGet),              // 24
};

// Table 14: interrupt controller.
static const tRomFunction g_pfnInterruptTable[] = {
    OP(IntEnable),        // 0
    OP(IntMasterEnable),  // 1
    NONE,                 // 2
    OP(IntDisable),       // 3
};

// The array decays to a pointer to its first word, so its length is lost here and has to travel
// separately through SLOTS.
#define TABLE(t) (t)
// Counts the entries at compile time, placeholders included. It needs the array itself, as a
// pointer would give a meaningless quotient. The cast limits a table to 255 words; the longest
// here, system control, has 25 (slots 0 to 24).
#define SLOTS(t) static_cast<uint8_t>(sizeof(t) / sizeof((t)[0]))

// On the board these are the table words themselves: rom/board/rom.ld puts them at 0x0100001C.
extern "C" __attribute__((section(".rom_table_words"), used)) const tRomFunction *const g_ppfnRomTables[ROM_TABLE_COUNT] = {
    TABLE(g_pfnI2CTable), TABLE(g_pfnGPIOTable), TABLE(g_pfnADCTable), nullptr, nullptr, nullptr, nullptr,
    TABLE(g_pfnSysTickTable), TABLE(g_pfnTimerTable), nullptr, TABLE(g_pfnSysCtlTable), TABLE(g_pfnInterruptTable),
};

// Entry i is the length of the table at entry i of g_ppfnRomTables, so both lists must keep the
// same order and change together. The values come out as 21, 17, 15, four zeros, 6, 15, 0, 25 and
// 4: tables 6 to 9 and 12 have a null pointer above and a zero here. Code that walks a table has
// to stop at this count, because nothing in the table marks its end.
extern "C" const uint8_t g_pucRomTableSlots[ROM_TABLE_COUNT] = {
    SLOTS(g_pfnI2CTable), SLOTS(g_pfnGPIOTable), SLOTS(g_pfnADCTable), 0, 0, 0, 0,
    SLOTS(g_pfnSysTickTable), SLOTS(g_pfnTimerTable), 0, SLOTS(g_pfnSysCtlTable), SLOTS(g_pfnInterruptTable),
};

#include "rom/host/install.h"

#include "periph/gpio.h"
#include "periph/sysctl.h"
#include "platform/host/host_core.h"
#include "rom/rom_ops.h"

namespace rom {

namespace {

template <typename Function> void put(uint32_t table, uint32_t slot, Function *function)
{
    platform::HostRomTableSet(table, slot, reinterpret_cast<platform::RomFunction>(function));
}

} // namespace

void install()
{
    put(3, 0, I2CMasterDataPut);
    put(3, 1, I2CMasterInitExpClk);
    put(3, 3, I2CMasterEnable);
    put(3, 11, I2CMasterIntStatus);
    put(3, 13, I2CMasterIntClear);
    put(3, 15, I2CMasterSlaveAddrSet);
    put(3, 18, I2CMasterControl);
    put(3, 20, I2CMasterDataGet);

    put(4, 0, GPIOPinWrite);
    put(4, 1, GPIODirModeSet);
    put(4, 3, GPIOIntTypeSet);
    put(4, 5, GPIOPadConfigSet);
    put(4, 7, GPIOPinIntEnable);
    put(4, 9, GPIOPinIntStatus);
    put(4, 10, GPIOPinIntClear);
    put(4, 14, GPIOPinTypeGPIOInput);
    put(4, 15, GPIOPinTypeGPIOOutput);
    put(4, 16, GPIOPinTypeI2C);

    put(5, 2, ADCIntEnable);
    put(5, 5, ADCSequenceEnable);
    put(5, 7, ADCSequenceConfigure);
    put(5, 8, ADCSequenceStepConfigure);
    put(5, 14, ADCHardwareOversampleConfigure);

    put(10, 1, SysTickEnable);
    put(10, 3, SysTickIntEnable);
    put(10, 5, SysTickPeriodSet);

    put(11, 1, TimerEnable);
    put(11, 3, TimerConfigure);
    put(11, 5, TimerControlTrigger);
    put(11, 14, TimerLoadSet);

    put(13, 5, SysCtlPeripheralReset);
    put(13, 6, SysCtlPeripheralEnable);
    put(13, 23, SysCtlClockSet);
    put(13, 24, SysCtlClockGet);

    put(14, 0, IntEnable);
    put(14, 1, IntMasterEnable);
    put(14, 3, IntDisable);
}

} // namespace rom

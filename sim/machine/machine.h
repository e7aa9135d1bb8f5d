// The simulated board without its processor: the bus with every model mapped on it, the virtual
// clock, the interrupt controller and SysTick, the model-error list, peek and poke for tests and
// tools (ordinary accesses that take no time), and a debugger's read that changes nothing
// (debug_read). A processor (sim/core/processor.h) runs firmware on it; the models
// never know which one. Every part is wired in one place, sim/machine/board_assembly.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/device.h"
#include "sim/core/errors.h"
#include "sim/core/observer.h"
#include "sim/core/scheduler.h"
#include "sim/machine/board_config.h"
#include "sim/mcu/core_peripherals.h"
#include "sim/mcu/system_control.h"

namespace sim {

class SystemControl;
class GpioPort;
class I2cMaster;
class Epi;
class IdEeprom;
class Fpga;
class SramBoard;
class Ssi;
class Adc;
class GpTimer;
class LcdPanel;
class CameraSensor;
class TouchPanel;
class SdCardSlot;

// One access of a processor to the bus: what it read, how many processor cycles the device
// took, and, when the access did not complete, why (the processor takes a bus fault).
struct BusAccess {
    uint32_t value = 0;
    uint32_t cycles = 0;
    std::string fault;
    bool ok() const { return fault.empty(); }
};

class Machine {
public:
    // `start`: the clock's time at power-up (Scheduler::start_at).
    explicit Machine(const BoardConfig &config = {}, Time start = 0);
    virtual ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    const BoardConfig &config() const { return config_; }

    // The parts.
    Scheduler &scheduler() { return scheduler_; }
    const Scheduler &scheduler() const { return scheduler_; }
    ModelErrors &errors() { return errors_; }
    const ModelErrors &errors() const { return errors_; }
    Bus &bus() { return bus_; }
    CorePeripherals &core() { return *core_; }
    const CorePeripherals &core() const { return *core_; }
    SystemControl &sysctl() { return *sysctl_; }
    // Port 'A' to 'H' or 'J'.
    GpioPort &gpio(char port);
    I2cMaster &i2c0() { return *i2c0_; }
    Epi &epi() { return *epi_; }
    Ssi &ssi0() { return *ssi0_; }
    const Ssi &ssi0() const { return *ssi0_; }
    Adc &adc0() { return *adc0_; }
    GpTimer &timer1() { return *timer1_; }
    TouchPanel &touch_panel() { return *touch_panel_; }
    SdCardSlot &sd_slot() { return *sd_slot_; }
    const SdCardSlot &sd_slot() const { return *sd_slot_; }
    // The daughter board's parts; nullptr where the fitted board has none.
    IdEeprom *id_eeprom() { return id_eeprom_; }
    Fpga *fpga() { return fpga_; }
    const Fpga *fpga() const { return fpga_; }
    SramBoard *sram_board() { return sram_board_; }

    // What every part is handed: the clock, the error list, the bus-fault latch.
    PartContext part_context() { return {scheduler_, errors_, faults_, &observer_}; }
    // Every part the machine owns, in the order they were added.
    const std::vector<std::unique_ptr<Part>> &parts() const { return devices_; }
    // Adds a part the machine owns (constructed as T(part_context(), args...)).
    template <typename T, typename... Args> T &add(Args &&...args)
    {
        auto device = std::make_unique<T>(part_context(), std::forward<Args>(args)...);
        T &ref = *device;
        devices_.push_back(std::move(device));
        return ref;
    }
    // Maps an on-chip peripheral: its registers at [base, base + size), its clock gate and
    // reset bit in system control.
    void map_peripheral(uint32_t base, uint32_t size, Device &device, ClockGate gate);

    // The microcontroller's system reset (AIRCR.SYSRESETREQ), time going on: the core's
    // peripherals, system control and every peripheral behind a clock gate back to their reset
    // state, as at power-up. The parts off the chip are on the board's power and keep their
    // state (sim/README.md, "System reset"); they see only the pins going back to inputs. The
    // processor resets its core itself.
    void system_reset();

    Time now() const { return scheduler_.now(); }
    uint32_t cpu_hz() const { return scheduler_.cpu_hz(); }

    // A processor's access: the device answers, nothing else happens (the processor decides
    // what time it costs and whether interrupts come first). A failed access is added to the
    // error list as "bus fault: ..." and returned with its reason.
    BusAccess access(uint32_t addr, uint32_t value, unsigned size, bool write);

    // Harness-side register access: no time spent, faults recorded as model errors. For tests
    // and tools that look at or set up a model through its registers.
    uint32_t peek(uint32_t addr, unsigned size = 4);
    void poke(uint32_t addr, uint32_t value, unsigned size = 4);
    // A debugger's access. A read changes nothing and records nothing (Device::debug_read: a
    // FIFO is not emptied by looking at it); false where nothing is mapped, the device's clock
    // is off or the device cannot show it. A write is the write a processor makes, its model
    // errors recorded as any other's, without time; false where nothing would take it.
    bool debug_read(uint32_t addr, unsigned size, uint32_t &value);
    bool debug_write(uint32_t addr, uint32_t value, unsigned size);

    // Whoever watches the machine (sim/core/observer.h), nullptr for nobody; one at a time
    // (sim/observe/observers.h fans out to several). Peeks, pokes and a debugger's accesses
    // are not told: they are not the firmware's.
    void set_observer(Observer *observer);
    Observer *observer() const { return observer_; }

private:
    void assemble();
    BusAccess answer(uint32_t addr, uint32_t value, unsigned size, bool write, bool tell);
    [[gnu::noinline]] void tell_access(const Bus::Region &region, uint32_t addr, uint32_t value, unsigned size,
                                       bool write);
    // An access the bus refuses before any device sees it: its fault, recorded.
    [[gnu::noinline]] void refuse(BusAccess &result, const Bus::Region *region, uint32_t addr, unsigned size,
                                  bool write);

    BoardConfig config_;
    Scheduler scheduler_;
    ModelErrors errors_;
    Bus bus_;
    std::vector<std::unique_ptr<Part>> devices_;
    CorePeripherals *core_ = nullptr;
    SystemControl *sysctl_ = nullptr;
    GpioPort *gpio_[9] = {};
    I2cMaster *i2c0_ = nullptr;
    Epi *epi_ = nullptr;
    Ssi *ssi0_ = nullptr;
    Adc *adc0_ = nullptr;
    GpTimer *timer1_ = nullptr;
    TouchPanel *touch_panel_ = nullptr;
    SdCardSlot *sd_slot_ = nullptr;
    IdEeprom *id_eeprom_ = nullptr;
    Fpga *fpga_ = nullptr;
    SramBoard *sram_board_ = nullptr;
    BusFaults faults_; // the models report a failed access here (Device::bus_fault)
    Observer *observer_ = nullptr;
};

} // namespace sim

// The simulated board: the processor's bus with every model mapped on it, the virtual clock, the
// interrupt controller, the model-error list and the firmware's execution context. Board is the
// platform's HostCore: every register access, bit-band access, exclusive access, delay and wait
// of the firmware comes here (see sim/README.md for how it all fits together).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_core.h"
#include "platform/vector.h"
#include "sim/board_config.h"
#include "sim/bus.h"
#include "sim/core_peripherals.h"
#include "sim/device.h"
#include "sim/errors.h"
#include "sim/firmware_context.h"
#include "sim/scheduler.h"

namespace sim {

class SystemControl;
class GpioPort;
class I2cMaster;
class Epi;
class IdEeprom;
class Fpga;
class SramBoard;

// Devices added in their own files register an attach function; every Board calls them after
// its microcontroller models and daughter board are in place, in ascending `order` (then name).
// Typical use, at namespace scope of the device's .cpp:
//     static const sim::BoardPart kPart{"ssi0", 100, [](sim::Board &b, const sim::BoardConfig &c) { ... }};
using BoardPartAttach = void (*)(class Board &board, const BoardConfig &config);
struct BoardPart {
    BoardPart(const char *name, int order, BoardPartAttach attach);
};

// The processor clock gate of a peripheral: bit `bit` of run-mode gating register `reg`
// (0, 1, 2 for RCGC0, RCGC1, RCGC2), the same bit of the peripheral-reset register.
struct ClockGate {
    unsigned reg;
    unsigned bit;
};

struct BoardStats {
    uint64_t accesses = 0;      // register accesses of the firmware
    uint64_t memory_polls = 0;  // bit-band accesses of its RAM
    uint64_t exceptions = 0;    // interrupts and SysTick taken
    uint64_t fast_forwards = 0; // idle polls skipped to the next event
    uint64_t by_vector[NUM_VECTORS] = {};
    double host_seconds = 0;    // host time spent in run_for/call (for performance reports)
};

class Board final : public platform::HostCore {
public:
    explicit Board(const BoardConfig &config = {});
    ~Board() override;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    const BoardConfig &config() const { return config_; }

    // The parts.
    Scheduler &scheduler() { return scheduler_; }
    const Scheduler &scheduler() const { return scheduler_; }
    ModelErrors &errors() { return errors_; }
    const ModelErrors &errors() const { return errors_; }
    Bus &bus() { return bus_; }
    CorePeripherals &core() { return *core_; }
    SystemControl &sysctl() { return *sysctl_; }
    // Port 'A' to 'H' or 'J'.
    GpioPort &gpio(char port);
    I2cMaster &i2c0() { return *i2c0_; }
    Epi &epi() { return *epi_; }
    // The daughter board's parts; nullptr where the fitted board has none.
    IdEeprom *id_eeprom() { return id_eeprom_; }
    Fpga *fpga() { return fpga_; }
    SramBoard *sram_board() { return sram_board_; }

    // Adds a device the board owns (constructed as T(board, args...)).
    template <typename T, typename... Args> T &add(Args &&...args)
    {
        auto device = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T &ref = *device;
        devices_.push_back(std::move(device));
        return ref;
    }
    // A device by name and type, or nullptr.
    template <typename T> T *find(std::string_view name) const
    {
        for (const auto &device : devices_) {
            if (device->name() == name) {
                return dynamic_cast<T *>(device.get());
            }
        }
        return nullptr;
    }
    // Maps an on-chip peripheral: its registers at [base, base + size), its clock gate and
    // reset bit in system control.
    void map_peripheral(uint32_t base, uint32_t size, Device &device, ClockGate gate);

    // Run control. The firmware runs on its own context; the harness (a test, camsim) runs it
    // for a span of simulated time, gets control back, inspects or injects, and runs on.
    //
    // Prepares the firmware's reset: ResetISR (entry 1) runs on the firmware context from the
    // next run_for(). Interrupts are taken through the same table.
    void start(const tVectorEntry *vectors);
    // Runs for `span` of simulated time (the models run on to the end of it after a halt).
    void run_for(Time span);
    void run_ms(uint64_t ms) { run_for(milliseconds(ms)); }
    // Runs `job` on the firmware context, taking interrupts through `vectors` if given, for at
    // most `limit` of simulated time. True when the job returned; false when it halted or is
    // still under way (run_for goes on with it).
    bool call(std::function<void()> job, Time limit = 60 * kSecond, const tVectorEntry *vectors = nullptr);

    bool halted() const { return halted_; }
    const std::string &halt_reason() const { return halt_reason_; }
    Time now() const { return scheduler_.now(); }
    uint32_t cpu_hz() const { return scheduler_.cpu_hz(); }
    bool interrupts_masked() const { return masked_; }
    const BoardStats &stats() const { return stats_; }

    // Harness-side register access: no interrupt point, no time spent, faults recorded as model
    // errors. For tests that look at or set up a model through its registers.
    uint32_t peek(uint32_t addr, unsigned size = 4);
    void poke(uint32_t addr, uint32_t value, unsigned size = 4);

    // Models report a failed access here (Device::bus_fault).
    void signal_bus_fault(std::string message);

    // platform::HostCore: the firmware's side.
    uint32_t Read(uint32_t addr, unsigned size) override;
    void Write(uint32_t addr, uint32_t value, unsigned size) override;
    void MemoryAccess(const volatile void *addr, bool write) override;
    void ExclusiveAccess() override;
    void Delay(uint64_t cycles) override;
    void WaitForInterrupt() override;
    void SetInterruptMask(bool masked) override;
    bool InterruptMasked() const override { return masked_; }
    [[noreturn]] void Halt(const char *why) override;

private:
    uint32_t access(uint32_t addr, uint32_t value, unsigned size, bool write, bool harness);
    bool on_context() const { return context_ && context_->on_context(); }
    void interrupt_point();
    void take_interrupts();
    void spend_cycles(uint64_t cycles) { scheduler_.advance(scheduler_.cycles_to_time(cycles)); }
    void pause_if_due();
    void note_poll(uint64_t key);
    void reset_poll() { poll_streak_ = 0; }
    [[noreturn]] void halt(std::string reason);
    void run_context(Time span);

    BoardConfig config_;
    Scheduler scheduler_;
    ModelErrors errors_;
    Bus bus_;
    std::vector<std::unique_ptr<Device>> devices_;
    CorePeripherals *core_ = nullptr;
    SystemControl *sysctl_ = nullptr;
    GpioPort *gpio_[9] = {};
    I2cMaster *i2c0_ = nullptr;
    Epi *epi_ = nullptr;
    IdEeprom *id_eeprom_ = nullptr;
    Fpga *fpga_ = nullptr;
    SramBoard *sram_board_ = nullptr;

    std::unique_ptr<FirmwareContext> context_;
    const tVectorEntry *vectors_ = nullptr;
    Time deadline_ = 0;
    bool masked_ = false;
    bool in_handler_ = false;
    bool halted_ = false;
    std::string halt_reason_;
    std::string pending_fault_;

    // Idle-poll detection: the firmware reading the same few things over and over, with nothing
    // written and no event or interrupt in between.
    static constexpr unsigned kPollWindow = 4;
    static constexpr unsigned kPollStreak = 4;
    uint64_t poll_keys_[kPollWindow] = {};
    unsigned poll_next_ = 0;
    unsigned poll_streak_ = 0;
    uint64_t poll_events_ = 0;

    BoardStats stats_;
};

} // namespace sim

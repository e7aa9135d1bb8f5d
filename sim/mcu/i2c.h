// The I2C0 master at 0x40020000 and the bus it drives.
//
// Slaves attach to the bus by 7-bit address and see the transfer as a slave would: an address
// phase (acknowledged or not), bytes written to them (each acknowledged or not), bytes read from
// them (each acknowledged by the master or not), repeated starts and the stop.
//
// The master runs one command at a time: written to MCS, it takes the time of the programmed bit
// rate (SCL period = 20 * (1 + TPR) system clocks; nine bit times per byte, one more for a start
// or stop), during which MCS reads busy; then the slaves act, the status bits settle and the raw
// interrupt is set. A command while busy, with the master disabled, or out of the protocol's
// order is a model error. inject_arbitration_loss() makes the next start lose the bus.
#pragma once

#include <cstdint>
#include <map>

#include "sim/core/device.h"
#include "sim/core/wires.h"

namespace sim {

class GpioPort;

class I2cMaster final : public RegisterDevice {
public:
    static constexpr uint32_t kBase = 0x40020000;

    // `line`: its interrupt line; `port_b`: the port whose PB2 and PB3 are SCL and SDA.
    I2cMaster(const PartContext &context, Line line, const GpioPort &port_b);

    void attach(uint8_t address, I2cSlave &slave) { slaves_[address] = &slave; }
    void detach(uint8_t address) { slaves_.erase(address); }
    void inject_arbitration_loss(unsigned starts = 1) { arbitration_losses_ += starts; }

    bool busy() const { return busy_; }
    bool owns_bus() const { return state_ != State::idle; }
    uint64_t commands() const { return commands_; }
    unsigned resets() const { return resets_; }

    void reset() override;

private:
    enum class State { idle, transmit, receive };
    void command(uint32_t value);
    void complete(uint32_t value);
    void set_interrupt();
    uint32_t status() const;
    Time bit_time() const { return scheduler().cycles_to_time(20ull * (1 + mtpr_->value)); }

    Register *msa_, *mdr_, *mtpr_, *mimr_, *mris_, *mcr_;
    Line line_;
    const GpioPort &port_b_;
    uint32_t error_bits_ = 0;
    bool busy_ = false;
    State state_ = State::idle;
    I2cSlave *current_ = nullptr;
    EventId event_ = 0;
    // The command under way, for an observer told at its end: when it began, its bit time,
    // and whether the master held the bus (the clock low) before it.
    Time command_start_ = 0;
    Time command_bit_time_ = 0;
    bool held_before_ = false;
    unsigned arbitration_losses_ = 0;
    uint64_t commands_ = 0;
    unsigned resets_ = 0;
    std::map<uint8_t, I2cSlave *> slaves_;
};

} // namespace sim

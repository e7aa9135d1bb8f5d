/*
 * Plays the I2C master one command at a time. A write to I2CMCS is checked by command(), takes its
 * time on the bus as a scheduled event and has its effect on the slaves in complete(), which also
 * sets the error bits and raises the interrupt. Between commands state_ and current_ keep the
 * direction and the addressed slave, so a message can run over several commands until a STOP.
 * busy_ keeps a second command out meanwhile, and reset() drops a pending one.
 */
#include "sim/mcu/i2c.h"

#include "sim/core/observer.h"
#include "sim/mcu/gpio.h"

namespace sim {

namespace {
// I2CMCS has two sets of bits: these are written as a command, the next ones are read as status.
// Bit 0 is RUN in one and busy in the other.
constexpr uint32_t kRun = 1, kStart = 2, kStop = 4, kAck = 8;
constexpr uint32_t kBusy = 1u << 0, kError = 1u << 1, kAdrAck = 1u << 2, kDatAck = 1u << 3, kArbLost = 1u << 4,
                   kIdle = 1u << 5, kBusBusy = 1u << 6;
constexpr uint32_t kMfe = 1u << 4;
} // namespace

I2cMaster::I2cMaster(const PartContext &context, Line line, const GpioPort &port_b)
    : RegisterDevice(context, "i2c0", 0x1000), line_(std::move(line)), port_b_(port_b)
{
    msa_ = &define_value(0x000, "I2CMSA", 0xFF);
    define(
        0x004, "I2CMCS", Access::read_write, 0x0F, [this] { return status(); }, [this](uint32_t v) { command(v); });
    mdr_ = &define(0x008, "I2CMDR", Access::read_write, 0xFF, {}, [this](uint32_t v) {
        // complete() picks up the byte only when the command ends, so a write before then replaces
        // the byte being sent.
        if (busy_) {
            error("I2CMDR written while a transfer is under way");
        }
        mdr_->value = v & 0xFF;
    });
    mtpr_ = &define_value(0x00C, "I2CMTPR", 0x7F, 1, [this](uint32_t) {
        if (mtpr_->value == 0) {
            error("I2CMTPR of 0: the timer period must be at least 1");
        }
    });
    mimr_ = &define_value(0x010, "I2CMIMR", 0x1, 0, [this](uint32_t) { set_interrupt(); });
    mris_ = &define(0x014, "I2CMRIS", Access::read_only, 0, {});
    define(0x018, "I2CMMIS", Access::read_only, 0, [this] { return mris_->value & mimr_->value; });
    define(0x01C, "I2CMICR", Access::write_only, 0x1, {}).clearing(*mris_, 0x1).on_write([this](uint32_t) {
        set_interrupt();
    });
    mcr_ = &define_value(0x020, "I2CMCR", 0x31, 0, [this](uint32_t) {
        if (mcr_->value & 0x01) {
            error("I2CMCR: loopback is not used by this system");
        }
        if (mcr_->value & 0x20) {
            error("I2CMCR: the slave function is not used by this system");
        }
    });
}

void I2cMaster::reset()
{
    ++resets_;
    // Cancelled first, so that complete() cannot run for a command from before the reset. The
    // slave gets its stop() while current_ still points to it.
    scheduler().cancel(event_);
    event_ = 0;
    if (current_ != nullptr) {
        current_->stop(); // the bus is released
    }
    RegisterDevice::reset();
    error_bits_ = 0;
    busy_ = false;
    state_ = State::idle;
    current_ = nullptr;
    set_interrupt();
}

// A free bus without errors reads 0x20, a command under way 0x41, and an unanswered address with
// the bus still held 0x46.
uint32_t I2cMaster::status() const
{
    uint32_t value = error_bits_;
    if (busy_) {
        value |= kBusy;
    }
    if (!busy_ && state_ == State::idle) {
        value |= kIdle;
    }
    if (busy_ || state_ != State::idle) {
        value |= kBusBusy;
    }
    return value;
}

void I2cMaster::set_interrupt() { line_.set((mris_->value & mimr_->value) != 0); }

void I2cMaster::command(uint32_t value)
{
    value &= 0x0F;
    if (busy_) {
        error("command 0x%02X written to I2CMCS while the master is busy", value);
        return;
    }
    if (!(mcr_->value & kMfe)) {
        error("command 0x%02X with the master function disabled (I2CMCR)", value);
        return;
    }
    if (value == kStop && state_ == State::idle) {
        return; // a stop with the bus not held: the master ignores it
    }
    // A lone STOP is the one command allowed without RUN; START without RUN is refused here.
    if (!(value & kRun) && value != kStop) {
        error("command 0x%02X without RUN", value);
        return;
    }
    if (state_ == State::idle && (value & kRun) && !(value & kStart)) {
        error("command 0x%02X: RUN without START while the master does not hold the bus", value);
        return;
    }
    bool read = msa_->value & 1;
    // From here on the checks report but do not return, so the command still runs.
    if ((value & kRun) && !(value & kStart) && state_ != State::idle && read != (state_ == State::receive)) {
        error("command 0x%02X: the direction in I2CMSA changed without a repeated start", value);
    }
    if ((value & kAck) && !read) {
        error("command 0x%02X: ACK is for receiving, but I2CMSA selects transmit", value);
    }
    if ((value & kAck) && (value & kStop)) {
        error("command 0x%02X: the last byte before a stop must not be acknowledged", value);
    }
    // SCL and SDA are PB2 and PB3 (their port-control field selects I2C0 out of reset): the pins
    // must be handed to the controller, or nothing reaches the bus.
    if (value & kStart) {
        if (!port_b_.config(2).hardware || !port_b_.config(3).hardware) {
            error("command 0x%02X while PB2/PB3 are not handed to I2C0", value);
        }
    }
    ++commands_;
    busy_ = true;
    error_bits_ = 0;
    uint64_t bits = 0;
    // START with RUN takes 10 + 9 = 19 bit times, 20 with STOP as well; a further byte takes 9 and
    // a lone STOP 1.
    if (value & kStart) {
        bits += 1 + 9; // start and address
    }
    if (value & kRun) {
        bits += 9;
    }
    if (value & kStop) {
        bits += 1;
    }
    command_start_ = scheduler().now();
    command_bit_time_ = bit_time();
    held_before_ = state_ != State::idle;
    event_ = scheduler().after(bits * bit_time(), [this, value] { complete(value); });
}

void I2cMaster::complete(uint32_t value)
{
    event_ = 0;
    busy_ = false;
    bool read = msa_->value & 1;
    bool transfer = value & kRun;
    I2cTransfer seen{command_start_, command_bit_time_};
    seen.has_start = value & kStart;
    seen.repeated = held_before_;
    seen.address_byte = static_cast<uint8_t>(msa_->value);
    seen.has_stop = value & kStop;
    if (value & kStart) {
        // Each pending loss uses up one START. The master lets go of the bus and returns before
        // addressing a slave, so no byte moves, but the interrupt still comes.
        if (arbitration_losses_ > 0) {
            --arbitration_losses_;
            if (current_ != nullptr) {
                current_->stop();
                current_ = nullptr;
            }
            error_bits_ = kError | kArbLost;
            state_ = State::idle;
            mris_->value |= 1;
            set_interrupt();
            return;
        }
        // The lowest bit is the direction: 0x91 means address 0x48, read.
        auto found = slaves_.find(static_cast<uint8_t>(msa_->value >> 1));
        I2cSlave *slave = found == slaves_.end() ? nullptr : found->second;
        // A repeated start to another address ends the earlier slave's message; the same slave
        // gets a new start() without a stop().
        if (current_ != nullptr && current_ != slave) {
            current_->stop();
        }
        current_ = slave;
        state_ = read ? State::receive : State::transmit;
        if (slave == nullptr || !slave->start(read)) {
            // state_ stays transmit or receive, so the bus is held until a STOP in this command or
            // a later one.
            error_bits_ = kError | kAdrAck;
            transfer = false;
        } else {
            seen.address_ack = true;
        }
    }
    if (transfer && current_ != nullptr) {
        seen.has_data = true;
        if (state_ == State::transmit) {
            seen.data = static_cast<uint8_t>(mdr_->value);
            seen.data_ack = current_->write(static_cast<uint8_t>(mdr_->value));
            if (!seen.data_ack) {
                error_bits_ = kError | kDatAck;
            }
        } else {
            mdr_->value = current_->read((value & kAck) != 0);
            seen.data = static_cast<uint8_t>(mdr_->value);
            seen.data_ack = (value & kAck) != 0;
        }
    } else if (transfer && !seen.has_start) {
        seen.has_data = true; // a byte clocked with nobody addressed: nothing answers
        seen.data = read ? 0xFF : static_cast<uint8_t>(mdr_->value);
    }
    // Comes after the data, so the slave has handled the last byte before it hears stop().
    if (value & kStop) {
        if (current_ != nullptr) {
            current_->stop();
        }
        current_ = nullptr;
        state_ = State::idle;
    }
    if (Observer *watcher = observer()) [[unlikely]] {
        watcher->i2c_transfer(seen);
    }
    // Raised on success and failure alike; the status bits tell which.
    mris_->value |= 1;
    set_interrupt();
}

} // namespace sim

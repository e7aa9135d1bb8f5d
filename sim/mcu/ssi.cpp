/*
 * Runs the serial port as a chain of timed frames. A write to SSIDR queues a value; start_frame()
 * takes one value off that queue, works out how long its eight bits last and arms the frame timer.
 * When the timer fires, finish_frame() exchanges a byte with the device, queues the answer for
 * SSIDR reads and calls start_frame() again, so the chain runs until the transmit FIFO is empty or
 * the port is disabled. The busy flag keeps two frames from overlapping.
 */
#include "sim/mcu/ssi.h"

#include "sim/core/observer.h"
#include "sim/mcu/gpio.h"

namespace sim {
namespace {

constexpr uint32_t kCr1Lbm = 0x01; // loop-back
constexpr uint32_t kCr1Sse = 0x02; // port enable
constexpr uint32_t kCr1Ms = 0x04;  // slave
constexpr uint32_t kSrTfe = 0x01, kSrTnf = 0x02, kSrRne = 0x04, kSrRff = 0x08, kSrBsy = 0x10;

// Port A pins of SSI0 and their port-control code.
constexpr unsigned kClockPin = 2;
constexpr unsigned kRxPin = 4;
constexpr unsigned kTxPin = 5;
constexpr uint8_t kSsiFunction = 1;

} // namespace

Ssi::Ssi(const PartContext &context, GpioPort &port_a)
    : RegisterDevice(context, "ssi0", 0x1000), port_a_(port_a),
      frame_end_(context.scheduler, [this] { finish_frame(); })
{
    cr0_ = &define_value(0x000, "SSICR0", 0xFFFF, 0, [this](uint32_t) { cr0_written(); });
    cr1_ = &define_value(0x004, "SSICR1", 0x1F, 0, [this](uint32_t before) { cr1_written(before); });
    // A peek shows the oldest received entry without taking it out of the FIFO, and gives 0
    // without an error when there is none.
    define(
        0x008, "SSIDR", Access::read_write, 0xFFFF, [this] { return pop_rx(); }, [this](uint32_t v) { push_tx(v); })
        .peek = [this] { return rx_.empty() ? 0u : uint32_t(rx_.entries[rx_.head]); };
    define(0x00C, "SSISR", Access::read_only, 0, [this] { return status(); });
    cpsr_ = &define_value(0x010, "SSICPSR", 0xFF, 0, [this](uint32_t) { cpsr_written(); });
    define_value(0x014, "SSIIM", 0x0F);
    define(0x018, "SSIRIS", Access::read_only, 0, [] { return 0u; });
    define(0x01C, "SSIMIS", Access::read_only, 0, [] { return 0u; });
    define(0x020, "SSIICR", Access::write_only, 0x03, {}, [](uint32_t) {});
    define_value(0x024, "SSIDMACTL", 0x03);
}

void Ssi::reset()
{
    RegisterDevice::reset();
    // Left armed, the timer would call finish_frame() for a frame that the reset has dropped.
    frame_end_.disarm();
    tx_.clear();
    rx_.clear();
    busy_ = false;
}

uint32_t Ssi::bit_rate() const
{
    // Prescaler 2 with SCR 1 divides by 4, so a 50 MHz clock gives 12.5 Mbit/s. The prescaler is 0
    // out of reset, hence the check before dividing.
    uint32_t divider = cpsr_->value * (1 + ((cr0_->value >> 8) & 0xFF));
    return divider == 0 ? 0 : scheduler().cpu_hz() / divider;
}

uint32_t Ssi::status() const
{
    uint32_t sr = 0;
    sr |= tx_.empty() ? kSrTfe : 0;
    sr |= tx_.size() < kFifoDepth ? kSrTnf : 0;
    sr |= rx_.empty() ? 0 : kSrRne;
    sr |= rx_.size() == kFifoDepth ? kSrRff : 0;
    // The transmit FIFO is already empty while its last entry is being shifted, so TFE does not
    // mean the bytes are out; BSY holds until that frame ends.
    sr |= (busy_ || (!tx_.empty() && (cr1_->value & kCr1Sse))) ? kSrBsy : 0;
    return sr;
}

uint32_t Ssi::pop_rx()
{
    if (rx_.empty()) {
        error("SSIDR read with the receive FIFO empty");
        return 0;
    }
    return rx_.pop();
}

void Ssi::push_tx(uint32_t value)
{
    if (tx_.full()) {
        error("SSIDR written with the transmit FIFO full: 0x%04X lost", value);
        return;
    }
    tx_.push(static_cast<uint16_t>(value));
    // On an idle, enabled port the value leaves the FIFO at once, so nine quick writes fit and the
    // tenth finds it full. On a disabled port it waits for cr1_written().
    start_frame();
}

void Ssi::cr0_written()
{
    if (cr1_->value & kCr1Sse) {
        error("SSICR0 written while the port is enabled");
    }
}

void Ssi::cr1_written(uint32_t before)
{
    uint32_t value = cr1_->value;
    // The exclusive-or leaves the changed bits: 0x02 to 0x03 is reported, 0x02 to 0x00 is not,
    // since the port ends up disabled.
    if ((before & kCr1Sse) && (value & kCr1Sse) && ((before ^ value) & ~kCr1Sse)) {
        error("SSICR1 mode changed while the port is enabled");
    }
    // Enabling the port sends what was queued while it was off. A frame under way when the port is
    // disabled still finishes, but no other follows it.
    start_frame();
}

void Ssi::cpsr_written()
{
    if (cr1_->value & kCr1Sse) {
        error("SSICPSR written while the port is enabled");
    }
    uint32_t value = cpsr_->value;
    if (value < 2 || (value & 1)) {
        error("SSICPSR %u: the prescaler must be even, 2 to 254", value);
    }
}

int Ssi::tx_line() const
{
    const Routing &r = routing();
    if (r.tx) {
        return kTxFromPort;
    }
    return r.tx_level ? 1 : 0;
}

bool Ssi::routed(unsigned pin) const
{
    PinConfig c = port_a_.config(pin);
    return c.hardware && c.function == kSsiFunction && c.digital;
}

const Ssi::Routing &Ssi::routing() const
{
    // The cache holds PA5's level as well as the pin set-up, so it relies on the generation
    // changing for both.
    if (routing_generation_ != port_a_.generation()) {
        routing_generation_ = port_a_.generation();
        routing_.clock = routed(kClockPin);
        routing_.rx = routed(kRxPin);
        routing_.tx = routed(kTxPin);
        routing_.rx_pull_up = port_a_.config(kRxPin).pull_up;
        routing_.tx_level = port_a_.level(kTxPin);
    }
    return routing_;
}

void Ssi::start_frame()
{
    // The callers do not check whether a frame can start; this test does it for all of them.
    if (busy_ || tx_.empty() || !(cr1_->value & kCr1Sse)) {
        return;
    }
    // What the firmware's driver relies on: master, SPI frame format 0, 8-bit frames.
    uint32_t cr0 = cr0_->value;
    uint32_t frf = (cr0 >> 4) & 3, spo = (cr0 >> 6) & 1, sph = (cr0 >> 7) & 1, dss = cr0 & 0xF;
    if (frf != 0) {
        error("frame format %u: only the SPI format (FRF 0) is wired to the card", frf);
    } else if (spo != 0 || sph != 0) {
        error("SPI clock polarity %u, phase %u: the card takes frame format 0 only", spo, sph);
    }
    // The DSS field holds the width less one, so 7 means eight bits.
    if (dss != 7) {
        error("%u-bit frames: the card takes bytes", dss + 1);
    }
    if (cr1_->value & (kCr1Ms | kCr1Lbm)) {
        error("SSICR1 0x%X: the port must be a master without loop-back", cr1_->value);
    }
    if (cpsr_->value < 2) {
        error("frame sent with prescaler %u", cpsr_->value);
    }
    busy_ = true;
    tx_at_start_ = tx_line();
    shifting_ = tx_.pop();
    // Prescaler 4 with SCR 4 takes 8 * 4 * 5 = 160 cycles, 10 us at 16 MHz. Raising a prescaler
    // below 2 to 2 keeps the frame from having no length.
    uint64_t cycles = 8ull * (cpsr_->value < 2 ? 2 : cpsr_->value) * (1 + ((cr0_->value >> 8) & 0xFF));
    last_bit_rate_ = bit_rate();
    frame_start_ = scheduler().now();
    frame_end_.arm_after_cycles(cycles);
}

void Ssi::finish_frame()
{
    busy_ = false;
    frames_++;
    uint8_t mosi = static_cast<uint8_t>(shifting_);
    int line = tx_line();
    if (line != tx_at_start_) {
        error("PA5 changed between the port and a GPIO level during a frame");
    }
    if (line != kTxFromPort) {
        // The transmit pin is a GPIO (or nothing): the line stays at the pin's level.
        frames_gpio_tx_++;
        // A steady level gives eight equal bits, so the byte is all ones or all zeros.
        mosi = line == 1 ? 0xFF : 0x00;
    }
    std::optional<uint8_t> miso;
    if (!routing().clock) {
        error("frame sent with PA2 not handed to SSI0: no clock reaches the card");
    } else if (device_ != nullptr) {
        miso = device_->spi_exchange(mosi);
    }
    uint8_t received;
    if (!routing().rx) {
        error("frame received with PA4 not handed to SSI0");
        received = 0;
    } else {
        // Nobody driving: the pin's pull-up (or nothing, reading low).
        received = miso ? *miso : (routing().rx_pull_up ? 0xFF : 0x00);
    }
    if (Observer *watcher = observer()) [[unlikely]] {
        Time length = scheduler().now() - frame_start_;
        // The observer gets the device's own answer even when PA4 is not routed and the firmware
        // receives 0. It is told before the overrun test, so it also sees a byte that is then
        // lost.
        watcher->serial_frame(SerialFrame{frame_start_, length / 8, 8, mosi, miso ? *miso : received});
    }
    // Each frame sent also brings a byte in, so firmware that only writes fills this FIFO after
    // eight frames. The newest byte is dropped and the older ones stay.
    if (rx_.full()) {
        error("receive FIFO overrun: a received byte was lost");
    } else {
        rx_.push(received);
    }
    start_frame();
}

} // namespace sim

/*
 * Models the external bus controller: its registers are turned into address windows, and accesses
 * to those windows are passed on to the devices attached behind them. A write to a configuration
 * register runs decode(), which caches the windows, data width and access costs in decoded_. An
 * access arrives at EpiWindows, which adds the base address back and calls the controller; route()
 * then checks it against the cache and yields a device and an offset, or raises a bus fault. Pin
 * wiring is checked lazily: register writes and port changes only set pins_dirty_, and the next
 * access that passes the other checks calls check_pins().
 */
#include "sim/mcu/epi.h"

#include "sim/mcu/gpio.h"

namespace sim {

namespace {

constexpr uint32_t kBlockEnable = 1u << 4;
enum Mode : uint32_t { kGeneral = 0, kSdram = 1, kHost8 = 2, kHost16 = 3 };
// Indexed by the low two mode bits, so the rows must stay in the order of Mode.
constexpr uint32_t kModeWritable[4] = {0xDFCCFF33, 0xC7FF0203, 0x00D8FFF3, 0x00D8FFF3};
constexpr uint32_t kMode2Writable[4] = {0x80000000, 0x00000000, 0x87000000, 0x87000000};
constexpr uint32_t kWindowSizes[4] = {0x100, 0x10000, 0x1000000, 0x10000000};

// Where each bus signal comes out: port letter, pin.
struct SignalPin {
    char port;
    uint8_t pin;
};
// The index is the signal number, so an n-bit bus uses the first n entries: 16-bit data runs from
// PH3 to PF5.
constexpr SignalPin kSignalPins[32] = {{'H', 3}, {'H', 2}, {'C', 4}, {'C', 5}, {'C', 6}, {'C', 7}, {'H', 0}, {'H', 1},
                                       {'E', 0}, {'E', 1}, {'H', 4}, {'H', 5}, {'F', 4}, {'G', 0}, {'G', 1}, {'F', 5},
                                       {'J', 0}, {'J', 1}, {'J', 2}, {'J', 3}, {'D', 2}, {'D', 3}, {'B', 5}, {'B', 4},
                                       {'E', 2}, {'E', 3}, {'H', 6}, {'H', 7}, {'J', 4}, {'J', 5}, {'J', 6}, {'G', 7}};

// Decodes 0x60000000 to 0xDFFFFFFF for the controller.
class EpiWindows final : public Device {
public:
    EpiWindows(const PartContext &context, Epi &epi) : Device(context, "epi0.windows"), epi_(epi) {}
    uint32_t read(uint32_t offset, unsigned size) override { return epi_.window_read(kFirst + offset, size); }
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override
    {
        return epi_.window_debug_read(kFirst + offset, size, value);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        epi_.window_write(kFirst + offset, value, size);
    }
    uint32_t access_cycles(uint32_t, unsigned size, bool write) override { return epi_.window_cycles(size, write); }
    const RegisterDevice *registers_at(uint32_t &offset) const override
    {
        // The address is passed by value, so window_device() can replace `offset` with the one
        // inside the window, which the device behind it then refines.
        Device *device = epi_.window_device(kFirst + offset, offset);
        return device != nullptr ? device->registers_at(offset) : nullptr;
    }
    static constexpr uint32_t kFirst = Epi::kWindowsFirst;

private:
    Epi &epi_;
};

} // namespace

Epi::Epi(const PartContext &context, const Ports &ports) : RegisterDevice(context, "epi0", 0x1000), ports_(ports)
{
    // Shared by the registers that affect the windows: decoded_ must be rebuilt on each such
    // write, or accesses would go on using the old map and timing. The pins are marked too,
    // because a new mode or data size uses other data lines.
    auto note = [this](uint32_t) {
        written_ = true;
        pins_dirty_ = true;
        decode();
    };
    cfg_ = &define_value(0x000, "EPICFG", 0x1F, 0, note);
    baud_ = &define_value(0x004, "EPIBAUD", 0xFFFFFFFF, 0, note);
    // The mode registers' fields depend on the mode: their writable bits are checked here.
    mode_config_ = &define(0x010, "EPIMODECFG", Access::read_write, 0xFFFFFFFF, {}, [this, note](uint32_t v) {
        // The mask follows the mode EPICFG holds at this moment, so the mode has to be written
        // first. In mode 0, writing 0x07 reports bit 0x04 and keeps 0x03.
        uint32_t writable = kModeWritable[cfg_->value & 3];
        if (v & ~writable) {
            error("the mode register (mode %u) written with reserved bits 0x%08X", cfg_->value & 0xF, v & ~writable);
        }
        mode_config_->value = v & writable;
        note(0);
    });
    mode_config2_ = &define(0x014, "EPIMODECFG2", Access::read_write, 0xFFFFFFFF, {}, [this, note](uint32_t v) {
        uint32_t writable = kMode2Writable[cfg_->value & 3];
        if (v & ~writable) {
            error("the second mode register (mode %u) written with reserved bits 0x%08X", cfg_->value & 0xF,
                  v & ~writable);
        }
        mode_config2_->value = v & writable;
        note(0);
    });
    address_map_ = &define_value(0x01C, "EPIADDRMAP", 0xFF, 0, note);
    define(0x060, "EPISTAT", Access::read_only, 0, {});
    // Must come after the definitions above, since decode() reads through the register pointers.
    decode();

    windows_ = std::make_unique<EpiWindows>(context, *this);
    for (GpioPort *port : ports_) {
        // Only marks the pins, so firmware may set them up in any order before its first access.
        port->on_change([this](GpioPort &, unsigned) { pins_dirty_ = true; });
    }
}

Epi::~Epi() = default;

// The registers go back first because decode() reads them; decoding earlier would leave the old
// windows open. The attached devices stay attached.
void Epi::reset()
{
    RegisterDevice::reset();
    written_ = false;
    pins_dirty_ = true;
    decode();
}

// Every access through the windows needs the windows, the data width and the cost the
// registers give: worked out when a register changes, not on every access.
void Epi::decode()
{
    const uint32_t address_map = address_map_->value;
    Decoded d;
    d.enabled = cfg_->value & kBlockEnable;
    // A base of 0 means the window is closed, which codes 0 and 3 give. EPIADDRMAP 0x0A opens 16
    // MB of RAM window at 0x80000000 and leaves the peripheral window closed.
    d.ram_base = (address_map & 3) == 1 ? 0x60000000 : (address_map & 3) == 2 ? 0x80000000 : 0;
    d.ram_size = kWindowSizes[(address_map >> 2) & 3];
    d.peripheral_base = ((address_map >> 4) & 3) == 1 ? 0xA0000000 : ((address_map >> 4) & 3) == 2 ? 0xC0000000 : 0;
    d.peripheral_size = kWindowSizes[(address_map >> 6) & 3];
    d.bits = data_bits();
    for (unsigned size = 1; size <= 4; ++size) {
        d.cycles[0][size] = cycles_for(size, false);
        d.cycles[1][size] = cycles_for(size, true);
    }
    decoded_ = d;
}

// Gives 0 for a mode above 3: check_pins() then has no lines to check, and cycles_for()
// substitutes 8 so that it never divides by zero.
unsigned Epi::data_bits() const
{
    switch (cfg_->value & 0xF) {
    case kGeneral: {
        static const unsigned kBits[4] = {8, 16, 24, 32};
        return kBits[mode_config_->value & 3];
    }
    case kSdram:
    case kHost16: return 16;
    case kHost8: return 8;
    default: return 0;
    }
}

void Epi::check_pins()
{
    // Cleared before the loop, so the check is not repeated on each access, only after a register
    // or port changes again.
    pins_dirty_ = false;
    unsigned bits = data_bits();
    for (unsigned signal = 0; signal < bits && signal < 32; ++signal) {
        const SignalPin &where = kSignalPins[signal];
        PinConfig pin = ports_[GpioPort::index_of(where.port)]->config(where.pin);
        unsigned function = signal == 31 ? 9 : 8;
        if (!pin.hardware || pin.function != function || !pin.digital) {
            error("data signal %u (P%c%u) is not handed to the external bus", signal, where.port, where.pin);
        }
    }
}

// On success returns the device and sets `offset` from its window's base; on failure raises a bus
// fault and returns nullptr, so callers must test the result.
Device *Epi::route(uint32_t address, unsigned size, bool write, uint32_t &offset)
{
    const char *what = write ? "write" : "read";
    if (!clocked()) {
        bus_fault("%s through the external bus with EPI0's clock off", what);
        return nullptr;
    }
    const Decoded &d = decoded_;
    if (!d.enabled) {
        bus_fault("%s through the external bus before its mode is set (EPICFG 0x%02X)", what, cfg_->value);
        return nullptr;
    }
    Device *device = nullptr;
    // The unsigned subtraction tests both ends at once: an address below the base wraps to a huge
    // number. With base 0x80000000, 0x60000010 gives 0xE0000010, beyond any window size.
    if (d.ram_base != 0 && address - d.ram_base < d.ram_size) {
        offset = address - d.ram_base;
        device = ram_device_;
    } else if (d.peripheral_base != 0 && address - d.peripheral_base < d.peripheral_size) {
        offset = address - d.peripheral_base;
        device = peripheral_device_;
    } else {
        bus_fault("no external-bus window covers it (EPIADDRMAP 0x%02X)", address_map_->value);
        return nullptr;
    }
    if (device == nullptr) {
        bus_fault("nothing on the daughter board answers in that window");
        return nullptr;
    }
    const unsigned bits = d.bits;
    // A byte on a 16-bit bus is refused (8 < 16), while a word passes and reaches the device as
    // one access; only its cost is split. With 24-bit data every size is refused.
    if (bits == 24 || size * 8 < bits) {
        bus_fault("a %u-bit access, but the bus carries %u-bit data", size * 8, bits);
        return nullptr;
    }
    if (pins_dirty_) {
        check_pins();
    }
    return device;
}

uint32_t Epi::window_read(uint32_t address, unsigned size)
{
    uint32_t offset = 0;
    Device *device = route(address, size, false, offset);
    return device != nullptr ? device->read(offset, size) : 0;
}

Device *Epi::window_device(uint32_t address, uint32_t &offset) const
{
    // The windows the address map opens, as route() finds them, but quietly.
    const Decoded &d = decoded_;
    if (!clocked() || !d.enabled) {
        return nullptr;
    }
    if (d.ram_base != 0 && address - d.ram_base < d.ram_size) {
        offset = address - d.ram_base;
        return ram_device_;
    }
    if (d.peripheral_base != 0 && address - d.peripheral_base < d.peripheral_size) {
        offset = address - d.peripheral_base;
        return peripheral_device_;
    }
    // `offset` is left untouched here. An open window with no device attached also gives nullptr,
    // but with `offset` set.
    return nullptr;
}

bool Epi::window_debug_read(uint32_t address, unsigned size, uint32_t &value) const
{
    uint32_t offset = 0;
    Device *device = window_device(address, offset);
    return device != nullptr && device->debug_read(offset, size, value);
}

void Epi::window_write(uint32_t address, uint32_t value, unsigned size)
{
    uint32_t offset = 0;
    Device *device = route(address, size, true, offset);
    if (device != nullptr) {
        device->write(offset, value, size);
    }
}

uint32_t Epi::window_cycles(unsigned size, bool write) const
{
    // The table has columns only up to 4 bytes, so a larger size is computed directly.
    return size <= 4 ? decoded_.cycles[write][size] : cycles_for(size, write);
}

uint32_t Epi::cycles_for(unsigned size, bool write) const
{
    // One bus clock per transfer, a wider access split into as many transfers as it needs.
    uint32_t divider = baud_->value & 0xFFFF;
    // The divider counts in pairs: 0 gives 1 clock, 1 gives 2, and both 2 and 3 give 4.
    uint32_t clock = divider == 0 ? 1 : ((divider >> 1) + 1) * 2;
    unsigned bits = data_bits() == 0 ? 8 : data_bits();
    // Rounds up: a 4-byte access on a 16-bit bus is (32 + 15) / 16 = 2 transfers.
    uint32_t transfers = (size * 8 + bits - 1) / bits;
    uint32_t per_transfer = 1;
    switch (cfg_->value & 0xF) {
    case kGeneral: per_transfer += ((mode_config_->value >> (write ? 19 : 18)) & 1); break;
    case kHost8:
    // Each wait state adds two bus clocks, with separate fields for reads and writes.
    case kHost16: per_transfer += 2 * ((mode_config_->value >> (write ? 6 : 4)) & 3); break;
    default: per_transfer += 2; break;
    }
    // A word read on the 16-bit host bus with divider 1 and one read wait state costs 2 + 2 * 3 *
    // 2 = 14 cycles.
    return 2 + transfers * per_transfer * clock;
}

} // namespace sim

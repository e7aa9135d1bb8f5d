/*
 * Models a controller that opens address windows onto external devices. Firmware sets the mode,
 * timing and address map through registers; accesses in the window range then arrive through
 * EpiWindows, and route() checks the configuration and picks the device that answers. The mode in
 * cfg_ decides the data width, which in turn governs the accepted access sizes, the pins checked
 * and the cycle cost. Pin checks are put off until an access goes through, so firmware may set up
 * pins and registers in any order.
 */
#include "sim/epi.h"

#include "sim/gpio.h"

namespace sim {

namespace {

constexpr uint32_t kBlockEnable = 1u << 4;
enum Mode : uint32_t { kGeneral = 0, kSdram = 1, kHost8 = 2, kHost16 = 3 };
// Indexed by the low two bits of cfg_, since each mode gives the mode registers a different
// layout.
constexpr uint32_t kModeWritable[4] = {0xDFCCFF33, 0xC7FF0203, 0x00D8FFF3, 0x00D8FFF3};
constexpr uint32_t kMode2Writable[4] = {0x80000000, 0x00000000, 0x87000000, 0x87000000};
// Selected by the two-bit size fields of the address map: 256 bytes, 64 KB, 16 MB or 256 MB.
constexpr uint32_t kWindowSizes[4] = {0x100, 0x10000, 0x1000000, 0x10000000};

// Where each bus signal comes out: port index, pin.
struct SignalPin {
    uint8_t port;
    uint8_t pin;
};
// Indexed by data signal number; the port number indexes ports_. Signal 0 is {7, 3}, which
// check_pins() prints as PH3.
constexpr SignalPin kSignalPins[32] = {
    {7, 3}, {7, 2}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {7, 0}, {7, 1}, {4, 0}, {4, 1}, {7, 4},
    {7, 5}, {5, 4}, {6, 0}, {6, 1}, {5, 5}, {8, 0}, {8, 1}, {8, 2}, {8, 3}, {3, 2}, {3, 3},
    {1, 5}, {1, 4}, {4, 2}, {4, 3}, {7, 6}, {7, 7}, {8, 4}, {8, 5}, {8, 6}, {6, 7}};

// Decodes 0x60000000 to 0xDFFFFFFF for the controller.
class EpiWindows final : public Device {
public:
    EpiWindows(Machine &machine, Epi &epi) : Device(machine, "epi0.windows"), epi_(epi) {}
    // Offsets are turned back into absolute addresses, because route() compares them with the
    // window bases.
    uint32_t read(uint32_t offset, unsigned size) override { return epi_.window_read(kFirst + offset, size); }
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override
    {
        return epi_.window_debug_read(kFirst + offset, size, value);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override { epi_.window_write(kFirst + offset, value, size); }
    uint32_t access_cycles(uint32_t, unsigned size, bool write) override { return epi_.window_cycles(size, write); }
    static constexpr uint32_t kFirst = Epi::kWindowsFirst;

private:
    Epi &epi_;
};

} // namespace

Epi::Epi(Machine &machine, const Ports &ports) : RegisterDevice(machine, "epi0", 0x1000), ports_(ports)
{
    auto note = [this] {
        written_ = true;
        pins_dirty_ = true;
    };
    define(0x000, "EPICFG", Access::read_write, 0x1F, [this] { return cfg_; }, [this, note](uint32_t v) {
        cfg_ = v & 0x1F;
        note();
    });
    define(0x004, "EPIBAUD", Access::read_write, 0xFFFFFFFF, [this] { return baud_; }, [this, note](uint32_t v) {
        baud_ = v;
        note();
    });
    define(0x010, "EPIMODECFG", Access::read_write, 0xFFFFFFFF, [this] { return mode_config_; },
           [this, note](uint32_t v) {
               // The mask follows the mode at the moment of the write, so EPICFG has to be written
               // first; a later mode change does not mask the stored value again. In mode 2,
               // writing 0x4 is reported and stores 0.
               uint32_t writable = kModeWritable[cfg_ & 3];
               if (v & ~writable) {
                   error("the mode register (mode %u) written with reserved bits 0x%08X", cfg_ & 0xF, v & ~writable);
               }
               mode_config_ = v & writable;
               note();
           });
    define(0x014, "EPIMODECFG2", Access::read_write, 0xFFFFFFFF, [this] { return mode_config2_; },
           [this, note](uint32_t v) {
               uint32_t writable = kMode2Writable[cfg_ & 3];
               if (v & ~writable) {
                   error("the second mode register (mode %u) written with reserved bits 0x%08X", cfg_ & 0xF,
                         v & ~writable);
               }
               mode_config2_ = v & writable;
               note();
           });
    define(0x01C, "EPIADDRMAP", Access::read_write, 0xFF, [this] { return address_map_; }, [this, note](uint32_t v) {
        address_map_ = v & 0xFF;
        note();
    });
    define(0x060, "EPISTAT", Access::read_only, 0, [] { return 0u; });

    windows_ = std::make_unique<EpiWindows>(machine, *this);
    for (GpioPort *port : ports_) {
        // Only marks the pins for checking, so the half-finished states of a pin setup are not
        // reported.
        port->on_change([this](GpioPort &, unsigned) { pins_dirty_ = true; });
    }
}

Epi::~Epi() = default;

void Epi::reset()
{
    cfg_ = baud_ = mode_config_ = mode_config2_ = address_map_ = 0;
    written_ = false;
    pins_dirty_ = true;
}

unsigned Epi::data_bits() const
{
    switch (cfg_ & 0xF) {
    case kGeneral: {
        static const unsigned kBits[4] = {8, 16, 24, 32};
        return kBits[mode_config_ & 3];
    }
    case kSdram:
    case kHost16: return 16;
    case kHost8: return 8;
    // Any other mode has no known width; window_cycles() has to allow for this 0.
    default: return 0;
    }
}

void Epi::check_pins()
{
    // Cleared before the check, so a wrong pin is reported once per change of pins or registers,
    // not on every access.
    pins_dirty_ = false;
    unsigned bits = data_bits();
    for (unsigned signal = 0; signal < bits && signal < 32; ++signal) {
        const SignalPin &where = kSignalPins[signal];
        PinConfig pin = ports_[where.port]->config(where.pin);
        // Signal 31 is reached through alternate function 9, the others through 8.
        unsigned function = signal == 31 ? 9 : 8;
        if (!pin.hardware || pin.function != function || !pin.digital) {
            error("data signal %u (P%c%u) is not handed to the external bus", signal, "ABCDEFGHJ"[where.port], where.pin);
        }
    }
}

// Returns the device behind the address and sets its offset, or raises a bus fault and returns
// nullptr. The pins come last, and a wrong one is only a model error, so the access still goes on.
Device *Epi::route(uint32_t address, unsigned size, bool write, uint32_t &offset)
{
    const char *what = write ? "write" : "read";
    if (!clocked()) {
        bus_fault("%s through the external bus with EPI0's clock off", what);
        return nullptr;
    }
    if (!(cfg_ & kBlockEnable)) {
        bus_fault("%s through the external bus before its mode is set (EPICFG 0x%02X)", what, cfg_);
        return nullptr;
    }
    // Two-bit fields from the bottom: RAM base, RAM size, peripheral base, peripheral size. A base
    // of 0 means the window is closed. For example, 0x19 opens 16 MB of RAM at 0x60000000 and 256
    // peripheral bytes at 0xA0000000. window_debug_read() repeats this decoding, so change both
    // together.
    uint32_t ram_base = (address_map_ & 3) == 1 ? 0x60000000 : (address_map_ & 3) == 2 ? 0x80000000 : 0;
    uint32_t ram_size = kWindowSizes[(address_map_ >> 2) & 3];
    uint32_t peripheral_base = ((address_map_ >> 4) & 3) == 1 ? 0xA0000000 : ((address_map_ >> 4) & 3) == 2 ? 0xC0000000 : 0;
    uint32_t peripheral_size = kWindowSizes[(address_map_ >> 6) & 3];
    Device *device = nullptr;
    // The subtraction is unsigned: an address below the base wraps to a huge value and fails the
    // same comparison.
    if (ram_base != 0 && address - ram_base < ram_size) {
        offset = address - ram_base;
        device = ram_device_;
    } else if (peripheral_base != 0 && address - peripheral_base < peripheral_size) {
        offset = address - peripheral_base;
        device = peripheral_device_;
    } else {
        bus_fault("no external-bus window covers it (EPIADDRMAP 0x%02X)", address_map_);
        return nullptr;
    }
    if (device == nullptr) {
        bus_fault("nothing on the daughter board answers in that window");
        return nullptr;
    }
    unsigned bits = data_bits();
    // An access narrower than the bus faults, such as 8 bits on a 16-bit bus; a wider one passes
    // and window_cycles() charges it as several transfers.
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
    // After a fault the value is only a filler 0.
    return device != nullptr ? device->read(offset, size) : 0;
}

// Skips the width and pin checks and returns false where route() would fault, so a debugger leaves
// no errors behind and pins_dirty_ stays as it was.
bool Epi::window_debug_read(uint32_t address, unsigned size, uint32_t &value) const
{
    // The windows the address map opens, as route() finds them, but quietly.
    if (!clocked() || !(cfg_ & kBlockEnable)) {
        return false;
    }
    uint32_t ram_base = (address_map_ & 3) == 1 ? 0x60000000 : (address_map_ & 3) == 2 ? 0x80000000 : 0;
    uint32_t ram_size = kWindowSizes[(address_map_ >> 2) & 3];
    uint32_t peripheral_base = ((address_map_ >> 4) & 3) == 1 ? 0xA0000000 : ((address_map_ >> 4) & 3) == 2 ? 0xC0000000 : 0;
    uint32_t peripheral_size = kWindowSizes[(address_map_ >> 6) & 3];
    if (ram_base != 0 && address - ram_base < ram_size && ram_device_ != nullptr) {
        return ram_device_->debug_read(address - ram_base, size, value);
    }
    if (peripheral_base != 0 && address - peripheral_base < peripheral_size && peripheral_device_ != nullptr) {
        return peripheral_device_->debug_read(address - peripheral_base, size, value);
    }
    return false;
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
    // One bus clock per transfer, a wider access split into as many transfers as it needs.
    uint32_t divider = baud_ & 0xFFFF;
    // Divider 0 gives one cycle per bus clock; others round up to an even count, so 1 gives 2, and
    // both 2 and 3 give 4.
    uint32_t clock = divider == 0 ? 1 : ((divider >> 1) + 1) * 2;
    // The fallback to 8 keeps the division below from dividing by 0 in a mode without a width.
    unsigned bits = data_bits() == 0 ? 8 : data_bits();
    uint32_t transfers = (size * 8 + bits - 1) / bits;
    uint32_t per_transfer = 1;
    switch (cfg_ & 0xF) {
    case kGeneral: per_transfer += ((mode_config_ >> (write ? 19 : 18)) & 1); break;
    case kHost8:
    // Reads and writes have separate two-bit wait fields, each step adding two bus clocks.
    case kHost16: per_transfer += 2 * ((mode_config_ >> (write ? 6 : 4)) & 3); break;
    default: per_transfer += 2; break;
    }
    // Example: a 32-bit write in mode 3 with divider 1 and a write wait of 1 makes 2 transfers of
    // 3 clocks at 2 cycles each, so 2 + 12 = 14 cycles.
    return 2 + transfers * per_transfer * clock;
}

} // namespace sim

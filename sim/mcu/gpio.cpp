/*
 * Turns register accesses and outside drives into the levels, interrupts and change notices of one
 * GPIO port. Accesses pass the aperture and clock checks of read_via() and write_via(), then reach
 * the registers defined in the constructor or the data window below 0x400. Pin changes from either
 * side end in changed(), which resolves the eight levels, runs the interrupt detectors, sets the
 * interrupt line and calls the listeners for pins whose signature differs. A level comes from the
 * port's own drive first, then the outside drive, then the pull-up, else it is low.
 */
#include "sim/mcu/gpio.h"

#include <cstring>
#include <stdexcept>

#include "sim/core/observer.h"
#include "sim/mcu/core_peripherals.h"
#include "sim/mcu/system_control.h"

namespace sim {

namespace {
constexpr unsigned kInterrupts[9] = {irq::gpio_a, irq::gpio_b, irq::gpio_c, irq::gpio_d, irq::gpio_e,
                                     irq::gpio_f, irq::gpio_g, irq::gpio_h, irq::gpio_j};
constexpr uint32_t kApb[9] = {0x40004000, 0x40005000, 0x40006000, 0x40007000, 0x40024000,
                              0x40025000, 0x40026000, 0x40027000, 0x4003D000};
constexpr uint32_t kUnlockKey = 0x4C4F434B;
} // namespace

unsigned GpioPort::index_of(char letter)
{
    static const char kLetters[] = "ABCDEFGHJ";
    // strchr() also matches the terminating zero, so without this test letter 0 would give index
    // 9, past the last port. 'J' gives 8; 'I' and lower-case letters throw.
    const char *found = letter == 0 ? nullptr : std::strchr(kLetters, letter);
    if (found == nullptr) {
        throw std::out_of_range(std::string("no GPIO port ") + letter);
    }
    return static_cast<unsigned>(found - kLetters);
}

GpioPort::Aperture GpioPort::aperture(unsigned index) { return Aperture{kApb[index], 0x40058000 + 0x1000 * index}; }

unsigned GpioPort::interrupt_of(unsigned index) { return kInterrupts[index]; }

bool GpioPin::level() const { return port_->level(index_); }
PinDrive GpioPin::output() const { return port_->output(index_); }
void GpioPin::drive(PinDrive drive) { port_->drive(index_, drive); }
void GpioPin::on_change(std::function<void()> listener)
{
    port_->on_change([pin = index_, listener = std::move(listener)](GpioPort &, unsigned changed) {
        if (changed == pin) {
            listener();
        }
    });
}

GpioPort::GpioPort(const PartContext &context, unsigned index, const SystemControl &sysctl, Line line)
    : RegisterDevice(context, std::string("gpio.") + "ABCDEFGHJ"[index], 0x1000), index_(index), sysctl_(sysctl),
      line_(std::move(line))
{
    for (unsigned pin = 0; pin < 8; ++pin) {
        pins_[pin].port_ = this;
        pins_[pin].index_ = pin;
    }
    // Out of reset PB7, the NMI pin, is locked; PC0 to PC3 are the debug port's pins, and
    // locked.
    const uint32_t afsel_reset = index == 2 ? 0x0F : 0, pctl_reset = index == 2 ? 0x00003333 : 0;
    // A set commit bit lets writes to its pin through: 0x7F holds back pin 7, 0xF0 holds back pins
    // 0 to 3.
    const uint32_t cr_reset = index == 1 ? 0x7F : index == 2 ? 0xF0 : 0xFF;

    auto pin_register = [this](uint32_t offset, const char *name, uint32_t reset = 0) {
        return &define_value(offset, name, 0xFF, reset, [this](uint32_t) { changed(); });
    };
    // A pad or mode register whose pins the commit register may lock.
    auto committed = [this](uint32_t offset, const char *name, uint32_t reset, std::function<void()> after = {}) {
        Register &reg = define(offset, name, Access::read_write, 0xFF, {});
        reg.holding(reset);
        reg.write = [this, &reg, after = std::move(after)](uint32_t v) {
            write_committed(reg, v);
            if (after) {
                after();
                changed();
            }
        };
        return &reg;
    };
    auto strength = [this](uint32_t offset, const char *name, uint32_t reset) {
        Register &reg = define(offset, name, Access::read_write, 0xFF, {});
        reg.holding(reset);
        reg.write = [this, &reg](uint32_t v) { write_strength(reg, v); };
        return &reg;
    };
    dir_ = pin_register(0x400, "GPIODIR");
    is_ = pin_register(0x404, "GPIOIS");
    ibe_ = pin_register(0x408, "GPIOIBE");
    iev_ = pin_register(0x40C, "GPIOIEV");
    im_ = pin_register(0x410, "GPIOIM");
    ris_ = &define(0x414, "GPIORIS", Access::read_only, 0, {});
    define(0x418, "GPIOMIS", Access::read_only, 0, [this] { return ris_->value & im_->value; });
    // Edge-detected bits clear; the level detectors set theirs again at once where the level
    // still holds (changed()).
    define(0x41C, "GPIOICR", Access::write_only, 0xFF, {}).clearing(*ris_, 0xFF).on_write([this](uint32_t) {
        changed();
    });
    afsel_ = committed(0x420, "GPIOAFSEL", afsel_reset);
    dr2r_ = strength(0x500, "GPIODR2R", 0xFF);
    dr4r_ = strength(0x504, "GPIODR4R", 0);
    dr8r_ = strength(0x508, "GPIODR8R", 0);
    odr_ = pin_register(0x50C, "GPIOODR");
    // A pull-up set clears the pull-down of the pin, and the other way round.
    pur_ = committed(0x510, "GPIOPUR", afsel_reset, [this] { pdr_->value &= ~pur_->value; });
    pdr_ = committed(0x514, "GPIOPDR", 0, [this] { pur_->value &= ~pdr_->value; });
    slr_ = pin_register(0x518, "GPIOSLR");
    den_ = committed(0x51C, "GPIODEN", afsel_reset);
    // Reads give 1 while locked, 0 once unlocked; writing anything but the key locks the port
    // again. The lock guards GPIOCR alone: write_committed() looks only at the commit bits, so
    // pins committed earlier stay writable after relocking.
    define(
        0x520, "GPIOLOCK", Access::read_write, 0xFFFFFFFF, [this] { return unlocked_ ? 0u : 1u; },
        [this](uint32_t v) { unlocked_ = v == kUnlockKey; });
    cr_ = &define(0x524, "GPIOCR", Access::read_write, 0xFF, {}, [this](uint32_t v) {
        if (!unlocked_) {
            error("GPIOCR written while the port is locked");
            return;
        }
        // No changed() here: commit bits only decide what later writes may do, and no pin state
        // follows from them.
        cr_->value = v & 0xFF;
    });
    cr_->holding(cr_reset);
    amsel_ = pin_register(0x528, "GPIOAMSEL");
    pctl_ = &define_value(0x52C, "GPIOPCTL", 0xFFFFFFFF, pctl_reset, [this](uint32_t) { changed(); });
    // Identification registers.
    static const uint32_t kIds[12] = {0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
    static const char *const kIdNames[12] = {"GPIOPeriphID4", "GPIOPeriphID5", "GPIOPeriphID6", "GPIOPeriphID7",
                                             "GPIOPeriphID0", "GPIOPeriphID1", "GPIOPeriphID2", "GPIOPeriphID3",
                                             "GPIOPCellID0",  "GPIOPCellID1",  "GPIOPCellID2",  "GPIOPCellID3"};
    for (unsigned i = 0; i < 12; ++i) {
        define(0xFD0 + 4 * i, kIdNames[i], Access::read_only, 0, {}).holding(kIds[i]);
    }
    for (unsigned pin = 0; pin < 8; ++pin) {
        last_signature_[pin] = signature(pin); // listeners hear of changes from the reset state on
    }
}

// Leaves external_ and the listeners alone, so devices outside go on driving their pins through a
// reset. changed() comes last, to work out levels and notices from the complete reset state.
void GpioPort::reset()
{
    RegisterDevice::reset();
    data_ = 0;
    unlocked_ = false;
    changed();
}

uint32_t GpioPort::read_via(bool ahb, uint32_t offset, unsigned size)
{
    // Bit n of GPIOHBCTL puts port n on the high-performance bus. This is checked before the
    // clock, so an access through the wrong aperture is reported as such even with the clock off.
    bool on_ahb = (sysctl_.gpio_hbctl() >> index_) & 1;
    if (ahb != on_ahb) {
        bus_fault("read at offset 0x%03X through the %s aperture, but the port is on the %s", offset,
                  ahb ? "high-performance bus" : "peripheral bus", on_ahb ? "high-performance bus" : "peripheral bus");
        return 0;
    }
    if (!clocked()) {
        bus_fault("read at offset 0x%03X with the port's clock off", offset);
        return 0;
    }
    return read(offset, size);
}

void GpioPort::write_via(bool ahb, uint32_t offset, uint32_t value, unsigned size)
{
    bool on_ahb = (sysctl_.gpio_hbctl() >> index_) & 1;
    if (ahb != on_ahb) {
        bus_fault("write at offset 0x%03X through the %s aperture, but the port is on the %s", offset,
                  ahb ? "high-performance bus" : "peripheral bus", on_ahb ? "high-performance bus" : "peripheral bus");
        return;
    }
    if (!clocked()) {
        bus_fault("write at offset 0x%03X with the port's clock off", offset);
        return;
    }
    write(offset, value, size);
}

bool GpioPort::read_undeclared(uint32_t offset, unsigned /*size*/, uint32_t &value)
{
    if (offset >= 0x400) {
        return false;
    }
    // Address bits 9..2 select the pins a data access sees.
    uint32_t mask = (offset >> 2) & 0xFF;
    // These are resolved pin levels, not data_: an open-drain output that a device holds low reads
    // 0 though its data bit is 1.
    value = levels() & mask;
    return true;
}

bool GpioPort::write_undeclared(uint32_t offset, uint32_t value, unsigned /*size*/)
{
    if (offset >= 0x400) {
        return false;
    }
    // Offset 0x010 gives mask 0x04, so writing 0xFF there sets pin 2 and leaves the other seven
    // data bits as they were.
    uint32_t mask = (offset >> 2) & 0xFF;
    data_ = (data_ & ~mask) | (value & mask);
    changed();
    return true;
}

// Takes the bits whose commit bit is set and keeps the rest. With commit 0x7F and the register at
// 0, writing 0x81 reports pin 7 and stores 0x01. Rewriting a locked pin's present value is no
// error, so a read-modify-write of its neighbours passes.
void GpioPort::write_committed(Register &reg, uint32_t value)
{
    const uint32_t cr = cr_->value;
    uint32_t locked_change = (reg.value ^ value) & ~cr & 0xFF;
    if (locked_change != 0) {
        error("%s: pins 0x%02X are locked by the commit register; the write leaves them", reg.name, locked_change);
    }
    reg.value = ((reg.value & ~cr) | (value & cr)) & 0xFF;
    changed();
}

// The clearing covers `reg` too, which is then set, so one body serves all three registers. From
// reset, writing 0x01 to GPIODR8R leaves 0xFE in GPIODR2R. A pin can end up in none of the three;
// config() then reports 2 mA.
void GpioPort::write_strength(Register &reg, uint32_t value)
{
    value &= 0xFF;
    // Setting a pin's bit in one drive-strength register clears it in the other two.
    dr2r_->value &= ~value;
    dr4r_->value &= ~value;
    dr8r_->value &= ~value;
    reg.value = value;
    changed();
}

PinDrive GpioPort::output(unsigned pin) const
{
    uint32_t bit = 1u << pin;
    if (!(dir_->value & bit) || (afsel_->value & bit) || !(den_->value & bit)) {
        return PinDrive::released;
    }
    if (data_ & bit) {
        // An open-drain output can only pull down: a 1 releases the pin, and a device or the
        // pull-up sets its level.
        return (odr_->value & bit) ? PinDrive::released : PinDrive::high;
    }
    return PinDrive::low;
}

void GpioPort::drive(unsigned pin, PinDrive drive)
{
    if (external_[pin] == drive) {
        return;
    }
    external_[pin] = drive;
    changed();
}

// Must keep the same precedence as level_mask(), which resolves all eight pins for changed(). An
// input's digital enable is not applied here, only in levels(), for the data window.
bool GpioPort::level(unsigned pin) const
{
    uint32_t bit = 1u << pin;
    PinDrive own = output(pin);
    if (own != PinDrive::released) {
        return own == PinDrive::high;
    }
    if (external_[pin] != PinDrive::released) {
        return external_[pin] == PinDrive::high;
    }
    if (pur_->value & bit) {
        return true;
    }
    return false; // pulled down, or floating: reads as low
}

uint32_t GpioPort::levels() const
{
    // A pin without its digital input enabled reads as 0.
    return level_mask() & den_->value;
}

PinConfig GpioPort::config(unsigned pin) const
{
    uint32_t bit = 1u << pin;
    PinConfig c{};
    c.output = dir_->value & bit;
    c.hardware = afsel_->value & bit;
    c.function = static_cast<uint8_t>((pctl_->value >> (4 * pin)) & 0xF);
    c.digital = den_->value & bit;
    c.analog = amsel_->value & bit;
    c.open_drain = odr_->value & bit;
    c.pull_up = pur_->value & bit;
    c.pull_down = pdr_->value & bit;
    c.milliamps = (dr8r_->value & bit) ? 8 : (dr4r_->value & bit) ? 4 : 2;
    return c;
}

uint32_t GpioPort::level_mask() const
{
    uint32_t driven = dir_->value & ~afsel_->value & den_->value;
    // An open-drain pin with data 1 falls in neither own_high nor own_low, so it counts as
    // released. Let pin 3 be one, pulled up, while a device drives it low: own lacks the bit, ext
    // has 0x08, ext_high lacks it, and ~ext blocks the pull-up term, so the pin reads 0.
    uint32_t own_high = driven & data_ & ~odr_->value;
    uint32_t own_low = driven & ~data_;
    uint32_t ext_high = 0, ext_low = 0;
    for (unsigned pin = 0; pin < 8; ++pin) {
        ext_high |= static_cast<uint32_t>(external_[pin] == PinDrive::high) << pin;
        ext_low |= static_cast<uint32_t>(external_[pin] == PinDrive::low) << pin;
    }
    uint32_t own = own_high | own_low;
    uint32_t ext = (ext_high | ext_low) & ~own;
    return (own_high | (ext & ext_high) | (~own & ~ext & pur_->value)) & 0xFF;
}

GpioPort::PinRegisters GpioPort::pin_registers() const
{
    // GPIODR2R and GPIOSLR are left out because config() takes nothing from them. A register that
    // config(), output() or level_mask() comes to use must be added here too, or changed() would
    // see no difference and skip the listeners.
    PinRegisters r{};
    r.words[0] = data_;
    r.words[1] = dir_->value;
    r.words[2] = afsel_->value;
    r.words[3] = den_->value;
    r.words[4] = amsel_->value;
    r.words[5] = odr_->value;
    r.words[6] = pur_->value;
    r.words[7] = pdr_->value;
    r.words[8] = dr4r_->value;
    r.words[9] = dr8r_->value;
    r.words[10] = pctl_->value;
    for (unsigned pin = 0; pin < 8; ++pin) {
        r.external |= static_cast<uint64_t>(external_[pin]) << (8 * pin);
    }
    return r;
}

void GpioPort::changed()
{
    // Most writes the drivers make leave every pin as it was (a read-modify-write of a pad
    // register, a pin set to what it is): then neither levels nor listeners have news, and
    // only the interrupt detectors, whose own registers may have changed, need a look. A pin
    // driven against a device is reported on every change, so that case takes the long way.
    PinRegisters now_registers = pin_registers();
    uint32_t now_levels;
    bool same = have_pin_registers_ && !conflict_ && now_registers == last_pin_registers_;
    if (same) {
        now_levels = last_levels_;
    } else {
        now_levels = level_mask();
        conflict_ = false;
        for (unsigned pin = 0; pin < 8; ++pin) {
            PinDrive own = output(pin);
            if (own != PinDrive::released && external_[pin] != PinDrive::released && own != external_[pin]) {
                conflict_ = true;
                error("pin P%c%u: the port drives it %s while a device drives it %s", letter(), pin,
                      own == PinDrive::high ? "high" : "low", external_[pin] == PinDrive::high ? "high" : "low");
            }
        }
    }
    // Edge detectors.
    uint32_t rising = now_levels & ~last_levels_;
    uint32_t falling = ~now_levels & last_levels_ & 0xFF;
    uint32_t edge = ~is_->value & 0xFF;
    // A set GPIOIBE bit takes both edges and overrides GPIOIEV, which otherwise picks rising (1)
    // or falling (0). Bits are only added here, so a recorded edge outlasts the pulse that made
    // it.
    ris_->value |= edge & ibe_->value & (rising | falling);
    ris_->value |= edge & ~ibe_->value & ((iev_->value & rising) | (~iev_->value & falling));
    // Level detectors follow the pin.
    uint32_t level_hit = (iev_->value & now_levels) | (~iev_->value & ~now_levels & 0xFF);
    // Level bits are replaced, not added, so they drop once the pin leaves the chosen level; edge
    // bits pass through.
    ris_->value = (ris_->value & ~is_->value) | (is_->value & level_hit);
    ris_->value &= 0xFF;
    if (now_levels != last_levels_) {
        if (Observer *watcher = observer()) [[unlikely]] {
            watcher->pins(scheduler().now(), letter(), now_levels);
        }
    }
    // Updated after the detectors, which compare with the old levels, and before the listeners:
    // one that alters the port enters changed() again, and that inner pass must start from the
    // present levels.
    last_levels_ = now_levels;
    update_interrupt_line();

    if (same) {
        return;
    }
    // A listener may change the port again; it then sees, and records, the pins' state itself.
    have_pin_registers_ = true;
    last_pin_registers_ = now_registers;
    for (unsigned pin = 0; pin < 8; ++pin) {
        uint64_t now_signature = signature(pin);
        if (now_signature != last_signature_[pin]) {
            // Stored before the calls, or an inner pass started by a listener would find this pin
            // changed again. That pass also stores what it reports, so this loop does not report
            // later pins a second time.
            last_signature_[pin] = now_signature;
            ++generation_;
            for (const Listener &listener : listeners_) {
                listener(*this, pin);
            }
        }
    }
}

// Packs the fields side by side so that one comparison covers them: the port's drive in bits 0 and
// 1, the function in 4 to 7, the strength from 13, the outside drive from 21. The level needs no
// field, as it follows from the two drives and the pull-up.
uint64_t GpioPort::signature(unsigned pin) const
{
    PinConfig c = config(pin);
    return static_cast<uint64_t>(output(pin)) | (uint64_t{c.output} << 2) | (uint64_t{c.hardware} << 3) |
           (uint64_t{c.function} << 4) | (uint64_t{c.digital} << 8) | (uint64_t{c.analog} << 9) |
           (uint64_t{c.open_drain} << 10) | (uint64_t{c.pull_up} << 11) | (uint64_t{c.pull_down} << 12) |
           (uint64_t{c.milliamps} << 13) | (static_cast<uint64_t>(external_[pin]) << 21);
}

void GpioPort::update_interrupt_line() { line_.set((ris_->value & im_->value) != 0); }

// The flag tells the port which bus an access came by. The port is held by reference and must
// outlive its apertures.
GpioAperture::GpioAperture(const PartContext &context, GpioPort &port, bool ahb)
    : Device(context, port.name() + (ahb ? ".ahb" : ".apb")), port_(port), ahb_(ahb)
{
}

} // namespace sim

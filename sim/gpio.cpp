/*
 * Models GPIO ports of eight pins, from the bus access down to the level on each pin. read_via()
 * and write_via() refuse an access on the wrong bus or with the clock off; data accesses below
 * offset 0x400 end in the undeclared handlers, because their address selects the pins. Register
 * writes and drive() store their bits and run changed(), which derives the levels, updates the
 * interrupt state and tells listeners which pins differ. Code that alters pin state must end in
 * changed() too, or interrupts and listeners fall behind.
 */
#include "sim/gpio.h"

#include "sim/machine.h"
#include "sim/system_control.h"

namespace sim {

namespace {
// Both tables follow the port index, which skips the letter I: index 7 is port H and index 8 is
// port J.
constexpr unsigned kInterrupts[9] = {irq::gpio_a, irq::gpio_b, irq::gpio_c, irq::gpio_d, irq::gpio_e,
                                     irq::gpio_f, irq::gpio_g, irq::gpio_h, irq::gpio_j};
constexpr uint32_t kApb[9] = {0x40004000, 0x40005000, 0x40006000, 0x40007000, 0x40024000,
                              0x40025000, 0x40026000, 0x40027000, 0x4003D000};
constexpr uint32_t kUnlockKey = 0x4C4F434B;
} // namespace

// The peripheral-bus bases are irregular and need the table, while the high-performance ones are
// evenly spaced: port H, index 7, lies at 0x40058000 + 0x7000 = 0x4005F000.
GpioPort::Aperture GpioPort::aperture(unsigned index) { return Aperture{kApb[index], 0x40058000 + 0x1000 * index}; }

unsigned GpioPort::interrupt() const { return kInterrupts[index_]; }

GpioPort::GpioPort(Machine &machine, unsigned index)
    : RegisterDevice(machine, std::string("gpio.") + "ABCDEFGHJ"[index], 0x1000), index_(index)
{
    set_reset_state();
    for (unsigned pin = 0; pin < 8; ++pin) {
        last_signature_[pin] = signature(pin); // listeners hear of changes from the reset state on
    }
    // For registers that the commit register does not protect. The callbacks hold a reference to
    // the member itself, so the port must stay where it was constructed.
    auto plain = [this](uint32_t offset, const char *name, uint32_t &reg) {
        define(offset, name, Access::read_write, 0xFF, [&reg] { return reg; }, [this, &reg](uint32_t v) {
            reg = v & 0xFF;
            changed();
        });
    };
    plain(0x400, "GPIODIR", dir_);
    plain(0x404, "GPIOIS", is_);
    plain(0x408, "GPIOIBE", ibe_);
    plain(0x40C, "GPIOIEV", iev_);
    plain(0x410, "GPIOIM", im_);
    define(0x414, "GPIORIS", Access::read_only, 0, [this] { return ris_; });
    define(0x418, "GPIOMIS", Access::read_only, 0, [this] { return ris_ & im_; });
    define(0x41C, "GPIOICR", Access::write_only, 0xFF, {}, [this](uint32_t v) {
        // Edge-detected bits clear; a level that still holds asserts its bit again at once.
        ris_ &= ~(v & ~is_);
        changed();
    });
    define(0x420, "GPIOAFSEL", Access::read_write, 0xFF, [this] { return afsel_; },
           [this](uint32_t v) { write_committed(afsel_, "GPIOAFSEL", v); });
    define(0x500, "GPIODR2R", Access::read_write, 0xFF, [this] { return dr2r_; }, [this](uint32_t v) { write_strength(2, v); });
    define(0x504, "GPIODR4R", Access::read_write, 0xFF, [this] { return dr4r_; }, [this](uint32_t v) { write_strength(4, v); });
    define(0x508, "GPIODR8R", Access::read_write, 0xFF, [this] { return dr8r_; }, [this](uint32_t v) { write_strength(8, v); });
    plain(0x50C, "GPIOODR", odr_);
    define(0x510, "GPIOPUR", Access::read_write, 0xFF, [this] { return pur_; }, [this](uint32_t v) {
        // write_committed() keeps locked pins as they were, and the opposite pull is cleared from
        // the stored result, not from the value written. The second changed() is needed because
        // that clearing comes after the first.
        write_committed(pur_, "GPIOPUR", v);
        pdr_ &= ~pur_; // a pull-up set clears the pull-down of the pin, and the other way round
        changed();
    });
    define(0x514, "GPIOPDR", Access::read_write, 0xFF, [this] { return pdr_; }, [this](uint32_t v) {
        write_committed(pdr_, "GPIOPDR", v);
        pur_ &= ~pdr_;
        changed();
    });
    plain(0x518, "GPIOSLR", slr_);
    define(0x51C, "GPIODEN", Access::read_write, 0xFF, [this] { return den_; },
           [this](uint32_t v) { write_committed(den_, "GPIODEN", v); });
    // Only the exact key unlocks; writing anything else locks the port again. Reading gives 1
    // while locked and 0 while unlocked, not the value written.
    define(0x520, "GPIOLOCK", Access::read_write, 0xFFFFFFFF, [this] { return unlocked_ ? 0u : 1u; },
           [this](uint32_t v) { unlocked_ = v == kUnlockKey; });
    define(0x524, "GPIOCR", Access::read_write, 0xFF, [this] { return cr_; }, [this](uint32_t v) {
        if (!unlocked_) {
            error("GPIOCR written while the port is locked");
            return;
        }
        cr_ = v & 0xFF;
    });
    plain(0x528, "GPIOAMSEL", amsel_);
    define(0x52C, "GPIOPCTL", Access::read_write, 0xFFFFFFFF, [this] { return pctl_; }, [this](uint32_t v) {
        pctl_ = v;
        changed();
    });
    // Identification registers.
    static const uint32_t kIds[12] = {0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
    static const char *const kIdNames[12] = {"GPIOPeriphID4", "GPIOPeriphID5", "GPIOPeriphID6", "GPIOPeriphID7",
                                             "GPIOPeriphID0", "GPIOPeriphID1", "GPIOPeriphID2", "GPIOPeriphID3",
                                             "GPIOPCellID0",  "GPIOPCellID1",  "GPIOPCellID2",  "GPIOPCellID3"};
    // The identification registers start with numbers 4 to 7, so the tables do too: entry 4,
    // GPIOPeriphID0, lands at 0xFD0 + 16 = 0xFE0.
    for (unsigned i = 0; i < 12; ++i) {
        uint32_t id = kIds[i];
        define(0xFD0 + 4 * i, kIdNames[i], Access::read_only, 0, [id] { return id; });
    }
}

// What outside devices drive and what was last reported are left alone: the devices go on driving
// through a reset, and changed() needs the old values to find the differences.
void GpioPort::set_reset_state()
{
    data_ = dir_ = is_ = ibe_ = iev_ = im_ = ris_ = afsel_ = 0;
    dr2r_ = 0xFF;
    dr4r_ = dr8r_ = odr_ = pur_ = pdr_ = slr_ = den_ = amsel_ = pctl_ = 0;
    cr_ = 0xFF;
    unlocked_ = false;
    if (index_ == 1) {
        cr_ = 0x7F; // PB7, the NMI pin, is locked
    } else if (index_ == 2) {
        // PC0 to PC3 are the debug port's pins out of reset, and locked.
        afsel_ = den_ = pur_ = 0x0F;
        // Each pin has four bits here, so pins 0 to 3 get function 3 and the others 0.
        pctl_ = 0x00003333;
        cr_ = 0xF0;
    }
}

void GpioPort::reset()
{
    set_reset_state();
    changed();
}

// Each port answers on one bus at a time, chosen by its bit in gpio_hbctl(). The bus is checked
// before the clock, so an access that fails both is reported as using the wrong aperture, and a
// refused read gives 0.
uint32_t GpioPort::read_via(bool ahb, uint32_t offset, unsigned size)
{
    bool on_ahb = (machine().sysctl().gpio_hbctl() >> index_) & 1;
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
    bool on_ahb = (machine().sysctl().gpio_hbctl() >> index_) & 1;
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
    // Reads return the pins, not data_: an output pulled up by open drain reads its real level.
    // Offset 0x100 gives mask 0x40, so only PH6 would show on port H.
    value = levels() & mask;
    return true;
}

bool GpioPort::write_undeclared(uint32_t offset, uint32_t value, unsigned /*size*/)
{
    if (offset >= 0x400) {
        return false;
    }
    uint32_t mask = (offset >> 2) & 0xFF;
    // The mask lets one access change some pins without a read first: writing 0xFF at offset 0x100
    // sets bit 6 alone. Bits of input pins are stored as well and take effect once the pin becomes
    // an output.
    data_ = (data_ & ~mask) | (value & mask);
    changed();
    return true;
}

void GpioPort::write_committed(uint32_t &reg, const char *name, uint32_t value)
{
    // Only a locked bit that would really change is reported. With cr_ 0xF0 and the register at
    // 0x0F, writing 0x3F is silent, while writing 0x30 reports 0x0F and still stores 0x3F.
    uint32_t locked_change = (reg ^ value) & ~cr_ & 0xFF;
    if (locked_change != 0) {
        error("%s: pins 0x%02X are locked by the commit register; the write leaves them", name, locked_change);
    }
    reg = ((reg & ~cr_) | (value & cr_)) & 0xFF;
    changed();
}

void GpioPort::write_strength(unsigned which, uint32_t value)
{
    value &= 0xFF;
    // Setting a pin's bit in one drive-strength register clears it in the other two.
    uint32_t &reg = which == 2 ? dr2r_ : which == 4 ? dr4r_ : dr8r_;
    // All three are cleared first and the chosen one is assigned last, otherwise it would lose the
    // bits just set. Writing 0x03 for 8 mA turns a dr2r_ of 0xFF into 0xFC.
    dr2r_ &= ~value;
    dr4r_ &= ~value;
    dr8r_ &= ~value;
    reg = value;
    changed();
}

PinDrive GpioPort::output(unsigned pin) const
{
    uint32_t bit = 1u << pin;
    // A pin handed to a hardware function counts as released here, as does an input or a pin
    // without its digital enable.
    if (!(dir_ & bit) || (afsel_ & bit) || !(den_ & bit)) {
        return PinDrive::released;
    }
    if (data_ & bit) {
        return (odr_ & bit) ? PinDrive::released : PinDrive::high;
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

bool GpioPort::level(unsigned pin) const
{
    // The order decides who wins: the port's own drive, then an outside device, then the pull-up.
    // level_mask() works out the same for all pins at once, so the two must be changed together.
    uint32_t bit = 1u << pin;
    PinDrive own = output(pin);
    if (own != PinDrive::released) {
        return own == PinDrive::high;
    }
    if (external_[pin] != PinDrive::released) {
        return external_[pin] == PinDrive::high;
    }
    if (pur_ & bit) {
        return true;
    }
    return false; // pulled down, or floating: reads as low
}

uint32_t GpioPort::levels() const
{
    // A pin without its digital input enabled reads as 0.
    return level_mask() & den_;
}

PinConfig GpioPort::config(unsigned pin) const
{
    uint32_t bit = 1u << pin;
    PinConfig c{};
    c.output = dir_ & bit;
    c.hardware = afsel_ & bit;
    c.function = static_cast<uint8_t>((pctl_ >> (4 * pin)) & 0xF);
    c.digital = den_ & bit;
    c.analog = amsel_ & bit;
    c.open_drain = odr_ & bit;
    c.pull_up = pur_ & bit;
    c.pull_down = pdr_ & bit;
    // The 2 mA register is not consulted: a pin in neither of the other two is taken as 2 mA.
    c.milliamps = (dr8r_ & bit) ? 8 : (dr4r_ & bit) ? 4 : 2;
    return c;
}

uint32_t GpioPort::level_mask() const
{
    uint32_t driven = dir_ & ~afsel_ & den_;
    uint32_t own_high = driven & data_ & ~odr_;
    uint32_t own_low = driven & ~data_;
    uint32_t ext_high = 0, ext_low = 0;
    for (unsigned pin = 0; pin < 8; ++pin) {
        ext_high |= static_cast<uint32_t>(external_[pin] == PinDrive::high) << pin;
        ext_low |= static_cast<uint32_t>(external_[pin] == PinDrive::low) << pin;
    }
    uint32_t own = own_high | own_low;
    uint32_t ext = (ext_high | ext_low) & ~own;
    // Each source counts only where no stronger one drives. With the pull-up on pin 6 and a device
    // holding it low, ext contains 0x40 and masks the pull-up, so the pin is 0; once the device
    // lets go, the pull-up makes it 0x40.
    return (own_high | (ext & ext_high) | (~own & ~ext & pur_)) & 0xFF;
}

// Holds everything that the levels and signature() depend on. A new register that affects either
// has to be added here, or changed() would take its short path and miss the change.
GpioPort::PinRegisters GpioPort::pin_registers() const
{
    PinRegisters r{};
    r.words[0] = data_;
    r.words[1] = dir_;
    r.words[2] = afsel_;
    r.words[3] = den_;
    r.words[4] = amsel_;
    r.words[5] = odr_;
    r.words[6] = pur_;
    r.words[7] = pdr_;
    r.words[8] = dr4r_;
    r.words[9] = dr8r_;
    r.words[10] = pctl_;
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
    // The mask drops the upper 24 bits, which the inversion turns into ones.
    uint32_t falling = ~now_levels & last_levels_ & 0xFF;
    uint32_t edge = ~is_ & 0xFF;
    // Edge bits only accumulate here and stay until GPIOICR clears them. Pins in ibe_ react to
    // both directions, the others to the one iev_ selects: with both registers 0, a fall on pin 6
    // sets 0x40.
    ris_ |= edge & ibe_ & (rising | falling);
    ris_ |= edge & ~ibe_ & ((iev_ & rising) | (~iev_ & falling));
    // Level detectors follow the pin.
    uint32_t level_hit = (iev_ & now_levels) | (~iev_ & ~now_levels & 0xFF);
    // Level-sensitive bits are replaced, not added to, so they drop by themselves when the pin
    // leaves the active level.
    ris_ = (ris_ & ~is_) | (is_ & level_hit);
    ris_ &= 0xFF;
    // The levels are stored before anyone is told, so that a nested call started by a listener
    // does not count the same edge twice.
    last_levels_ = now_levels;
    update_interrupt_line();

    if (same) {
        return;
    }
    // A listener may change the port again; it then sees, and records, the pins' state itself.
    have_pin_registers_ = true;
    last_pin_registers_ = now_registers;
    for (unsigned pin = 0; pin < 8; ++pin) {
        // The signature is taken afresh for each pin. If a listener for pin 0 changes pin 3, the
        // nested call reports pin 3 and records it, and this loop then finds nothing new there.
        uint64_t now_signature = signature(pin);
        if (now_signature != last_signature_[pin]) {
            last_signature_[pin] = now_signature;
            ++generation_;
            for (const Listener &listener : listeners_) {
                listener(*this, pin);
            }
        }
    }
}

uint64_t GpioPort::signature(unsigned pin) const
{
    PinConfig c = config(pin);
    // Each field has its own bits, so different pin states cannot give the same number: the
    // current takes eight bits from 13 and the outside drive starts at 21. A data bit written to
    // an input pin is not part of it and wakes no listener.
    return static_cast<uint64_t>(output(pin)) | (uint64_t{c.output} << 2) | (uint64_t{c.hardware} << 3) |
           (uint64_t{c.function} << 4) | (uint64_t{c.digital} << 8) | (uint64_t{c.analog} << 9) |
           (uint64_t{c.open_drain} << 10) | (uint64_t{c.pull_up} << 11) | (uint64_t{c.pull_down} << 12) |
           (uint64_t{c.milliamps} << 13) | (static_cast<uint64_t>(external_[pin]) << 21);
}

// The core gets the level of the masked result, so changing GPIOIM alone can raise or drop the
// interrupt.
void GpioPort::update_interrupt_line() { machine().core().set_line(interrupt(), (ris_ & im_) != 0); }

// The bus is fixed for each aperture and becomes part of its name, so messages about port H can
// tell gpio.H.ahb from gpio.H.apb.
GpioAperture::GpioAperture(Machine &machine, GpioPort &port, bool ahb)
    : Device(machine, port.name() + (ahb ? ".ahb" : ".apb")), port_(port), ahb_(ahb)
{
}

} // namespace sim

// The parts of the board models, the device interface of those on the processor's bus, and the
// register-map helper most of those build on.
//
// A Part is anything the machine owns: it has a name, the clock, and the model-error list, all
// handed to it (PartContext) with whatever wires it uses (sim/core/wires.h); a part never looks
// anything up, so it can be built in a test from those alone.
// Parts that are not on the processor's bus (the camera sensor and the ID EEPROM on I2C, the
// card slot on the serial port's wires, the LCD panel and the touch panel on their pins) derive
// from Part alone: they see wires, bytes and lines, and Bus::map, which takes a Device, cannot
// map them.
//
// A Device is a Part on the bus: it answers accesses at offsets from the base it is mapped at
// (Bus::map). It reports misuse through error() (a model error: the access completes, the run
// goes on) or bus_fault() (the access does not complete: the processor would take a bus fault,
// so the run stops with the address named).
//
// RegisterDevice declares its registers in one place, in its constructor: offset, name, the one
// access width it answers, which bits a write may change, its reset value, and what reading and
// writing do. A register may hold its value itself (Register::value): then reads give it, writes
// store the writable bits, reset() puts the reset value back, and tests read it by name
// (reg()). An access to an offset that declares nothing, with another width, or that changes
// reserved bits, or a write of a read-only register or a read of a write-only one, is a model
// error.
//
// Fields that do not simply hold what is written are declared with the register, never written
// out by the model: write-one-to-clear bits (a status the firmware acknowledges, in the register
// itself or, for an interrupt-clear register, in the status register it clears), write-one-to-set
// bits (the other half of a set/clear pair: a 1 sets, a 0 leaves, so that setting one bit cannot
// undo another), read-only bits (the model's own; a write leaves them as they are), self-clearing
// bits (a command: the model sees the 1 written, reads give 0) and clear-on-read bits (a flag
// that reading acknowledges; a debugger's read leaves it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/core/errors.h"
#include "sim/core/scheduler.h"

namespace sim {

class Observer;
class RegisterDevice;

// The fault of the access under way, raised by the device that refused it (Device::bus_fault)
// and taken by whoever made the access: the first one raised is kept.
class BusFaults {
public:
    void raise(std::string message)
    {
        if (pending_.empty()) {
            pending_ = std::move(message);
        }
    }
    bool pending() const { return !pending_.empty(); }
    // The fault raised, and none pending after it.
    std::string take() { return std::exchange(pending_, {}); }

private:
    std::string pending_;
};

// What every part is handed: the clock, the model-error list, and where a device reports an
// access it cannot complete.
struct PartContext {
    Scheduler &scheduler;
    ModelErrors &errors;
    BusFaults &faults;
    // Where the machine keeps whoever watches it (sim/core/observer.h); none for a part made
    // without a machine.
    Observer *const *observer = nullptr;
};

class Part {
public:
    Part(const PartContext &context, std::string name);
    virtual ~Part();
    Part(const Part &) = delete;
    Part &operator=(const Part &) = delete;

    const std::string &name() const { return name_; }
    Scheduler &scheduler() const { return context_.scheduler; }
    const PartContext &context() const { return context_; }

    // "<name>: <message>" into the board's model-error list.
    void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    // Whoever watches the machine, nullptr when nobody does: a model states its facts there
    // only when someone listens.
    Observer *observer() const { return context_.observer != nullptr ? *context_.observer : nullptr; }

private:
    PartContext context_;
    std::string name_;
};

class Device : public Part {
public:
    Device(const PartContext &context, std::string name);

    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;

    // What a debugger sees at [offset, offset + size): nothing changes, no time passes, no
    // model error is recorded. False where the device cannot show it without a side effect
    // (the default: a device says what it can show).
    virtual bool debug_read(uint32_t /*offset*/, unsigned /*size*/, uint32_t & /*value*/) { return false; }

    // Processor cycles one access takes, beyond the code around it (which takes no time): an
    // on-chip peripheral answers in two; external devices say what their bus costs.
    virtual uint32_t access_cycles(uint32_t /*offset*/, unsigned /*size*/, bool /*write*/) { return 2; }

    // The peripheral-reset pulse of the system-control model: back to the reset state.
    virtual void reset() {}
    // The declared registers an access at `offset` reaches, for a trace to name them: a
    // register device's own; those of the device behind a window, an aperture or an alias
    // (`offset` is then moved to the offset there); nullptr where there are none.
    virtual const RegisterDevice *registers_at(uint32_t & /*offset*/) const { return nullptr; }

    // Whether the device's clock runs (system control's gating registers). A peripheral whose
    // clock is off does not answer: the bus faults.
    bool clocked() const { return clocked_; }
    void set_clocked(bool on);

    // The current access does not complete; the board stops the run and names the address.
    void bus_fault(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));

protected:
    // Told when the clock gate changes.
    virtual void clock_changed(bool /*on*/) {}

private:
    bool clocked_ = true;
};

class RegisterDevice : public Device {
public:
    enum class Access { read_write, read_only, write_only };

    struct Register {
        const char *name = nullptr;
        Access access = Access::read_write;
        unsigned width = 4;
        // Bits a write may change; the others are reserved and must be written as `fixed`.
        uint32_t writable = 0xFFFFFFFF;
        uint32_t fixed = 0;
        // What the register holds, when it holds its value itself (`held`), and what reset
        // puts back.
        uint32_t value = 0;
        uint32_t reset_value = 0;
        bool held = false;
        // Empty `read`: the register reads its value. Empty `write` on a writable register:
        // the writable bits are stored.
        std::function<uint32_t()> read;
        std::function<void(uint32_t)> write;
        // What a debugger sees, for a register whose read changes the device (a FIFO's data
        // register, a flag that reading clears); without it a debugger is shown `read`.
        std::function<uint32_t()> peek = {};

        // Fields, for a register written without a `write` function: of the writable bits,
        // those in `clear_on_one` are cleared by a 1 and left by a 0, those in `set_on_one` are
        // set by a 1 and left by a 0, those in `read_only_bits` are left as they are, those in
        // `self_clearing` read 0 once `written` has seen them; the others hold what is written.
        // With `clears` set, the 1s written clear bits of that register instead (an
        // interrupt-clear register and its raw status, a clear-enable register and its
        // set-enable one). Bits in `clear_on_read` are cleared by a read of the register (of
        // any register with them, `read` function or not), after the value is taken.
        uint32_t clear_on_one = 0;
        uint32_t set_on_one = 0;
        uint32_t read_only_bits = 0;
        uint32_t self_clearing = 0;
        uint32_t clear_on_read = 0;
        Register *clears = nullptr;
        // Runs after each such write, with what the register (or `clears`) held before it.
        std::function<void(uint32_t before)> written = {};

        // Marks the register as holding its value, starting from (and reset to) `reset`.
        Register &holding(uint32_t reset)
        {
            held = true;
            value = reset_value = reset;
            return *this;
        }
        // Declares fields (above).
        Register &write_one_to_clear(uint32_t bits)
        {
            clear_on_one = bits;
            return *this;
        }
        Register &clearing(Register &status, uint32_t bits)
        {
            clears = &status;
            clear_on_one = bits;
            return *this;
        }
        Register &write_one_to_set(uint32_t bits)
        {
            set_on_one = bits;
            return *this;
        }
        Register &clear_on_read_field(uint32_t bits)
        {
            clear_on_read = bits;
            return *this;
        }
        Register &read_only_field(uint32_t bits)
        {
            read_only_bits = bits;
            return *this;
        }
        Register &self_clearing_field(uint32_t bits)
        {
            self_clearing = bits;
            return *this;
        }
        Register &on_write(std::function<void(uint32_t before)> fn)
        {
            written = std::move(fn);
            return *this;
        }
    };

    // `span` is the size of the device's register space in bytes; registers lie on multiples
    // of `granule` bytes (4, or 2 for a device of 16-bit registers packed back to back).
    RegisterDevice(const PartContext &context, std::string name, uint32_t span, uint32_t granule = 4);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // The registers covering the bytes, each read whole (`peek` where set); false where a byte
    // has no register or only a write-only one.
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override;

    // Puts every register that holds its value back to its reset value. A model with more
    // state than its registers overrides this and calls it first.
    void reset() override;

    // The declared register at an offset, or nullptr.
    const Register *find(uint32_t offset) const;
    const RegisterDevice *registers_at(uint32_t &) const override { return this; }
    // Whether a register of that name is declared.
    bool declares(std::string_view name) const;

    // For tests: the value a register holds, by its name. A register whose reads are worked
    // out each time (a FIFO, a status combined from others) holds none: asking for one, or for
    // a name not declared, is a programming error of the test (std::logic_error); such a
    // register is read through the bus (Machine::peek).
    uint32_t reg(std::string_view name) const;

protected:
    // Declares a register. An empty `read` reads the value the register holds; an empty
    // `write` of a register that may be written stores the writable bits into it. A register
    // declared with an empty `read` holds its value (reset to 0 unless holding() says else).
    Register &define(uint32_t offset, const char *name, Access access, uint32_t writable,
                     std::function<uint32_t()> read, std::function<void(uint32_t)> write = {});
    // A read-write register that holds what is written to its writable bits, reset to `reset`;
    // `written`, if given, runs after each write with the value the register held before.
    Register &define_value(uint32_t offset, const char *name, uint32_t writable, uint32_t reset = 0,
                           std::function<void(uint32_t before)> written = {});

    // Offsets no register is declared at. Return true when handled (address-masked data
    // windows, arrays); the default records a model error and reads 0.
    virtual bool read_undeclared(uint32_t /*offset*/, unsigned /*size*/, uint32_t & /*value*/) { return false; }
    virtual bool write_undeclared(uint32_t /*offset*/, uint32_t /*value*/, unsigned /*size*/) { return false; }
    // A debugger's read there (debug_read): true with `value` where the window shows something
    // without a side effect; the default shows nothing.
    virtual bool debug_read_undeclared(uint32_t /*offset*/, unsigned /*size*/, uint32_t & /*value*/) { return false; }

private:
    // A write without a `write` function: the fields' rules, then `written`.
    static void store(Register &reg, uint32_t value);

    uint32_t span_;
    uint32_t granule_;
    unsigned granule_shift_;         // granule_ is a power of two
    std::vector<Register *> index_;  // by offset / granule: the register there, or nullptr
    std::deque<Register> registers_; // a deque: define() hands out references that stay valid
};

} // namespace sim

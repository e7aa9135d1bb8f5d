// The device interface of the board models and the register-map helper most models build on.
//
// A Device answers bus accesses at offsets from the base it is mapped at (Bus::map). It reports
// misuse through error() (a model error: the access completes, the run goes on) or bus_fault()
// (the access does not complete: the processor would take a bus fault, so the run stops with
// the address named).
//
// RegisterDevice declares its registers in one place, in its constructor: offset, name, the one
// access width it answers, which bits a write may change, and what reading and writing do. An
// access to an offset that declares nothing, with another width, or that changes reserved bits,
// or a write of a read-only register or a read of a write-only one, is a model error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <deque>
#include <vector>

#include "sim/scheduler.h"

namespace sim {

class Machine;

class Device {
public:
    Device(Machine &machine, std::string name);
    virtual ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &name() const { return name_; }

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

    // Whether the device's clock runs (system control's gating registers). A peripheral whose
    // clock is off does not answer: the bus faults.
    bool clocked() const { return clocked_; }
    void set_clocked(bool on);

    Machine &machine() const { return machine_; }
    Scheduler &scheduler() const;

    // "<name>: <message>" into the board's model-error list.
    void error(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
    // The current access does not complete; the board stops the run and names the address.
    void bus_fault(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));

protected:
    // Told when the clock gate changes.
    virtual void clock_changed(bool /*on*/) {}

private:
    Machine &machine_;
    std::string name_;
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
        std::function<uint32_t()> read;
        std::function<void(uint32_t)> write;
        // What a debugger sees, for a register whose read changes the device (a FIFO's data
        // register, a flag that reading clears); without it a debugger is shown `read`.
        std::function<uint32_t()> peek = {};
    };

    // `span` is the size of the device's register space in bytes; registers lie on multiples
    // of `granule` bytes (4, or 2 for a device of 16-bit registers packed back to back).
    RegisterDevice(Machine &machine, std::string name, uint32_t span, uint32_t granule = 4);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // The registers covering the bytes, each read whole (`peek` where set); false where a byte
    // has no register or only a write-only one.
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override;

    // The declared register at an offset, or nullptr.
    const Register *find(uint32_t offset) const;

protected:
    // Declares a register. `read` may be empty for a write-only register, `write` for a
    // read-only one.
    Register &define(uint32_t offset, const char *name, Access access, uint32_t writable,
                     std::function<uint32_t()> read, std::function<void(uint32_t)> write = {});
    // A register that simply holds what is written to its writable bits.
    Register &define_plain(uint32_t offset, const char *name, uint32_t &storage, uint32_t writable);

    // Offsets no register is declared at. Return true when handled (address-masked data
    // windows, arrays); the default records a model error and reads 0.
    virtual bool read_undeclared(uint32_t /*offset*/, unsigned /*size*/, uint32_t & /*value*/) { return false; }
    virtual bool write_undeclared(uint32_t /*offset*/, uint32_t /*value*/, unsigned /*size*/) { return false; }
    // A debugger's read there (debug_read): true with `value` where the window shows something
    // without a side effect; the default shows nothing.
    virtual bool debug_read_undeclared(uint32_t /*offset*/, unsigned /*size*/, uint32_t & /*value*/) { return false; }

private:
    uint32_t span_;
    uint32_t granule_;
    std::vector<Register *> index_; // by offset / granule: the register there, or nullptr
    std::deque<Register> registers_; // a deque: define() hands out references that stay valid
};

} // namespace sim

// The register file of a part reached through a protocol rather than the processor's bus: the
// camera sensor's 8-bit registers over I2C, the panel controller's 16-bit ones behind the
// FPGA's index and data registers.
//
// Each register is declared once, with its number, name, power-up value and the bits a write
// may change; the other bits read as they are, and a write that would change them is a model
// error (the bits keep their value). A register with no writable bit is read-only. A read or a
// write of a number no register is declared at is a model error: the part has no such
// register (a read gives 0, a write is dropped).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace sim {

template <typename Word, unsigned Count = 256> class RegisterFile {
public:
    struct Declaration {
        unsigned number;
        std::string name;
        Word reset = 0;
        Word writable = static_cast<Word>(~Word{0});
    };
    using Values = std::array<Word, Count>;

    RegisterFile(const Part &owner, const std::vector<Declaration> &declarations) : owner_(owner)
    {
        for (const Declaration &d : declarations) {
            if (d.number >= Count || declared_[d.number]) {
                throw std::logic_error(owner.name() + ": register " + d.name + " declared at a bad or taken number");
            }
            declared_[d.number] = true;
            names_[d.number] = d.name;
            reset_[d.number] = d.reset;
            writable_[d.number] = d.writable;
        }
        values_ = reset_;
    }

    bool declared(unsigned number) const { return number < Count && declared_[number]; }
    const std::string &name(unsigned number) const { return names_.at(number); }
    Word operator[](unsigned number) const { return values_[number]; }
    const Values &values() const { return values_; }
    const Values &reset_values() const { return reset_; }
    void reset() { values_ = reset_; }

    // The part's own hand (or a harness's) on a register: no checks, no record.
    void set(unsigned number, Word value) { values_[number] = value; }

    // A read through the part's protocol: the value, or 0 and a model error.
    Word read(unsigned number) const
    {
        if (!declared(number)) {
            owner_.error("read of register 0x%02X, which the part does not have", number);
            return 0;
        }
        return values_[number];
    }

    // A write through the part's protocol: false, with a model error, when nothing is stored
    // (no such register, or a read-only one); the writable bits are stored otherwise.
    bool write(unsigned number, Word value)
    {
        if (!declared(number)) {
            owner_.error("write of 0x%0*X to register 0x%02X, which the part does not have", int(2 * sizeof(Word)),
                         unsigned(value), number);
            return false;
        }
        const Word writable = writable_[number];
        if (writable == 0) {
            owner_.error("write of 0x%0*X to the read-only register %s (0x%02X)", int(2 * sizeof(Word)),
                         unsigned(value), names_[number].c_str(), number);
            return false;
        }
        const Word fixed = static_cast<Word>((value ^ values_[number]) & ~writable);
        if (fixed != 0) {
            owner_.error("write of 0x%0*X to %s (0x%02X) changes bits 0x%0*X, which a write cannot change",
                         int(2 * sizeof(Word)), unsigned(value), names_[number].c_str(), number, int(2 * sizeof(Word)),
                         unsigned(fixed));
        }
        values_[number] = static_cast<Word>((values_[number] & ~writable) | (value & writable));
        return true;
    }

private:
    const Part &owner_;
    std::array<bool, Count> declared_{};
    std::array<std::string, Count> names_{};
    Values reset_{};
    std::array<Word, Count> writable_{};
    Values values_{};
};

} // namespace sim

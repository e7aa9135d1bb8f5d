/*
 * Carries out the error reporting of parts and devices and the declared register map. define()
 * puts each register in a deque and points an index slot at it, one slot per granule; read(),
 * write() and debug_read() reach it through find(), while reset(), reg() and declares() walk the
 * deque. Offsets without a register go to the undeclared hooks, and read() and write() record an
 * error only if those decline. A write to a register without its own write function ends in
 * store(), which applies the field rules.
 */
#include "sim/core/device.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

std::string vformat(const char *fmt, va_list args)
{
    // A message longer than 511 characters is cut to fit.
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
}

} // namespace

Part::Part(const PartContext &context, std::string name) : context_(context), name_(std::move(name)) {}
Part::~Part() = default;

Device::Device(const PartContext &context, std::string name) : Part(context, std::move(name)) {}

void Device::set_clocked(bool on)
{
    // Setting the state it already has does not call the hook; on a real change the flag is
    // updated first, so clock_changed() sees the new state through clocked().
    if (on != clocked_) {
        clocked_ = on;
        clock_changed(on);
    }
}

void Part::error(const char *fmt, ...) const
{
    va_list args;
    va_start(args, fmt);
    std::string message = name_ + ": " + vformat(fmt, args);
    va_end(args);
    context_.errors.add(std::move(message));
}

void Device::bus_fault(const char *fmt, ...) const
{
    va_list args;
    va_start(args, fmt);
    std::string message = name() + ": " + vformat(fmt, args);
    va_end(args);
    // This returns to the model normally: the fault stays pending until the access's maker takes
    // it, so the model must still return from its read or write.
    context().faults.raise(std::move(message));
}

RegisterDevice::RegisterDevice(const PartContext &context, std::string name, uint32_t span, uint32_t granule)
    : Device(context, std::move(name)), span_(span), granule_(granule),
      granule_shift_(static_cast<unsigned>(std::countr_zero(granule))), index_((span + granule - 1) / granule, nullptr)
{
    // find() replaces remainder and division by a mask and a shift, which agree with them only for
    // a power of two.
    if (!std::has_single_bit(granule)) {
        throw std::logic_error(this->name() + ": registers " + std::to_string(granule) + " bytes apart");
    }
}

RegisterDevice::Register &RegisterDevice::define(uint32_t offset, const char *name, Access access, uint32_t writable,
                                                 std::function<uint32_t()> read, std::function<void(uint32_t)> write)
{
    if (offset >= span_ || offset % granule_ != 0 || index_[offset / granule_] != nullptr) {
        throw std::logic_error(this->name() + ": register " + name + " declared at a bad or taken offset");
    }
    Register reg;
    reg.name = name;
    reg.access = access;
    reg.writable = writable;
    // Must be worked out before read is moved from below. A write-only register holds no value, so
    // reset() skips it and reg() refuses it.
    reg.held = !read && access != Access::write_only;
    reg.read = std::move(read);
    reg.write = std::move(write);
    registers_.push_back(std::move(reg));
    index_[offset / granule_] = &registers_.back(); // a deque's elements stay where they are
    return registers_.back();
}

RegisterDevice::Register &RegisterDevice::define_value(uint32_t offset, const char *name, uint32_t writable,
                                                       uint32_t reset, std::function<void(uint32_t)> written)
{
    // The empty read function is what makes define() mark the register as held.
    Register &reg = define(offset, name, Access::read_write, writable, {});
    reg.holding(reset);
    reg.written = std::move(written);
    return reg;
}

void RegisterDevice::reset()
{
    // Values are put back directly: neither written nor any field rule runs, so a model that
    // derives state from a register must restore that state itself.
    for (Register &reg : registers_) {
        if (reg.held) {
            reg.value = reg.reset_value;
        }
    }
}

uint32_t RegisterDevice::reg(std::string_view name) const
{
    for (const Register &reg : registers_) {
        if (name == reg.name) {
            if (!reg.held) {
                throw std::logic_error(this->name() + ": " + std::string(name) +
                                       " holds no value; its reads are worked out (read it through the bus)");
            }
            return reg.value;
        }
    }
    throw std::logic_error(this->name() + " has no register " + std::string(name));
}

const RegisterDevice::Register *RegisterDevice::find(uint32_t offset) const
{
    // An offset inside a register but off the granule finds nothing: with a granule of 4, offset 6
    // gives nullptr even if a register lies at 4.
    if (offset >= span_ || (offset & (granule_ - 1)) != 0) {
        return nullptr;
    }
    return index_[offset >> granule_shift_];
}

uint32_t RegisterDevice::read(uint32_t offset, unsigned size)
{
    const Register *reg = find(offset);
    if (reg == nullptr) {
        uint32_t value = 0;
        if (!read_undeclared(offset, size, value)) {
            error("read of %u bytes at offset 0x%03X: no register there", size, offset);
        }
        return value;
    }
    // A wrong width is recorded but the access goes on, and the register's whole value is
    // returned.
    if (size != reg->width) {
        error("%u-byte read of %s, a %u-byte register", size, reg->name, reg->width);
    }
    if (reg->access == Access::write_only) {
        error("read of the write-only register %s", reg->name);
        return 0;
    }
    // The value is taken before the bits are cleared, so the reader still sees the flags it
    // acknowledges. The clearing acts on the stored value even when a read function supplied the
    // result.
    if (reg->clear_on_read != 0) [[unlikely]] {
        uint32_t value = reg->read ? reg->read() : reg->value;
        const_cast<Register *>(reg)->value &= ~reg->clear_on_read; // this device's own
        return value;
    }
    return reg->read ? reg->read() : reg->value;
}

// Gathers up to four bytes, little-endian, from as many registers as they span. With 16-bit
// registers 2 bytes apart holding 0x1234 at 0 and 0xABCD at 2, a 4-byte read at 0 takes bytes 0
// and 1 from the first and 2 and 3 from the second, giving 0xABCD1234. On false, value may be
// partly filled.
bool RegisterDevice::debug_read(uint32_t offset, unsigned size, uint32_t &value)
{
    value = 0;
    for (unsigned byte = 0; byte < size && byte < 4;) {
        uint32_t at = offset + byte;
        uint32_t base = at - at % granule_;
        const Register *reg = find(base);
        if (reg == nullptr && byte == 0) {
            // Only a range whose first byte has no register goes to the hook, and it goes there
            // whole; a gap met later fails the read.
            return debug_read_undeclared(offset, size, value);
        }
        if (reg == nullptr || reg->access == Access::write_only) {
            return false;
        }
        uint32_t whole = reg->peek ? reg->peek() : reg->read ? reg->read() : reg->value;
        for (uint32_t b = at - base; b < reg->width && byte < size; ++b, ++byte) {
            value |= ((whole >> (8 * b)) & 0xFF) << (8 * byte);
        }
        // The inner loop took no byte in this case, so without the return the outer loop would
        // never end.
        if (at - base >= reg->width) {
            return false; // a byte between registers narrower than their spacing
        }
    }
    return true;
}

void RegisterDevice::write(uint32_t offset, uint32_t value, unsigned size)
{
    Register *reg = const_cast<Register *>(find(offset)); // this device's own
    if (reg == nullptr) {
        if (!write_undeclared(offset, value, size)) {
            error("write of 0x%08X (%u bytes) at offset 0x%03X: no register there", value, size, offset);
        }
        return;
    }
    if (size != reg->width) {
        error("%u-byte write of %s, a %u-byte register", size, reg->name, reg->width);
    }
    if (reg->access == Access::read_only) {
        error("write of 0x%08X to the read-only register %s", value, reg->name);
        return;
    }
    // The XOR leaves the bits that differ from fixed. With writable 0xFF and fixed 0, writing
    // 0x1FF reports 0x100; the write is still carried out.
    uint32_t reserved = ~reg->writable;
    if (((value ^ reg->fixed) & reserved) != 0) {
        error("write of 0x%08X to %s changes reserved bits 0x%08X", value, reg->name, (value ^ reg->fixed) & reserved);
    }
    if (reg->write) {
        reg->write(value);
    } else {
        store(*reg, value);
    }
}

void RegisterDevice::store(Register &reg, uint32_t value)
{
    // The 1s act on the other register, and written receives that register's earlier value; this
    // register's own value is not touched.
    if (reg.clears != nullptr) {
        uint32_t before = reg.clears->value;
        reg.clears->value &= ~(value & reg.clear_on_one);
        if (reg.written) {
            reg.written(before);
        }
        return;
    }
    uint32_t before = reg.value;
    uint32_t kept = reg.clear_on_one | reg.set_on_one | reg.read_only_bits;
    uint32_t plain = reg.writable & ~kept;
    // Kept bits start from the old value, less those cleared by a 1; set bits and plain bits then
    // come from the written value. With writable 0xFF and clear_on_one 0x0F, writing 0xA1 over
    // 0x35 keeps 0x05, clears bit 0 to leave 0x04, and adds 0xA0: 0xA4.
    reg.value = (before & kept & ~(value & reg.clear_on_one)) | (value & reg.set_on_one) | (value & plain);
    if (reg.written) {
        reg.written(before);
    }
    // Comes after written, so that the callback can still see the command bits in value.
    reg.value &= ~reg.self_clearing;
}

bool RegisterDevice::declares(std::string_view name) const
{
    for (const Register &r : registers_) {
        if (name == r.name) {
            return true;
        }
    }
    return false;
}

} // namespace sim

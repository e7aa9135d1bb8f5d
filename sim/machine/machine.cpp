/*
 * Builds the simulated board and carries accesses from a processor, tests or a debugger to the
 * device mapped at an address. Processor accesses, peeks, pokes and debugger writes share one
 * path, answer, which finds the region, refuses what cannot be served, calls the device, then
 * collects any fault the device latched in faults_ and records it in errors_. Debugger reads take
 * a separate path that records nothing there. The bit-band alias is itself a device on the bus,
 * which looks up the real target on each access.
 */
#include "sim/machine/machine.h"

#include <stdexcept>

#include "sim/mcu/gpio.h"
#include "sim/mcu/system_control.h"

namespace sim {

namespace {

// The bit-band alias of the peripheral region: word 0x42000000 + (A - 0x40000000) * 32 + n * 4
// is bit n of the byte at A. A read yields the bit; a write changes that bit alone by one
// read-modify-write of the word that nothing can come between.
class PeripheralBitBand final : public Device {
public:
    static constexpr uint32_t kBase = 0x42000000;
    // 32 alias bytes stand for one real byte, so this span covers 0x100000 bytes, 0x40000000 to
    // 0x400FFFFF.
    static constexpr uint32_t kSpan = 0x02000000;

    PeripheralBitBand(const PartContext &context, const Bus &bus) : Device(context, "bitband"), bus_(bus) {}

    uint32_t read(uint32_t offset, unsigned size) override
    {
        uint32_t bit;
        Device *device = target(offset, size, bit);
        if (device == nullptr) {
            return 0;
        }
        // The target sees an ordinary 32-bit read, with whatever side effects that has, though one
        // bit is returned.
        return (device->read(target_offset_, 4) >> bit) & 1;
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        uint32_t bit;
        Device *device = target(offset, size, bit);
        if (device == nullptr) {
            return;
        }
        // The other 31 bits go back as they were read, so a register that reacts to written ones
        // reacts to those too.
        uint32_t word = device->read(target_offset_, 4);
        word = (value & 1) ? word | (1u << bit) : word & ~(1u << bit);
        device->write(target_offset_, word, 4);
    }

    // Repeats the arithmetic of target instead of calling it, because target reports errors and
    // bus faults and a debugger's read must not.
    bool debug_read(uint32_t offset, unsigned size, uint32_t &value) override
    {
        if (size != 4 || offset % 4 != 0) {
            return false;
        }
        // Bit 3 of the byte at 0x40000002 has offset 2 * 32 + 3 * 4 = 76. Here byte is 2, the word
        // address 0x40000000, and bit 2 * 8 + 12 / 4 = 19.
        uint32_t byte = offset / 32;
        uint32_t address = 0x40000000 + (byte & ~3u);
        uint32_t bit = (byte & 3) * 8 + (offset % 32) / 4;
        const Bus::Region *region = bus_.find(address);
        uint32_t word = 0;
        if (region == nullptr || region->device == this || !region->device->clocked() ||
            !region->device->debug_read(address - region->base, 4, word)) {
            return false;
        }
        value = (word >> bit) & 1;
        return true;
    }

    // On success offset is rewritten to the aliased word's place in the target device; on nullptr
    // it is left alone.
    const RegisterDevice *registers_at(uint32_t &offset) const override
    {
        uint32_t address = 0x40000000 + ((offset / 32) & ~3u);
        const Bus::Region *region = bus_.find(address);
        if (region == nullptr || region->device == this) {
            return nullptr;
        }
        offset = address - region->base;
        return region->device->registers_at(offset);
    }

private:
    // Sets bit and, on success, target_offset_, which the caller must use before the next
    // translation. A wrong width is reported but still carried out; an unmapped or unclocked
    // target latches a fault that Machine::answer picks up once the call returns.
    Device *target(uint32_t offset, unsigned size, uint32_t &bit)
    {
        uint32_t byte = offset / 32;
        uint32_t address = 0x40000000 + (byte & ~3u);
        bit = (byte & 3) * 8 + (offset % 32) / 4;
        if (size != 4) {
            error("%u-byte access of the alias of bit %u at 0x%08X; alias words are 32-bit", size, bit, address);
        }
        const Bus::Region *region = bus_.find(address);
        if (region == nullptr || region->device == this) {
            bus_fault("alias of bit %u at 0x%08X: nothing is mapped there", bit, address);
            return nullptr;
        }
        if (!region->device->clocked()) {
            bus_fault("alias of bit %u at 0x%08X: %s's clock is off", bit, address, region->device->name().c_str());
            return nullptr;
        }
        target_offset_ = address - region->base;
        return region->device;
    }

    const Bus &bus_;
    uint32_t target_offset_ = 0;
};

} // namespace

// The match is exact, case included, and content keeps its old value when the name is unknown. A
// new kind needs an entry here and in eeprom_content_name for names to convert both ways.
bool parse_eeprom_content(const std::string &name, EepromContent &content)
{
    static const std::pair<const char *, EepromContent> kNames[] = {{"fpga", EepromContent::fpga},
                                                                    {"none", EepromContent::none},
                                                                    {"nomarker", EepromContent::nomarker},
                                                                    {"sram", EepromContent::sram},
                                                                    {"flaky", EepromContent::flaky}};
    for (const auto &[text, value] : kNames) {
        if (name == text) {
            content = value;
            return true;
        }
    }
    return false;
}

const char *eeprom_content_name(EepromContent content)
{
    switch (content) {
    case EepromContent::fpga: return "fpga";
    case EepromContent::none: return "none";
    case EepromContent::nomarker: return "nomarker";
    case EepromContent::sram: return "sram";
    case EepromContent::flaky: return "flaky";
    }
    return "?";
}

Machine::Machine(const BoardConfig &config, Time start) : config_(config)
{
    // Set before assemble so that the parts are built with the clock already at its start time.
    scheduler_.start_at(start);
    assemble();
    bus_.map(PeripheralBitBand::kBase, PeripheralBitBand::kSpan, add<PeripheralBitBand>(bus_));
}

Machine::~Machine() = default;

GpioPort &Machine::gpio(char port) { return *gpio_[GpioPort::index_of(port)]; }

// Needs sysctl_, so assemble creates system control before its first call to this.
void Machine::map_peripheral(uint32_t base, uint32_t size, Device &device, ClockGate gate)
{
    bus_.map(base, size, device);
    sysctl_->attach(gate, device);
}

void Machine::system_reset()
{
    // The peripherals first: what they drop (interrupt lines, pins) reaches a core whose
    // pending state is then cleared with the rest of it.
    sysctl_->system_reset();
    core_->reset();
}

void Machine::set_observer(Observer *observer)
{
    observer_ = observer;
    // The callback below uses observer_ without a null check, so it has to be removed when nobody
    // watches.
    if (observer == nullptr) {
        errors_.on_add({});
    } else {
        errors_.on_add([this](const std::string &message) { observer_->model_error(now(), message); });
    }
}

void Machine::tell_access(const Bus::Region &region, uint32_t addr, uint32_t value, unsigned size, bool write)
{
    observer_->access(now(), *region.device, addr - region.base, value, size, write);
}

// Inlined into both of its callers: the firmware's accesses (`tell`: an observer may hear of
// them) and the harness's, which nobody is told of; the firmware's pay one test for it.
[[gnu::always_inline]] inline BusAccess Machine::answer(uint32_t addr, uint32_t value, unsigned size, bool write,
                                                        bool tell)
{
    // Every access of the firmware comes here: the checks first, the messages out of line.
    BusAccess result; // the one object returned, built in place
    const Bus::Region *region = bus_.find(addr);
    // The width is tested before the mask, which is a valid alignment test just for powers of two:
    // address 0x1002 with size 4 gives 2 & 3 = 2 and is refused.
    if (region == nullptr || (size != 1 && size != 2 && size != 4) || (addr & (size - 1)) != 0 ||
        !region->device->clocked()) [[unlikely]] {
        refuse(result, region, addr, size, write);
        return result;
    }
    uint32_t offset = addr - region->base;
    if (write) {
        region->device->write(offset, value, size);
    } else {
        result.value = region->device->read(offset, size);
    }
    result.cycles = region->device->access_cycles(offset, size, write);
    // A device has no return value for failure, so its fault is taken here, before it could be
    // blamed on the next access. The value is zeroed so that a failed read yields 0.
    if (faults_.pending()) [[unlikely]] {
        result.fault = format("%s of %u bytes at 0x%08X: ", write ? "write" : "read", size, addr) + faults_.take();
        result.value = 0;
        errors_.add("bus fault: " + result.fault);
    }
    // A faulted access is still told, a read with value 0; a refused one returned earlier and is
    // not.
    if (tell && observer_ != nullptr) [[unlikely]] {
        tell_access(*region, addr, write ? value : result.value, size, write);
    }
    return result;
}

BusAccess Machine::access(uint32_t addr, uint32_t value, unsigned size, bool write)
{
    return answer(addr, value, size, write, true);
}

// Expects that at least one check in answer failed. The width comes first because addr % size
// would divide by zero for size 0, and the last branch is left with the stopped clock.
void Machine::refuse(BusAccess &result, const Bus::Region *region, uint32_t addr, unsigned size, bool write)
{
    const char *what = write ? "write" : "read";
    if (size != 1 && size != 2 && size != 4) {
        result.fault = format("%s of %u bytes at 0x%08X: no such access width", what, size, addr);
    } else if (region == nullptr) {
        result.fault = format("%s of %u bytes at 0x%08X: nothing is mapped there", what, size, addr);
    } else if (addr % size != 0) {
        result.fault = format("%s of %u bytes at 0x%08X: not aligned", what, size, addr);
    } else {
        result.fault =
            format("%s of %u bytes at 0x%08X: %s's clock is off", what, size, addr, region->device->name().c_str());
    }
    errors_.add("bus fault: " + result.fault);
}

// The device sees a real read, side effects included. A failure returns 0, just like a register
// holding 0; the error list tells them apart.
uint32_t Machine::peek(uint32_t addr, unsigned size) { return answer(addr, 0, size, false, false).value; }

bool Machine::debug_read(uint32_t addr, unsigned size, uint32_t &value)
{
    value = 0;
    const Bus::Region *region = bus_.find(addr);
    // Three-byte and unaligned reads pass, leaving the device to decide, but the range must end
    // inside the region: offset 0xFFE with size 4 in a region of 0x1000 reaches 0x1002 and fails.
    if (size == 0 || size > 4 || region == nullptr || !region->device->clocked() ||
        addr - region->base + size > region->size) {
        return false;
    }
    bool ok = region->device->debug_read(addr - region->base, size, value);
    if (faults_.pending()) {
        faults_.take(); // a model that refused it loudly all the same: not the firmware's doing
        ok = false;
    }
    return ok;
}

bool Machine::debug_write(uint32_t addr, uint32_t value, unsigned size)
{
    const Bus::Region *region = bus_.find(addr);
    // Checked ahead of answer so that an impossible write returns false without a recorded bus
    // fault. A fault raised by the device itself is recorded and also gives false.
    if ((size != 1 && size != 2 && size != 4) || addr % size != 0 || region == nullptr || !region->device->clocked()) {
        return false;
    }
    return answer(addr, value, size, true, false).ok();
}
// The result is dropped, so a failed poke shows up in the error list alone.
void Machine::poke(uint32_t addr, uint32_t value, unsigned size) { answer(addr, value, size, true, false); }

} // namespace sim

#include "sim/board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/epi.h"
#include "sim/fpga.h"
#include "sim/gpio.h"
#include "sim/i2c.h"
#include "sim/id_eeprom.h"
#include "sim/sram_board.h"
#include "sim/system_control.h"

namespace sim {

namespace {

struct RegisteredPart {
    const char *name;
    int order;
    BoardPartAttach attach;
};

std::vector<RegisteredPart> &registered_parts()
{
    static std::vector<RegisteredPart> parts;
    return parts;
}

// The bit-band alias of the peripheral region: word 0x42000000 + (A - 0x40000000) * 32 + n * 4
// is bit n of the byte at A. A read yields the bit; a write changes that bit alone by one
// read-modify-write of the word that nothing can come between.
class PeripheralBitBand final : public Device {
public:
    static constexpr uint32_t kBase = 0x42000000;
    static constexpr uint32_t kSpan = 0x02000000;

    explicit PeripheralBitBand(Board &board) : Device(board, "bitband") {}

    uint32_t read(uint32_t offset, unsigned size) override
    {
        uint32_t bit;
        Device *device = target(offset, size, bit);
        if (device == nullptr) {
            return 0;
        }
        return (device->read(target_offset_, 4) >> bit) & 1;
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        uint32_t bit;
        Device *device = target(offset, size, bit);
        if (device == nullptr) {
            return;
        }
        uint32_t word = device->read(target_offset_, 4);
        word = (value & 1) ? word | (1u << bit) : word & ~(1u << bit);
        device->write(target_offset_, word, 4);
    }

private:
    Device *target(uint32_t offset, unsigned size, uint32_t &bit)
    {
        uint32_t byte = offset / 32;
        uint32_t address = 0x40000000 + (byte & ~3u);
        bit = (byte & 3) * 8 + (offset % 32) / 4;
        if (size != 4) {
            error("%u-byte access of the alias of bit %u at 0x%08X; alias words are 32-bit", size, bit, address);
        }
        const Bus::Region *region = board().bus().find(address);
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

    uint32_t target_offset_ = 0;
};

} // namespace

BoardPart::BoardPart(const char *name, int order, BoardPartAttach attach)
{
    registered_parts().push_back(RegisteredPart{name, order, attach});
}

bool parse_eeprom_content(const std::string &name, EepromContent &content)
{
    static const std::pair<const char *, EepromContent> kNames[] = {
        {"fpga", EepromContent::fpga},         {"none", EepromContent::none}, {"nomarker", EepromContent::nomarker},
        {"sram", EepromContent::sram},         {"flaky", EepromContent::flaky}};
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

Board::Board(const BoardConfig &config) : config_(config), context_(std::make_unique<FirmwareContext>())
{
    core_ = &add<CorePeripherals>();
    bus_.map(CorePeripherals::kBase, CorePeripherals::kSpan, *core_);
    sysctl_ = &add<SystemControl>();
    bus_.map(SystemControl::kBase, 0x1000, *sysctl_);
    bus_.map(PeripheralBitBand::kBase, PeripheralBitBand::kSpan, add<PeripheralBitBand>());

    for (unsigned i = 0; i < 9; ++i) {
        GpioPort &port = add<GpioPort>(i);
        gpio_[i] = &port;
        sysctl_->attach(ClockGate{2, i}, port);
        GpioPort::Aperture aperture = GpioPort::aperture(i);
        bus_.map(aperture.apb, 0x1000, add<GpioAperture>(port, false));
        bus_.map(aperture.ahb, 0x1000, add<GpioAperture>(port, true));
    }

    i2c0_ = &add<I2cMaster>();
    map_peripheral(I2cMaster::kBase, 0x1000, *i2c0_, ClockGate{1, 12});
    epi_ = &add<Epi>();
    map_peripheral(Epi::kBase, 0x1000, *epi_, ClockGate{1, 30});

    // The daughter board.
    switch (config_.eeprom) {
    case EepromContent::fpga:
    case EepromContent::flaky:
        id_eeprom_ = &add<IdEeprom>(IdEeprom::fpga_block(), config_.eeprom == EepromContent::flaky ? 1u : 0u);
        fpga_ = &add<Fpga>();
        epi_->attach_peripheral_window(*fpga_);
        break;
    case EepromContent::sram:
        id_eeprom_ = &add<IdEeprom>(IdEeprom::sram_block());
        sram_board_ = &add<SramBoard>();
        epi_->attach_ram_window(*sram_board_);
        break;
    case EepromContent::nomarker:
        id_eeprom_ = &add<IdEeprom>(IdEeprom::erased());
        break;
    case EepromContent::none:
        break;
    }
    if (id_eeprom_ != nullptr) {
        i2c0_->attach(IdEeprom::kAddress, *id_eeprom_);
    }

    std::vector<RegisteredPart> parts = registered_parts();
    std::stable_sort(parts.begin(), parts.end(), [](const RegisteredPart &a, const RegisteredPart &b) {
        return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
    });
    for (const RegisteredPart &part : parts) {
        part.attach(*this, config_);
    }

    platform::HostCoreSet(this);
}

Board::~Board()
{
    if (platform::HostCoreGet() == this) {
        platform::HostCoreSet(nullptr);
    }
    // A firmware still paused inside an access stays blocked for good (FirmwareContext).
    context_.reset();
}

GpioPort &Board::gpio(char port)
{
    static const char kLetters[] = "ABCDEFGHJ";
    const char *found = std::strchr(kLetters, port);
    if (port == 0 || found == nullptr) {
        throw std::out_of_range(std::string("no GPIO port ") + port);
    }
    return *gpio_[found - kLetters];
}

void Board::map_peripheral(uint32_t base, uint32_t size, Device &device, ClockGate gate)
{
    bus_.map(base, size, device);
    sysctl_->attach(gate, device);
}

// ---- run control ----

void Board::start(const tVectorEntry *vectors)
{
    vectors_ = vectors;
    context_->start([this] {
        vectors_[1].pfnHandler();
        halt("ResetISR returned");
    });
}

void Board::run_context(Time span)
{
    auto host_start = std::chrono::steady_clock::now();
    deadline_ = scheduler_.now() + span;
    context_->resume();
    stats_.host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
}

void Board::run_for(Time span)
{
    Time end = scheduler_.now() + span;
    run_context(span);
    // After a halt, or when no job is under way, the models run on to the end of the span.
    if (scheduler_.now() < end) {
        scheduler_.advance_to(end);
    }
}

bool Board::call(std::function<void()> job, Time limit, const tVectorEntry *vectors)
{
    if (vectors != nullptr) {
        vectors_ = vectors;
    }
    context_->start(std::move(job));
    run_context(limit);
    return context_->state() == FirmwareContext::State::idle && !halted_;
}

void Board::pause_if_due()
{
    while (scheduler_.now() >= deadline_) {
        context_->pause();
    }
}

void Board::interrupt_point()
{
    if (!on_context()) {
        return;
    }
    pause_if_due();
    take_interrupts();
}

void Board::take_interrupts()
{
    while (!masked_ && !in_handler_) {
        int vector = core_->pending_vector();
        if (vector < 0) {
            return;
        }
        if (vectors_ == nullptr || vectors_[vector].pfnHandler == nullptr) {
            halt(format("exception %d taken, but its vector table entry is %s", vector,
                        vectors_ == nullptr ? "missing (no table)" : "0"));
        }
        core_->enter(static_cast<unsigned>(vector));
        platform::HostExclusiveMonitorClear();
        reset_poll();
        ++stats_.exceptions;
        ++stats_.by_vector[vector];
        in_handler_ = true;
        spend_cycles(12); // exception entry: the registers are stacked
        vectors_[vector].pfnHandler();
        spend_cycles(10); // and unstacked
        in_handler_ = false;
        core_->leave(static_cast<unsigned>(vector));
    }
}

void Board::halt(std::string reason)
{
    halted_ = true;
    halt_reason_ = std::move(reason);
    context_->park();
}

void Board::Halt(const char *why)
{
    if (!on_context()) {
        std::fprintf(stderr, "sim: the firmware halted (%s) outside its context; cannot go on\n", why);
        std::abort();
    }
    halt(why);
}

// ---- the firmware's accesses ----

void Board::signal_bus_fault(std::string message)
{
    if (pending_fault_.empty()) {
        pending_fault_ = std::move(message);
    }
}

uint32_t Board::access(uint32_t addr, uint32_t value, unsigned size, bool write, bool harness)
{
    const char *what = write ? "write" : "read";
    std::string fault;
    const Bus::Region *region = bus_.find(addr);
    if (size != 1 && size != 2 && size != 4) {
        fault = format("%s of %u bytes at 0x%08X: no such access width", what, size, addr);
    } else if (region == nullptr) {
        fault = format("%s of %u bytes at 0x%08X: nothing is mapped there", what, size, addr);
    } else if (addr % size != 0) {
        fault = format("%s of %u bytes at 0x%08X: not aligned", what, size, addr);
    } else if (!region->device->clocked()) {
        fault = format("%s of %u bytes at 0x%08X: %s's clock is off", what, size, addr, region->device->name().c_str());
    } else {
        uint32_t offset = addr - region->base;
        if (write) {
            region->device->write(offset, value, size);
        } else {
            value = region->device->read(offset, size);
        }
        if (!harness) {
            spend_cycles(region->device->access_cycles(offset, size, write));
        }
        if (!pending_fault_.empty()) {
            fault = format("%s of %u bytes at 0x%08X: ", what, size, addr) + pending_fault_;
            pending_fault_.clear();
        }
    }
    if (fault.empty()) {
        return value;
    }
    errors_.add("bus fault: " + fault);
    if (!harness && on_context()) {
        halt("bus fault: " + fault);
    }
    return 0;
}

uint32_t Board::peek(uint32_t addr, unsigned size) { return access(addr, 0, size, false, true); }
void Board::poke(uint32_t addr, uint32_t value, unsigned size) { access(addr, value, size, true, true); }

void Board::note_poll(uint64_t key)
{
    uint64_t events = scheduler_.events_run();
    bool seen = false;
    for (uint64_t k : poll_keys_) {
        seen = seen || k == key;
    }
    if (!seen || events != poll_events_) {
        poll_events_ = events;
        if (!seen) {
            poll_keys_[poll_next_] = key;
            poll_next_ = (poll_next_ + 1) % kPollWindow;
        }
        poll_streak_ = 0;
        return;
    }
    if (++poll_streak_ < kPollStreak || !on_context()) {
        return;
    }
    // The firmware keeps reading the same few things and nothing else happens: nothing can
    // change before the next event, so time jumps there (or to the end of the span).
    poll_streak_ = 0;
    Time target = deadline_;
    if (std::optional<Time> next = scheduler_.next_event(); next && *next < target) {
        target = *next;
    }
    if (target > scheduler_.now()) {
        ++stats_.fast_forwards;
        scheduler_.advance_to(target);
    }
}

uint32_t Board::Read(uint32_t addr, unsigned size)
{
    interrupt_point();
    ++stats_.accesses;
    uint32_t value = access(addr, 0, size, false, false);
    note_poll((static_cast<uint64_t>(value) << 32) | addr);
    return value;
}

void Board::Write(uint32_t addr, uint32_t value, unsigned size)
{
    interrupt_point();
    ++stats_.accesses;
    reset_poll();
    access(addr, value, size, true, false);
}

void Board::MemoryAccess(const volatile void *addr, bool write)
{
    interrupt_point();
    ++stats_.memory_polls;
    spend_cycles(1);
    if (write) {
        reset_poll();
    } else {
        note_poll(reinterpret_cast<uintptr_t>(addr) | (1ull << 63));
    }
}

void Board::ExclusiveAccess()
{
    interrupt_point();
    reset_poll();
    spend_cycles(2);
}

void Board::Delay(uint64_t cycles)
{
    reset_poll();
    Time remaining = scheduler_.cycles_to_time(cycles);
    if (!on_context()) {
        scheduler_.advance(remaining);
        return;
    }
    for (;;) {
        interrupt_point(); // a handler's time adds to the delay, as it does on the core
        if (remaining == 0) {
            return;
        }
        Time step = std::min(remaining, deadline_ - scheduler_.now());
        if (std::optional<Time> next = scheduler_.next_event(); next && *next - scheduler_.now() < step) {
            step = *next - scheduler_.now();
        }
        scheduler_.advance(step);
        remaining -= step;
    }
}

void Board::WaitForInterrupt()
{
    reset_poll();
    spend_cycles(1);
    if (!on_context()) {
        if (std::optional<Time> next = scheduler_.next_event()) {
            scheduler_.advance_to(*next);
        }
        return;
    }
    // The core wakes for a pending enabled interrupt even while the mask keeps it from taking it.
    while (core_->pending_vector() < 0) {
        std::optional<Time> next = scheduler_.next_event();
        if (!next) {
            halt(masked_ ? "deadlock: wait for interrupt with interrupts masked and nothing scheduled"
                         : "deadlock: wait for interrupt with nothing scheduled that could wake it");
        }
        if (*next >= deadline_) {
            scheduler_.advance_to(deadline_);
            pause_if_due();
            continue;
        }
        scheduler_.advance_to(*next);
    }
    interrupt_point();
}

void Board::SetInterruptMask(bool masked)
{
    masked_ = masked;
    if (!masked) {
        interrupt_point(); // pending interrupts are taken right after the mask clears
    }
}

} // namespace sim

// A small platform::HostCore for unit tests of single firmware modules.
//
// It logs every access the firmware makes through the platform seam (register reads and
// writes, bit-band accesses of RAM, exclusive accesses, delays, waits, the interrupt mask),
// answers register reads with scripted values, and can take an "interrupt" at a chosen
// point: a callback that runs before the n-th matching access, as the core would take a
// pending interrupt there. Taking one clears the exclusive monitor first, as exception entry
// does on the processor, so a store-exclusive after it fails.
//
// Interrupts do not nest: accesses made inside a callback are logged but neither count
// towards nor take another scheduled interrupt. While the firmware has interrupts masked, a
// due interrupt stays pending and is taken when they are unmasked.
//
// Install it for the length of a test with platform::HostCoreSet (the constructor and
// destructor do that).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/host_core.h"

namespace test_support {

class FakeCore : public platform::HostCore {
public:
    enum class Kind { read, write, memory_read, memory_write, exclusive, delay, wait, mask, unmask, any };

    struct Access {
        Kind kind;
        uint32_t addr = 0;                     // read, write: bus address
        uint32_t value = 0;                    // read: value returned; write: value written
        unsigned size = 0;                     // read, write: 1, 2 or 4 bytes
        uint64_t cycles = 0;                   // delay
        const volatile void *memory = nullptr; // memory_read, memory_write: the RAM word
        bool in_interrupt = false;
    };

    // What Halt throws, so that a test can see the firmware stop for ever.
    struct Halted : std::runtime_error {
        explicit Halted(const std::string &why) : std::runtime_error(why) {}
    };

    FakeCore();
    ~FakeCore() override;
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;

    // Register reads of addr return these values in turn, then the last one for ever. Reads of
    // an address without a script return the value last written there (0 if none).
    void script_read(uint32_t addr, std::vector<uint32_t> values);
    // Or answer every read through a function (scripts still win for their addresses).
    void on_read(std::function<uint32_t(uint32_t addr, unsigned size)> handler) { read_handler_ = std::move(handler); }

    // Runs isr as an interrupt taken before the count-th access of this kind from now
    // (1: the very next). Several can be scheduled; each fires once.
    void interrupt_before(Kind kind, unsigned count, std::function<void()> isr);
    unsigned interrupts_taken() const { return interrupts_taken_; }
    unsigned interrupts_pending() const;

    const std::vector<Access> &log() const { return log_; }
    std::vector<Access> log_of(Kind kind) const;
    unsigned count(Kind kind) const;
    void clear_log() { log_.clear(); }

    bool interrupts_masked() const { return masked_; }
    uint64_t cycles() const { return cycles_; }

    // platform::HostCore
    uint32_t Read(uint32_t addr, unsigned size) override;
    void Write(uint32_t addr, uint32_t value, unsigned size) override;
    void MemoryAccess(const volatile void *addr, bool write) override;
    void ExclusiveAccess() override;
    void Delay(uint64_t cycles) override;
    void WaitForInterrupt() override;
    void SetInterruptMask(bool masked) override;
    [[noreturn]] void Halt(const char *why) override;

private:
    struct Scheduled {
        Kind kind;
        unsigned remaining;
        std::function<void()> isr;
        bool due = false;
    };

    // An interrupt point: counts the access towards the schedules and takes what is due.
    void point(Kind kind);
    void take_due();
    void push(Access access);

    std::vector<Access> log_;
    std::map<uint32_t, std::vector<uint32_t>> scripts_;
    std::map<uint32_t, uint32_t> last_written_;
    std::function<uint32_t(uint32_t, unsigned)> read_handler_;
    std::vector<Scheduled> scheduled_;
    bool in_interrupt_ = false;
    bool masked_ = false;
    unsigned interrupts_taken_ = 0;
    uint64_t cycles_ = 0;
};

} // namespace test_support

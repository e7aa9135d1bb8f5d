// The PC processor: the firmware compiled for the PC, run on its own execution context (a
// coroutine with its own stack, sim/pc/firmware_context.h). It is the platform's HostCore, so every register
// access, bit-band access, exclusive access, delay and wait of the firmware arrives here and
// goes on to the machine's bus; interrupts are taken at those points by calling the handlers of
// the vector table it was given (see sim/README.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/host_core.h"
#include "platform/vector.h"
#include "sim/core/processor.h"
#include "sim/core/time.h"
#include "sim/pc/firmware_context.h"

namespace sim {

class Machine;

class PcProcessor final : public Processor, public platform::HostCore {
public:
    // Installs itself as the platform's core.
    explicit PcProcessor(Machine &machine);
    ~PcProcessor() override;
    PcProcessor(const PcProcessor &) = delete;
    PcProcessor &operator=(const PcProcessor &) = delete;

    const char *kind() const override { return "pc"; }
    // The table whose entry 1 is the reset entry and whose handlers take the interrupts.
    void set_vectors(const tVectorEntry *vectors) { vectors_ = vectors; }
    // ResetISR (entry 1) runs on the firmware context from the next run.
    void reset() override;
    void run_until(Time end) override;

    // Runs `job` on the firmware context, taking interrupts through `vectors` if given, for at
    // most `limit` of simulated time. True when the job returned; false when it halted or is
    // still under way (run_until goes on with it).
    bool call(std::function<void()> job, Time limit, const tVectorEntry *vectors = nullptr);

    bool interrupts_masked() const override { return masked_; }

    // The firmware's statics, its RAM on the board, back as they were before it first ran in
    // this program: a power cycle. On the board the start-up code sets them up again at reset;
    // the PC build's live in this program's own data, which the build gathers into sections of
    // their own (cmake/Firmware.cmake) and the first PC processor of the program copies.
    static void restore_firmware_statics();

    // platform::HostCore: the firmware's side.
    uint32_t Read(uint32_t addr, unsigned size) override;
    void Write(uint32_t addr, uint32_t value, unsigned size) override;
    void MemoryAccess(const volatile void *addr, bool write) override;
    void ExclusiveAccess() override;
    void Delay(uint64_t cycles) override;
    void WaitForInterrupt() override;
    void SetInterruptMask(bool masked) override;
    bool InterruptMasked() const override { return masked_; }
    [[noreturn]] void Halt(const char *why) override;

private:
    uint32_t access(uint32_t addr, uint32_t value, unsigned size, bool write);
    bool on_context() const { return context_ && context_->on_context(); }
    void interrupt_point();
    [[gnu::noinline]] void interrupt_now();
    void take_interrupts();
    void spend_cycles(uint64_t cycles);
    void pause_if_due();
    void note_poll(uint64_t key);
    [[gnu::noinline]] void skip_poll();
    void reset_poll()
    {
        poll_count_ = 0;
        poll_streak_ = 0;
    }
    [[noreturn]] void park(std::string reason);
    [[gnu::noinline]] void reset_requested();
    void run_context(Time end);

    Machine &machine_;
    std::unique_ptr<FirmwareContext> context_;
    const tVectorEntry *vectors_ = nullptr;
    Time deadline_ = 0;
    bool masked_ = false;
    bool in_handler_ = false;
    bool system_reset_due_ = false; // AIRCR.SYSRESETREQ was written: run_context resets

    // Idle-poll detection: the firmware reading the same few things over and over, with nothing
    // written and no event or interrupt in between. The keys are the reads since the last write,
    // event or interrupt; the streak counts reads of one of them again.
    static constexpr unsigned kPollWindow = 4;
    static constexpr unsigned kPollStreak = 2;
    uint64_t poll_keys_[kPollWindow] = {};
    unsigned poll_count_ = 0;
    unsigned poll_streak_ = 0;
    uint64_t poll_events_ = 0;
};

} // namespace sim

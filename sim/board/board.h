// The simulated board: the machine (sim/machine/machine.h) with a processor fitted. By default the PC
// processor, which runs the firmware compiled into this program; with an Arm firmware image, the
// Arm processor, which executes the board image itself. Tests and camsim run either the same
// way: start, run for a span, look at the models, inject, run on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/vector.h"
#include "sim/core/processor.h"
#include "sim/machine/machine.h"

namespace sim {

class PcProcessor;
struct ArmImage;

class Board final : public Machine {
public:
    // The PC processor, running the firmware linked into this program.
    explicit Board(const BoardConfig &config = {}, Time start = 0);
    // The Arm processor, executing `image` (sim/arm/arm_image.h).
    Board(const BoardConfig &config, const ArmImage &image, Time start = 0);
    // `start` is the clock's time at power-up: a board built again to power-cycle it keeps the
    // time of the run it belongs to.
    ~Board() override;

    Processor &processor() { return *processor_; }
    const Processor &processor() const { return *processor_; }
    // The PC processor, or nullptr when the Arm one is fitted.
    PcProcessor *pc() { return pc_; }

    // Resets the processor: the firmware starts from its reset entry at the next run. The PC
    // processor takes its reset entry and handlers from `vectors`; the Arm processor reads its
    // own table from the image's flash, so `vectors` is only for the PC.
    void start(const tVectorEntry *vectors);
    // Runs for `span` of simulated time; after a halt the models run on to its end. A debugger's
    // stop (Processor::stopped) ends it there.
    void run_for(Time span);
    void run_ms(uint64_t ms) { run_for(milliseconds(ms)); }
    // PC processor only: runs `job` on the firmware context (PcProcessor::call).
    bool call(std::function<void()> job, Time limit = 60 * kSecond, const tVectorEntry *vectors = nullptr);

    // A firmware variable by its symbol: on the Arm processor the bytes at the symbol's address
    // in the image's memory, on the PC the variable itself (`pc_variable`). Throws when the
    // image has no such symbol.
    template <typename T> std::remove_cv_t<T> variable(const char *symbol, const T &pc_variable) const
    {
        std::remove_cv_t<T> value{};
        read_variable(symbol, const_cast<const std::remove_cv_t<T> *>(&pc_variable), &value, sizeof(T));
        return value;
    }
    // The same, or nothing where the image has no such symbol or its bytes cannot be read.
    template <typename T> std::optional<std::remove_cv_t<T>> variable_if(const char *symbol, const T &pc_variable) const
    {
        std::remove_cv_t<T> value{};
        if (!try_read_variable(symbol, const_cast<const std::remove_cv_t<T> *>(&pc_variable), &value, sizeof(T))) {
            return std::nullopt;
        }
        return value;
    }
    template <typename T> void set_variable(const char *symbol, T &pc_variable, const T &value)
    {
        write_variable(symbol, &pc_variable, &value, sizeof(T));
    }
    // The board image's memory and symbols (Arm processor only: false and nullopt on the PC).
    bool read_memory(uint32_t address, void *out, size_t size) const;
    std::optional<uint32_t> symbol_address(const char *symbol) const;

    // A firmware variable by its symbol alone, from whichever processor runs the firmware: on
    // the Arm processor the image's symbol, on the PC the program's own symbol, which it must
    // export (camsim's CMakeLists.txt names the ones it reads). False where there is no such
    // symbol or its bytes cannot be read. Reads what a tool needs without the firmware's headers.
    bool read_symbol(const char *symbol, void *out, size_t size) const;

    void read_variable(const char *symbol, const void *pc_variable, void *out, size_t size) const;
    bool try_read_variable(const char *symbol, const void *pc_variable, void *out, size_t size) const;
    void write_variable(const char *symbol, void *pc_variable, const void *in, size_t size);

    bool halted() const { return processor_->halted(); }
    const std::string &halt_reason() const { return processor_->halt_reason(); }
    const ProcessorStats &stats() const { return processor_->stats(); }

private:
    std::unique_ptr<Processor> processor_;
    PcProcessor *pc_ = nullptr;
};

} // namespace sim

/*
 * Fits the machine with either of two processors and gives both the same run control and access to
 * firmware variables. pc_ tells them apart: one constructor sets it, and while it is null
 * processor_ holds an ArmProcessor, which the static_casts below rely on. On the PC a variable is
 * copied straight from this program's memory; on the Arm processor its symbol is first turned into
 * an address in the emulated memory.
 */
#include "sim/board/board.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "sim/arm/arm_processor.h"
#include "sim/pc/pc_processor.h"

namespace sim {

Board::Board(const BoardConfig &config, Time start) : Machine(config, start)
{
    auto pc = std::make_unique<PcProcessor>(*this);
    // Taken before the move empties `pc`; processor_ owns the object, and pc_ only points at it.
    pc_ = pc.get();
    processor_ = std::move(pc);
}

Board::Board(const BoardConfig &config, const ArmImage &image, Time start) : Machine(config, start)
{
    processor_ = std::make_unique<ArmProcessor>(*this, image);
}

Board::~Board() = default;

void Board::start(const tVectorEntry *vectors)
{
    if (pc_ != nullptr) {
        pc_->set_vectors(vectors);
    }
    processor_->reset();
}

void Board::run_for(Time span)
{
    // Fixed before running, because now() moves while the processor runs.
    Time end = now() + span;
    processor_->run_until(end);
    // After a halt, or when no job is under way, the models run on to the end of the span; not
    // when a debugger stopped the processor: time stands still while it holds it.
    if (now() < end && !processor_->stopped()) {
        scheduler().advance_to(end);
    }
}

namespace {

// Refuses a symbol too small for the access: 4 bytes of a 2-byte symbol throw, 4 bytes of a
// 16-byte one pass. A recorded size of 0 counts as unknown and passes.
uint32_t arm_symbol(const ArmProcessor &arm, const char *symbol, size_t size)
{
    std::optional<ArmSymbol> found = arm.image().firmware.symbol(symbol);
    if (!found) {
        throw std::runtime_error(std::string("the board image has no symbol ") + symbol);
    }
    if (found->size != 0 && found->size < size) {
        throw std::runtime_error(std::string("the board image's ") + symbol + " is smaller than the variable read");
    }
    return found->address;
}

} // namespace

bool Board::read_memory(uint32_t address, void *out, size_t size) const
{
    // The pc_ test must come first: it keeps the cast from being applied to a PcProcessor.
    return pc_ == nullptr && static_cast<const ArmProcessor &>(*processor_).read_memory(address, out, size);
}

std::optional<uint32_t> Board::symbol_address(const char *symbol) const
{
    if (pc_ != nullptr) {
        return std::nullopt;
    }
    std::optional<ArmSymbol> found = static_cast<const ArmProcessor &>(*processor_).image().firmware.symbol(symbol);
    return found ? std::optional<uint32_t>(found->address) : std::nullopt;
}

// On the PC `symbol` is not looked up, so a misspelt name shows up only with an Arm image.
void Board::read_variable(const char *symbol, const void *pc_variable, void *out, size_t size) const
{
    if (pc_ != nullptr) {
        std::memcpy(out, pc_variable, size);
        return;
    }
    const auto &arm = static_cast<const ArmProcessor &>(*processor_);
    if (!arm.read_memory(arm_symbol(arm, symbol, size), out, size)) {
        throw std::runtime_error(std::string("the board image's ") + symbol + " cannot be read");
    }
}

bool Board::try_read_variable(const char *symbol, const void *pc_variable, void *out, size_t size) const
{
    if (pc_ != nullptr) {
        std::memcpy(out, pc_variable, size);
        return true;
    }
    return read_symbol(symbol, out, size);
}

bool Board::read_symbol(const char *symbol, void *out, size_t size) const
{
    if (pc_ != nullptr) {
        // dlsym yields an address without a size, so here the caller must ask for no more bytes
        // than the variable has.
        const void *found = ::dlsym(RTLD_DEFAULT, symbol);
        if (found == nullptr) {
            return false;
        }
        std::memcpy(out, found, size);
        return true;
    }
    const auto &arm = static_cast<const ArmProcessor &>(*processor_);
    std::optional<ArmSymbol> found = arm.image().firmware.symbol(symbol);
    return found && (found->size == 0 || found->size >= size) && arm.read_memory(found->address, out, size);
}

void Board::write_variable(const char *symbol, void *pc_variable, const void *in, size_t size)
{
    if (pc_ != nullptr) {
        std::memcpy(pc_variable, in, size);
        return;
    }
    auto &arm = static_cast<ArmProcessor &>(*processor_);
    // arm_symbol() throws before any byte is written when the symbol is absent or too small.
    if (!arm.write_memory(arm_symbol(arm, symbol, size), in, size)) {
        throw std::runtime_error(std::string("the board image's ") + symbol + " cannot be written");
    }
}

bool Board::call(std::function<void()> job, Time limit, const tVectorEntry *vectors)
{
    if (pc_ == nullptr) {
        throw std::logic_error("Board::call runs PC firmware functions; the Arm processor is fitted");
    }
    return pc_->call(std::move(job), limit, vectors);
}

} // namespace sim

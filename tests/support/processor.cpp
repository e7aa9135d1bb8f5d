/*
 * Lets the same test body run against the PC build or the Arm board image, chosen by one
 * environment variable that every function here consults through OnArm(). On the PC, the helpers
 * for firmware data use the host pointers passed in. On Arm they ignore those and go through the
 * image's symbols and the board's memory instead. What cannot be found or read there mostly ends
 * in an exception, which fails the test.
 */
#include "tests/support/processor.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "sim/arm/arm_image.h"

namespace test_support {

namespace {

// An empty variable counts as unset, so both mean the PC.
const char *ArmDir()
{
    const char *dir = std::getenv("CAMERA_ARM_DIR");
    return dir != nullptr && *dir != 0 ? dir : nullptr;
}

// Loads on first use and keeps the image for the rest of the process. Callers check OnArm() first,
// because ArmDir() would otherwise give a null pointer to build the string from.
const sim::ArmImage &Image()
{
    static sim::ArmImage image;
    static bool loaded = false;
    if (!loaded) {
        std::string dir = ArmDir();
        std::string error;
        if (!sim::ArmImage::load(dir + "/camera.elf", dir + "/rom.elf", image, error)) {
            throw std::runtime_error("the Arm processor's board image: " + error +
                                     " (build it: cmake --preset arm && "
                                     "cmake --build --preset arm)");
        }
        // Set only after a successful load, so a call after a failed one tries again and throws
        // again.
        loaded = true;
    }
    return image;
}

} // namespace

bool OnArm() { return ArmDir() != nullptr; }

const char *ProcessorName() { return OnArm() ? "arm" : "pc"; }

std::unique_ptr<sim::Board> MakeBoard(const sim::BoardConfig &config) { return MakeBoard(config, 0); }

std::unique_ptr<sim::Board> MakeBoard(const sim::BoardConfig &config, sim::Time start)
{
    if (OnArm()) {
        return std::make_unique<sim::Board>(config, Image(), start);
    }
    return std::make_unique<sim::Board>(config, start);
}

sim::Time SpanOverrun() { return OnArm() ? sim::microseconds(2) : 0; }

std::string CamsimProcessorOptions()
{
    if (!OnArm()) {
        return "";
    }
    Image(); // a missing image fails here, not as a camsim exit code
    return std::string(" --elf ") + ArmDir() + "/camera.elf";
}

namespace {

uint32_t ArmWord(const sim::Board &board, uint32_t address)
{
    uint32_t word = 0;
    if (!board.read_memory(address, &word, sizeof word)) {
        throw std::runtime_error("the board image's memory at " + std::to_string(address) + " cannot be read");
    }
    return word;
}

// Reads the word at the symbol's address plus the offset: a record at 0x2000 with offset 8 gives
// the word at 0x2008.
uint32_t ArmField(const sim::Board &board, const char *symbol, uint32_t arm_offset)
{
    std::optional<uint32_t> address = board.symbol_address(symbol);
    if (!address) {
        throw std::runtime_error(std::string("the board image has no symbol ") + symbol);
    }
    return ArmWord(board, *address + arm_offset);
}

} // namespace

uint64_t FirmwarePointer(const sim::Board &board, const char *symbol, uint32_t arm_offset, const void *pc_pointer)
{
    if (!OnArm()) {
        return reinterpret_cast<uintptr_t>(pc_pointer);
    }
    return ArmField(board, symbol, arm_offset);
}

std::string FirmwareText(const sim::Board &board, const char *symbol, uint32_t arm_offset, const char *pc_text)
{
    if (!OnArm()) {
        return pc_text != nullptr ? pc_text : "";
    }
    uint32_t address = ArmField(board, symbol, arm_offset);
    std::string text;
    // Reads byte by byte until the terminator, the first unreadable byte or 4096 characters, so a
    // bad pointer cannot make it run on. A null pointer gives an empty text, as it does on the PC.
    for (char c = 0; address != 0 && board.read_memory(address, &c, 1) && c != 0 && text.size() < 4096; ++address) {
        text += c;
    }
    return text;
}

uint64_t FirmwareAddress(const sim::Board &board, const char *symbol, const void *pc_address)
{
    if (!OnArm()) {
        return reinterpret_cast<uintptr_t>(pc_address);
    }
    std::optional<uint32_t> address = board.symbol_address(symbol);
    if (!address) {
        throw std::runtime_error(std::string("the board image has no symbol ") + symbol);
    }
    return *address;
}

uint64_t FirmwareFunction(const sim::Board &board, const char *name, void (*pc_function)())
{
    if (!OnArm()) {
        return reinterpret_cast<uintptr_t>(pc_function);
    }
    // C++ functions carry their parameter types in their symbols, and those differ between the
    // builds (uint32_t is unsigned long on the board): the function is found by its name alone,
    // and must be the only one of that name.
    std::optional<uint32_t> found;
    for (const auto &[symbol, entry] : Image().firmware.symbols) {
        if (!entry.function) {
            continue;
        }
        std::string plain = symbol;
        int status = 0;
        // A name that does not demangle, such as a plain C one, is compared as it stands. The
        // demangled buffer comes from malloc and is freed once copied.
        if (char *demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status); demangled != nullptr) {
            plain = demangled;
            std::free(demangled);
            // Cuts the parameter list: "ns::f(unsigned long)" becomes "ns::f".
            plain = plain.substr(0, plain.find('('));
        }
        if (plain != name) {
            continue;
        }
        // Several symbols at one address are accepted as the same function; only a second address
        // makes the name ambiguous.
        if (found && *found != entry.address) {
            throw std::runtime_error(std::string("the board image has more than one function ") + name);
        }
        found = entry.address;
    }
    if (!found) {
        throw std::runtime_error(std::string("the board image has no function ") + name);
    }
    (void)board;
    // Bit 0 marks Thumb code in a function pointer, so an entry at 0x1000 is returned as 0x1001.
    return *found | 1; // Thumb code
}

void ReadFirmwareRecord(const sim::Board &board, uint64_t pointer, void *out, size_t size)
{
    if (pointer == 0) {
        throw std::runtime_error("a firmware record read through a null pointer");
    }
    if (!OnArm()) {
        std::memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(pointer)), size);
        return;
    }
    // The range is checked before the cast, which would otherwise cut a larger value down to some
    // other 32-bit address.
    if (pointer > UINT32_MAX || !board.read_memory(static_cast<uint32_t>(pointer), out, size)) {
        throw std::runtime_error("the board image's memory at " + std::to_string(pointer) + " cannot be read");
    }
}

} // namespace test_support

// A board image for the Arm processor: the firmware (camera.elf) and the ROM (rom.elf), read
// from their ELF files and checked before anything runs: 32-bit little-endian Arm executables,
// every loadable byte inside flash (firmware) or the ROM, every section inside flash and SRAM,
// a symbol table (the simulator names firmware variables, the stack and halts by it), and the
// ROM's table words at 0x0100001C to 0x01000048.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ArmSymbol {
    uint32_t address = 0;
    uint32_t size = 0;
    bool function = false;
};

// One ELF file's contents as the processor sees them.
struct ArmElf {
    std::string path;
    uint32_t entry = 0;
    // Bytes at their load addresses (what a programmer writes to flash or the ROM holds).
    struct Chunk {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Chunk> chunks;
    // Every allocated section: name, address, size.
    struct Section {
        std::string name;
        uint32_t address;
        uint32_t size;
    };
    std::vector<Section> sections;
    std::map<std::string, ArmSymbol> symbols;
    // Where Thumb code begins ($t) and data begins ($d) in executable sections, in address
    // order: true for code.
    std::map<uint32_t, bool> mapping;

    std::optional<ArmSymbol> symbol(const std::string &name) const;
    // The function that holds `address`, or an empty string.
    std::string function_at(uint32_t address) const;
    const Section *section(const std::string &name) const;
};

struct ArmImage {
    static constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 256 * 1024;
    static constexpr uint32_t kSramBase = 0x20000000, kSramSize = 96 * 1024;
    static constexpr uint32_t kRomBase = 0x01000000, kRomSize = 64 * 1024;
    static constexpr uint32_t kRomTableWords = 0x0100001C, kRomTableWordsEnd = 0x0100004C;

    ArmElf firmware;
    ArmElf rom;

    // Reads and checks both files; false with `error` saying what is wrong, naming the file.
    static bool load(const std::string &firmware_path, const std::string &rom_path, ArmImage &image,
                     std::string &error);
};

// Reads one ELF file (no placement checks); false with `error` set.
bool read_arm_elf(const std::string &path, ArmElf &elf, std::string &error);

} // namespace sim

/*
 * Turns two ELF files, the firmware and the ROM, into load chunks, allocated sections, symbols and
 * code/data marks, and refuses images the board could not hold. ArmImage::load parses both files
 * with read_arm_elf, which knows nothing of the memory map, and then checks placement itself,
 * stopping at the first failure with a message that names the file. Within the parser each table's
 * extent is checked against the file size before its entries are read. The lookups at the end, by
 * name or by address, serve the processor model once loading has succeeded.
 */
#include "sim/arm/arm_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/core/errors.h"

namespace sim {

namespace {

// The ELF format's own layout (32-bit, little-endian), as the format defines it.
constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShfAlloc = 0x2;
constexpr uint8_t kSttFunc = 2;

// Little-endian view of the file's bytes. It holds a reference, so the vector must outlive it, and
// the fixed-width reads do no bounds check: callers establish the range with has() first.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    // Subtracting rather than adding offset and size keeps huge values from wrapping. In a
    // 100-byte file, offset 96 with size 8 fails because only 4 bytes remain.
    bool has(uint64_t offset, uint64_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }
    uint8_t u8(uint64_t o) const { return bytes_[o]; }
    uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(bytes_[o] | bytes_[o + 1] << 8); }
    uint32_t u32(uint64_t o) const
    {
        // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more
        // shifted by 24 would otherwise land in the sign bit of an int.
        return static_cast<uint32_t>(bytes_[o]) | static_cast<uint32_t>(bytes_[o + 1]) << 8 |
               static_cast<uint32_t>(bytes_[o + 2]) << 16 | static_cast<uint32_t>(bytes_[o + 3]) << 24;
    }
    // Stops at the terminating zero or at the end of the file, so an unterminated name is cut
    // there and an offset past the end gives an empty string.
    std::string str(uint64_t o) const
    {
        std::string s;
        while (o < bytes_.size() && bytes_[o] != 0) {
            s += static_cast<char>(bytes_[o++]);
        }
        return s;
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    const std::vector<uint8_t> &bytes_;
};

// True when the whole range lies in the region, again without sums that could wrap. With base
// 0x20000000 and span 0x18000, 0x20 bytes at 0x20017FF0 fail: only 0x10 remain.
bool inside(uint32_t address, uint64_t size, uint32_t base, uint32_t span)
{
    return address >= base && address - base <= span && size <= span - (address - base);
}

} // namespace

// Chunks and sections are appended and symbols merged, so `elf` should arrive empty. A failure
// after the header checks leaves it partly filled.
bool read_arm_elf(const std::string &path, ArmElf &elf, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    Reader r(bytes);
    auto fail = [&](const std::string &what) {
        error = path + ": " + what;
        return false;
    };
    // 52 bytes is the whole ELF32 header, which covers every fixed offset read below. The magic is
    // split into two literals because the E would otherwise be taken as another hex digit of \x7F.
    if (!r.has(0, 52) || std::memcmp(bytes.data(),
                                     "\x7F"
                                     "ELF",
                                     4) != 0) {
        return fail("not an ELF file");
    }
    if (r.u8(4) != 1 || r.u8(5) != 1) {
        return fail("not a 32-bit little-endian ELF file; the board's processor is a 32-bit little-endian Arm");
    }
    if (r.u16(18) != kMachineArm) {
        return fail(format("an ELF file for machine %u, not for the Arm architecture (40)", r.u16(18)));
    }
    if (r.u16(16) != kTypeExec) {
        return fail("not an executable (a linked image) but ELF type " + std::to_string(r.u16(16)));
    }
    elf.path = path;
    elf.entry = r.u32(24);
    uint32_t phoff = r.u32(28), shoff = r.u32(32);
    uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);
    // Entries may be larger than the 32 bytes of the standard layout, so the loop steps by the
    // file's own entry size. The product is taken in 64 bits.
    if (phnum == 0 || phentsize < 32 || !r.has(phoff, uint64_t(phentsize) * phnum)) {
        return fail("truncated: its program headers lie beyond the end of the file");
    }
    for (unsigned i = 0; i < phnum; ++i) {
        uint64_t p = phoff + uint64_t(i) * phentsize;
        if (r.u32(p) != kPtLoad) {
            continue;
        }
        // The physical address is where the bytes are stored, not where they are used: initialised
        // data is loaded into flash and copied to SRAM by startup code.
        uint32_t offset = r.u32(p + 4), paddr = r.u32(p + 12), filesz = r.u32(p + 16);
        // A segment with no file bytes, such as one of zeroed variables only, puts nothing into
        // flash or ROM.
        if (filesz == 0) {
            continue;
        }
        if (!r.has(offset, filesz)) {
            return fail(format("truncated: loadable segment %u (file bytes 0x%X to 0x%llX) lies beyond the end of the "
                               "file (%zu bytes)",
                               i, offset, static_cast<unsigned long long>(uint64_t(offset) + filesz), bytes.size()));
        }
        elf.chunks.push_back({paddr, std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + filesz)});
    }
    // Section headers are required here, though running code needs none, because the symbol table
    // is found through them.
    if (shnum == 0 || shentsize < 40 || !r.has(shoff, uint64_t(shentsize) * shnum) || shstrndx >= shnum) {
        return fail("truncated or without section headers");
    }
    auto sh = [&](unsigned i) { return shoff + uint64_t(i) * shentsize; };
    uint32_t shstr = r.u32(sh(shstrndx) + 16);
    int symtab = -1;
    for (unsigned i = 0; i < shnum; ++i) {
        uint64_t s = sh(i);
        uint32_t type = r.u32(s + 4), flags = r.u32(s + 8), addr = r.u32(s + 12), size = r.u32(s + 20);
        if (type == kShtSymtab) {
            symtab = static_cast<int>(i);
        }
        // Sections that take no memory at run time, such as debug information, are left out, so
        // the placement checks and section() never see them.
        if ((flags & kShfAlloc) && size != 0) {
            elf.sections.push_back({r.str(shstr + r.u32(s)), addr, size});
        }
    }
    if (symtab < 0) {
        return fail("has no symbol table (stripped); the simulator needs it to name firmware variables, the stack "
                    "and where a halt happened: use the unstripped image the build makes");
    }
    uint64_t st = sh(static_cast<unsigned>(symtab));
    // The symbol table's link field, at offset 24, gives the index of the section holding its
    // names.
    uint32_t sym_off = r.u32(st + 16), sym_size = r.u32(st + 20), strtab_index = r.u32(st + 24);
    if (!r.has(sym_off, sym_size) || strtab_index >= shnum) {
        return fail("truncated: its symbol table lies beyond the end of the file");
    }
    uint32_t str_off = r.u32(sh(strtab_index) + 16), str_size = r.u32(sh(strtab_index) + 20);
    if (!r.has(str_off, str_size)) {
        return fail("truncated: its symbol names lie beyond the end of the file");
    }
    // Symbol entries are 16 bytes; an incomplete one at the end is ignored. The end is computed in
    // 64 bits so that offset plus size cannot wrap.
    for (uint64_t o = sym_off; o + 16 <= uint64_t(sym_off) + sym_size; o += 16) {
        uint32_t name = r.u32(o), value = r.u32(o + 4), size = r.u32(o + 8);
        uint8_t info = r.u8(o + 12);
        uint16_t shndx = r.u16(o + 14);
        // Section index 0 marks an undefined symbol, which has no address in this image.
        if (name >= str_size || shndx == 0) {
            continue;
        }
        std::string text = r.str(str_off + name);
        // Mapping symbols may carry a suffix, as in "$t.3". They repeat throughout a file, so they
        // are kept by address rather than by name.
        if (text == "$t" || text.rfind("$t.", 0) == 0) {
            elf.mapping[value] = true;
        } else if (text == "$d" || text.rfind("$d.", 0) == 0) {
            elf.mapping[value] = false;
        } else if (!text.empty() && text[0] != '$') {
            bool function = (info & 0xF) == kSttFunc;
            // Bit 0 of a Thumb function's value marks the instruction set, not the address: 0x101
            // becomes 0x100, which function_at can compare with a program counter. Data addresses
            // stay as they are, since a byte variable may be odd.
            ArmSymbol symbol{function ? value & ~1u : value, size, function};
            // Global names win over a local of the same name.
            auto [it, inserted] = elf.symbols.emplace(text, symbol);
            // A nonzero binding covers weak symbols as well as global ones. Between two locals the
            // first stays; between two non-locals the later one replaces the earlier.
            if (!inserted && (info >> 4) != 0) {
                it->second = symbol;
            }
        }
    }
    return true;
}

std::optional<ArmSymbol> ArmElf::symbol(const std::string &name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string ArmElf::function_at(uint32_t address) const
{
    // A linear search in name order, so of several names for one address the alphabetically first
    // is returned. A function of size 0, common for assembly labels, matches its first address
    // only.
    for (const auto &[name, symbol] : symbols) {
        if (symbol.function && address >= symbol.address && address - symbol.address < std::max(symbol.size, 1u)) {
            return name;
        }
    }
    return {};
}

// The pointer refers into `sections` and is valid only while that vector is unchanged; null means
// no allocated, non-empty section has the name.
const ArmElf::Section *ArmElf::section(const std::string &name) const
{
    for (const Section &s : sections) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

bool ArmImage::load(const std::string &firmware_path, const std::string &rom_path, ArmImage &image, std::string &error)
{
    if (!read_arm_elf(firmware_path, image.firmware, error) || !read_arm_elf(rom_path, image.rom, error)) {
        return false;
    }
    for (const ArmElf::Chunk &chunk : image.firmware.chunks) {
        // ArmProcessor::reset copies each chunk to its offset in the flash array without a bounds
        // check and relies on this one.
        if (!inside(chunk.address, chunk.bytes.size(), kFlashBase, kFlashSize)) {
            error = format("%s: %zu bytes to be loaded at 0x%08X do not fit the 256 KB of flash at 0",
                           firmware_path.c_str(), chunk.bytes.size(), chunk.address);
            return false;
        }
    }
    for (const ArmElf::Section &s : image.firmware.sections) {
        // A section must lie wholly in one region; initialised data passes by its SRAM run
        // address, while its stored bytes were checked as a chunk above.
        if (!inside(s.address, s.size, kFlashBase, kFlashSize) && !inside(s.address, s.size, kSramBase, kSramSize)) {
            error = format("%s: section %s (%u bytes at 0x%08X) lies outside the 256 KB of flash and the 96 KB of SRAM",
                           firmware_path.c_str(), s.name.c_str(), s.size, s.address);
            return false;
        }
    }
    // Segments that overlap would leave one's bytes over the other's: which one the board holds
    // depends on the programmer, so such an image is refused.
    const std::vector<ArmElf::Chunk> &chunks = image.firmware.chunks;
    for (size_t i = 0; i < chunks.size(); ++i) {
        for (size_t j = i + 1; j < chunks.size(); ++j) {
            uint64_t a0 = chunks[i].address, a1 = a0 + chunks[i].bytes.size();
            uint64_t b0 = chunks[j].address, b1 = b0 + chunks[j].bytes.size();
            // The ranges are half-open, so segments that merely touch pass: one ending at 0x100
            // and one starting there do not overlap.
            if (a0 < b1 && b0 < a1) {
                error = format("%s: loaded segments overlap: %zu bytes at 0x%08X and %zu bytes at 0x%08X",
                               firmware_path.c_str(), chunks[i].bytes.size(), chunks[i].address, chunks[j].bytes.size(),
                               chunks[j].address);
                return false;
            }
        }
    }
    // The stack is painted in SRAM before the run (its high-water mark is read from it).
    if (const ArmElf::Section *stack = image.firmware.section(".stack");
        stack != nullptr && !inside(stack->address, stack->size, kSramBase, kSramSize)) {
        error = format("%s: the stack section .stack (%u bytes at 0x%08X) lies outside the 96 KB of SRAM",
                       firmware_path.c_str(), stack->size, stack->address);
        return false;
    }
    // Eight bytes are the initial stack pointer and the reset address, which reset() reads from
    // flash offsets 0 and 4. The first chunk usually has them; otherwise the others are searched,
    // as segment order is not fixed.
    if (image.firmware.chunks.empty() || image.firmware.chunks.front().address != kFlashBase ||
        image.firmware.chunks.front().bytes.size() < 8) {
        bool at_zero = false;
        for (const ArmElf::Chunk &chunk : image.firmware.chunks) {
            at_zero = at_zero || (chunk.address == kFlashBase && chunk.bytes.size() >= 8);
        }
        if (!at_zero) {
            error = firmware_path + ": nothing is loaded at address 0, where the processor reads its vector table";
            return false;
        }
    }
    bool words = false;
    for (const ArmElf::Chunk &chunk : image.rom.chunks) {
        if (!inside(chunk.address, chunk.bytes.size(), kRomBase, kRomSize)) {
            error = format("%s: %zu bytes to be loaded at 0x%08X lie outside the ROM (64 KB at 0x01000000)",
                           rom_path.c_str(), chunk.bytes.size(), chunk.address);
            return false;
        }
        // One chunk must cover the whole table, 0x0100001C up to but not including 0x0100004C, or
        // 12 words; two chunks that each hold half do not count.
        words = words || (chunk.address <= kRomTableWords && chunk.address + chunk.bytes.size() >= kRomTableWordsEnd);
    }
    if (!words) {
        error = rom_path + ": has no table words at 0x0100001C to 0x01000048; it is not a ROM image for this board";
        return false;
    }
    return true;
}

} // namespace sim

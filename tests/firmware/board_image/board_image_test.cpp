// The board image's vector table, read from build/arm/camera.elf with the cross binutils and
// the ELF file itself: where the table lies, what the processor loads as its stack pointer,
// and which handler each entry names.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The count takes in the 16 entries the processor defines itself, 0 to 15, and 55 for interrupts 0
// to 54, so interrupt n sits at entry 16 + n and the last, 70, belongs to interrupt 54.
constexpr unsigned kEntries = 71;
constexpr uint32_t kSramStart = 0x20000000;
// One past the last byte, 0x20018000. A full-descending stack may start exactly here, which is why
// the stack test allows equality.
constexpr uint32_t kSramEnd = 0x20000000 + 96 * 1024;

std::string ElfPath()
{
    // The environment variable wins over the directory compiled in, so one test binary can be
    // pointed at another source tree.
    const char *source = std::getenv("CAMERA_SOURCE_DIR");
    return std::string(source != nullptr ? source : CAMERA_DEFAULT_SOURCE_DIR) + "/build/arm/camera.elf";
}

// One line of nm output. The size stays empty for symbols that nm lists without one, so a test has
// to check it before use.
struct Symbol {
    uint32_t address = 0;
    std::optional<uint32_t> size;
    char type = '?';
};

// The sections of an ELF32 little-endian file that hold bytes at an address.
class Elf {
public:
    // Reads the whole file into memory, checks its identification bytes, then walks the section
    // header table. The reason for a failure goes into why, which is left alone on success.
    // Sections are appended, so an object is meant to be loaded once.
    bool load(const std::string &path, std::string &why)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            why = "cannot open " + path;
            return false;
        }
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The length test comes first because 52 bytes is the whole ELF32 header: past it, the
        // memcmp and the fixed-offset reads below stay in bounds. Bytes 4 and 5 give the class and
        // byte order, 1 and 1 for 32-bit and little-endian. The magic is split in two literals
        // because "\x7fE" would be taken as one longer hex escape.
        if (bytes_.size() < 52 ||
            std::memcmp(bytes_.data(),
                        "\x7f"
                        "ELF",
                        4) != 0 ||
            bytes_[4] != 1 || bytes_[5] != 1) {
            why = path + " is not a 32-bit little-endian ELF file";
            return false;
        }
        // Offsets 32, 46 and 48 of the ELF32 header hold the section table's file offset, the size
        // of one header and the number of headers.
        uint32_t shoff = u32(32);
        uint16_t shentsize = u16(46);
        uint16_t shnum = u16(48);
        for (uint16_t i = 0; i < shnum; i++) {
            size_t at = shoff + static_cast<size_t>(i) * shentsize;
            // An ELF32 section header is 40 bytes long, and the fields read below end at byte 24
            // of it.
            if (at + 40 > bytes_.size()) {
                why = "truncated section headers";
                return false;
            }
            uint32_t type = u32(at + 4);
            uint32_t flags = u32(at + 8);
            const uint32_t SHT_PROGBITS = 1, SHF_ALLOC = 2;
            // Code, constants and initialised data pass. Zero-initialised memory has another type
            // because the file stores no bytes for it, and debug sections lack the ALLOC flag
            // because they are never placed in target memory.
            if (type == SHT_PROGBITS && (flags & SHF_ALLOC)) {
                sections_.push_back({u32(at + 12), u32(at + 16), u32(at + 20)});
            }
        }
        return true;
    }

    // The little-endian word at a target address, if a section of the image holds it.
    std::optional<uint32_t> word(uint32_t address) const { return read(address, 4); }
    // Thumb instructions are read this way; the two bytes come back widened to 32 bits.
    std::optional<uint32_t> halfword(uint32_t address) const { return read(address, 2); }

private:
    struct Section {
        uint32_t address, offset, size;
    };

    // Turns a target address into a file offset through the section that holds all n bytes. With a
    // section at address 0 of size 284, a word at 280 is found, but one at 282 would run past the
    // end and gives nothing unless another section holds it.
    std::optional<uint32_t> read(uint32_t address, unsigned n) const
    {
        for (const Section &s : sections_) {
            if (address >= s.address && address + n <= s.address + s.size &&
                s.offset + (address - s.address) + n <= bytes_.size()) {
                uint32_t v = 0;
                for (unsigned i = 0; i < n; i++) {
                    // The cast through uint8_t stops a signed char from extending its sign over
                    // the higher bytes. The bytes FE E7 give 0xFE | 0xE7 << 8 = 0xE7FE.
                    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[s.offset + (address - s.address) + i]))
                         << (8 * i);
                }
                return v;
            }
        }
        return std::nullopt;
    }
    uint32_t u32(size_t at) const { return *read_raw(at, 4); }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(*read_raw(at, 2)); }
    // Takes a file offset, not a target address. It has a value whenever it returns, so u32 and
    // u16 dereference it directly; an offset past the end throws std::out_of_range from at().
    std::optional<uint32_t> read_raw(size_t at, unsigned n) const
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; i++) {
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_.at(at + i))) << (8 * i);
        }
        return v;
    }

    std::vector<char> bytes_;
    std::vector<Section> sections_;
};

// Runs a command and returns what it printed, or nothing if it could not run or failed.
std::optional<std::string> RunCommand(const std::string &command)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char chunk[4096];
    size_t n;
    // Reading to end of file before pclose keeps the child from blocking on a full pipe or being
    // cut off while it still writes.
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        out.append(chunk, n);
    }
    // pclose gives the wait status, which is zero only for a normal exit with code 0. A missing
    // tool makes the shell exit with 127, so it ends up as nothing too.
    return pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Symbols by demangled name, from arm-none-eabi-nm. A C++ function appears as "Name()", so
// lookups accept either form.
std::map<std::string, Symbol> ReadSymbols(const std::string &nm_output)
{
    std::map<std::string, Symbol> symbols;
    std::istringstream lines(nm_output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, second, third;
        if (!(fields >> address >> second)) {
            continue;
        }
        Symbol s;
        s.address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        // A one-character second field is the type letter, so this line has no size. Otherwise the
        // line reads like "00000000 0000011c R __vector_table", where the hexadecimal size 0x11c
        // is 284 bytes, or 71 words.
        if (second.size() == 1) {
            s.type = second[0];
        } else {
            s.size = static_cast<uint32_t>(std::stoul(second, nullptr, 16));
            fields >> third;
            s.type = third.empty() ? '?' : third[0];
        }
        std::string name;
        // The rest of the line is taken whole because demangled names can contain spaces, as in
        // "f(unsigned int)".
        std::getline(fields >> std::ws, name);
        // Where a name occurs twice, as file-local symbols may, the later line replaces the
        // earlier one.
        symbols[name] = s;
    }
    return symbols;
}

// GoogleTest builds a new fixture for each test, so the image is loaded and nm is run anew every
// time. A failed assertion in SetUp skips the test body, which can therefore rely on elf_ and
// symbols_ being filled.
class BoardImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = ElfPath();
        std::ifstream probe(path);
        ASSERT_TRUE(probe.good()) << "the board image " << path
                                  << " is missing: build it first (scripts/test.sh does, or "
                                     "cmake --preset arm && cmake --build --preset arm)";
        std::string why;
        ASSERT_TRUE(elf_.load(path, why)) << why;
        std::optional<std::string> nm = RunCommand("arm-none-eabi-nm -S -C '" + path + "'");
        ASSERT_TRUE(nm.has_value()) << "arm-none-eabi-nm failed on " << path
                                    << " (is binutils-arm-none-eabi installed? scripts/setup.sh installs it)";
        symbols_ = ReadSymbols(*nm);
    }

    std::optional<Symbol> Find(const std::string &name) const
    {
        // The plain name is tried before the one with parentheses. A C++ function that takes
        // parameters matches neither form.
        for (const std::string &form : {name, name + "()"}) {
            auto it = symbols_.find(form);
            if (it != symbols_.end()) {
                return it->second;
            }
        }
        return std::nullopt;
    }

    uint32_t Entry(unsigned index) const
    {
        // The index is turned straight into an address, which holds only while the table starts at
        // address 0, as the first test checks.
        std::optional<uint32_t> w = elf_.word(4 * index);
        EXPECT_TRUE(w.has_value()) << "no bytes at vector table entry " << index;
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and a filler is returned. Being nonzero, it also fails the check on reserved
        // entries.
        return w.value_or(0xDEADBEEF);
    }

    Elf elf_;
    std::map<std::string, Symbol> symbols_;
};

TEST_F(BoardImage, VectorTableLiesAtTheStartOfFlashWithSeventyOneEntries)
{
    std::optional<Symbol> table = Find("__vector_table");
    ASSERT_TRUE(table.has_value()) << "no __vector_table in the image";
    EXPECT_EQ(table->address, 0x00000000u);
    ASSERT_TRUE(table->size.has_value());
    EXPECT_EQ(*table->size, 4 * kEntries);
}

TEST_F(BoardImage, FirstEntryIsTheEndOfTheStack)
{
    std::optional<Symbol> stack = Find("pulStack");
    ASSERT_TRUE(stack.has_value()) << "no pulStack in the image";
    ASSERT_TRUE(stack->size.has_value());
    EXPECT_EQ(*stack->size, 512u * 4) << "512 words of stack";
    uint32_t top = Entry(0);
    // The processor decrements the stack pointer before it stores, so the initial value is one
    // past the array. A stack at 0x20000000 would give 0x20000800.
    EXPECT_EQ(top, stack->address + *stack->size);
    EXPECT_GE(stack->address, kSramStart);
    EXPECT_LE(top, kSramEnd);
    EXPECT_EQ(top % 8, 0u) << "the procedure call standard wants an 8-byte aligned stack";
}

TEST_F(BoardImage, EachEntryNamesItsHandlerWithTheThumbBit)
{
    // Entries whose handler comes with a later part of the system name it once it is linked in.
    auto handler_or_default = [this](const char *name) {
        return Find(name).has_value() ? std::string(name) : std::string("IntDefaultHandler");
    };
    std::map<unsigned, std::string> expected = {
        {1, "ResetISR"},
        {2, "NmiSR"},
        {3, "FaultISR"},
        {15, handler_or_default("SysTickIntHandler")},
        {33, handler_or_default("TouchScreenIntHandler")},
        {70, handler_or_default("CameraFPGAIntHandler")},
    };
    // These entries must hold zero instead of a handler. Entries in neither list, such as 11, 12
    // and 14, are expected to name IntDefaultHandler.
    const unsigned reserved[] = {7, 8, 9, 10, 13};
    for (unsigned r : reserved) {
        expected[r] = "";
    }

    for (unsigned i = 1; i < kEntries; i++) {
        auto named = expected.find(i);
        std::string want = named != expected.end() ? named->second : "IntDefaultHandler";
        uint32_t entry = Entry(i);
        if (want.empty()) {
            EXPECT_EQ(entry, 0u) << "reserved entry " << i;
            continue;
        }
        std::optional<Symbol> handler = Find(want);
        ASSERT_TRUE(handler.has_value()) << want << " is not in the image";
        // Bit 0 of an entry selects Thumb state and is not part of the address. Clearing it before
        // setting it gives the same result whether or not the symbol's address already carries it:
        // 0x1234 and 0x1235 both give 0x1235.
        EXPECT_EQ(entry, (handler->address & ~1u) | 1u) << "entry " << i << " should be " << want << " in Thumb state";
    }
}

TEST_F(BoardImage, FaultHandlersBranchToThemselves)
{
    for (const char *name : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
        std::optional<Symbol> handler = Find(name);
        ASSERT_TRUE(handler.has_value()) << name;
        // The handler loads its name into r0 (a literal load, 0x48xx) and stays on "b ."
        // (0xE7FE), so that a halted board says where it stopped.
        uint32_t start = handler->address & ~1u;
        std::optional<uint32_t> load = elf_.halfword(start);
        ASSERT_TRUE(load.has_value()) << name;
        // The low byte is masked off because it holds the literal's distance, which can differ
        // between handlers.
        EXPECT_EQ(*load & 0xFF00u, 0x4800u) << name << ": ldr r0, [pc, #n]";
        // 0xE7FE encodes an offset of -4 from a program counter that reads 4 ahead, so it lands on
        // itself. Comparing optionals makes missing bytes a plain mismatch.
        EXPECT_EQ(elf_.halfword(start + 2), std::optional<uint32_t>(0xE7FE)) << name;
    }
}

} // namespace

// camsim checks a board image and its ROM before anything runs: another architecture, a
// truncated or stripped file, sections outside flash and SRAM, a ROM without its table words
// each stop it with exit code 2 and a message that says what is wrong.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/arm/arm_image.h"
#include "tests/support/fat_image.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Turns good build outputs into bad ones and checks how camsim reacts. Each BadImage entry
// prepares its files in a temporary directory and returns a command-line fragment, which the
// parameterised test appends to a camsim call before checking the exit code and output. The
// damaged files are written to that directory, so the images under kBoardBuild stay intact for the
// other tests. The remaining two tests use the good images: one compares two complete camsim runs,
// the other loads the images in this process and inspects their symbols, stack section and vector
// table.
const std::string kBoardBuild = BOARD_BUILD;

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// vector rather than an error, so callers that need content must check for it.
std::vector<char> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct BadImage {
    // Also the test's name suffix, so it must be unique and made of letters and digits.
    const char *name;
    // Makes the firmware and ROM files to try in `dir` from the good ones; returns the options.
    std::function<std::string(const fs::path &dir)> make;
    const char *message; // what camsim must say
};

void PrintTo(const BadImage &c, std::ostream *out) { *out << c.name; }

// Reads a build output, lets `edit` change or resize the bytes in memory, and writes the result
// under the same file name in `dir`. Returns the new path, ready to follow --elf.
std::string Copy(const fs::path &dir, const char *name, const std::function<void(std::vector<char> &)> &edit)
{
    std::vector<char> bytes = ReadAll(kBoardBuild + "/" + name);
    edit(bytes);
    fs::path out = dir / name;
    WriteAll(out, bytes);
    return out.string();
}

// The leading space lets this follow an --elf path directly. It is built from kBoardBuild during
// static initialisation, so it must stay below it.
const std::string kRom = " --rom " + kBoardBuild + "/rom.elf";

class BadBoardImages : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadBoardImages, StopCamsimBeforeTheRunWithExitCode2)
{
    const BadImage &c = GetParam();
    test_support::TempDir files("camsim-bad-image");
    std::string options = c.make(files.path());
    test_support::CommandResult run =
        test_support::run_command(std::string(CAMSIM) + " --headless --sd none --run-ms 100 " + options);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A nonzero exit alone could also come after a run; the absence of the closing time report
    // shows that nothing was simulated.
    EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "it ran: " << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadBoardImages,
    ::testing::Values(
        BadImage{"NotAnElf",
                 [](const fs::path &d) {
                     WriteAll(d / "camera.elf", {'h', 'e', 'l', 'l', 'o', '\n'});
                     return "--elf " + (d / "camera.elf").string() + kRom;
                 },
                 "not an ELF file"},
        BadImage{"AnotherArchitecture",
                 [](const fs::path &d) {
                     return "--elf " +
                            Copy(d, "camera.elf",
                                 [](std::vector<char> &b) {
                                     // Bytes 18 and 19 of an ELF header are the machine field, low
                                     // byte first; 62 is x86-64. The rest of the file stays valid,
                                     // so the architecture is the one thing to object to.
                                     b[18] = 62;
                                     b[19] = 0;
                                 }) +
                            kRom;
                 },
                 "not for the Arm architecture"},
        BadImage{"Truncated",
                 [](const fs::path &d) {
                     // The front half still starts with the ELF magic, so this gets past the check
                     // that NotAnElf fails.
                     return "--elf " + Copy(d, "camera.elf", [](std::vector<char> &b) { b.resize(b.size() / 2); }) +
                            kRom;
                 },
                 "truncated"},
        BadImage{"Stripped",
                 [](const fs::path &d) {
                     std::string out = (d / "camera.elf").string();
                     // With -o, strip writes a separate file and leaves the build's image as it
                     // was.
                     std::system((std::string(ARM_STRIP) + " -o " + out + " " + kBoardBuild + "/camera.elf").c_str());
                     return "--elf " + out + kRom;
                 },
                 "has no symbol table"},
        BadImage{"SectionOutsideMemory",
                 [](const fs::path &d) {
                     // The .data section's address moved to 0x30000000, where there is no memory.
                     return "--elf " +
                            Copy(d, "camera.elf",
                                 [](std::vector<char> &b) {
                                     // Reads a little-endian word. The uint8_t casts matter where
                                     // char is signed: a byte of 0x80 or more would otherwise
                                     // sign-extend and set all the higher bits.
                                     auto u32 = [&](size_t o) {
                                         return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 |
                                                uint32_t(uint8_t(b[o + 2])) << 16 | uint32_t(uint8_t(b[o + 3])) << 24;
                                     };
                                     // In a 32-bit ELF header the section table's file offset is
                                     // at 32 and its entry count at 48; each entry takes 40 bytes.
                                     uint32_t shoff = u32(32);
                                     unsigned shnum = uint8_t(b[48]) | uint8_t(b[49]) << 8;
                                     for (unsigned i = 0; i < shnum; ++i) {
                                         size_t s = shoff + 40 * i;
                                         // The section's address is at offset 12 of its entry, so
                                         // s + 15 is its top byte: 00 00 00 20 becomes 00 00 00
                                         // 30. The loop goes on after a match, so every section
                                         // starting at 0x20000000 moves.
                                         if (u32(s + 12) == 0x20000000) {
                                             b[s + 15] = 0x30;
                                         }
                                     }
                                 }) +
                            kRom;
                 },
                 "lies outside the 256 KB of flash and the 96 KB of SRAM"},
        BadImage{"RomWithoutTableWords",
                 [](const fs::path &) {
                     // The firmware given as the ROM: its bytes are not at 0x01000000.
                     return "--elf " + kBoardBuild + "/camera.elf --rom " + kBoardBuild + "/camera.elf";
                 },
                 "lie outside the ROM"},
        BadImage{"RomWithoutItsTableWords",
                 [](const fs::path &d) {
                     std::string out = (d / "rom.elf").string();
                     std::system(
                         (std::string(ARM_OBJCOPY) + " --remove-section .rom_header " + kBoardBuild + "/rom.elf " + out)
                             .c_str());
                     return "--elf " + kBoardBuild + "/camera.elf --rom " + out;
                 },
                 "has no table words at 0x0100001C to 0x01000048"},
        BadImage{
            "MissingRom",
            [](const fs::path &d) { return "--elf " + kBoardBuild + "/camera.elf --rom " + (d / "rom.elf").string(); },
            "cannot be opened"}),
    [](const auto &info) { return std::string(info.param.name); });

// Two runs of one script on the board image count the same instructions and cycles and show the
// same picture: simulated time comes from the instructions alone, never from the host.
TEST(ArmRuns, AreTheSameToTheCycle)
{
    test_support::TempDir files("camsim-arm-twice");
    const fs::path &dir = files.path();
    // The temporary stream closes at the end of this statement, so the script is completely on
    // disk before camsim reads it.
    std::ofstream(dir / "touch.txt") << "at 1500 press 260 75\nat 1600 release\nat 1700 press 100 100\n"
                                        "at 1800 move 140 120\nat 1900 release\n";
    std::string stats[2];
    std::vector<char> pictures[2];
    for (int run = 0; run < 2; ++run) {
        fs::path json = dir / ("stats" + std::to_string(run) + ".json");
        fs::path png = dir / ("screen" + std::to_string(run) + ".png");
        test_support::CommandResult result = test_support::run_command(
            std::string(CAMSIM) + " --headless --sd none --elf " + kBoardBuild + "/camera.elf --script " +
            (dir / "touch.txt").string() + " --run-ms 2200 --stats " + json.string() + " --screenshot " + png.string());
        ASSERT_EQ(result.status, 0) << result.output;
        std::vector<char> text = ReadAll(json.string());
        std::string all(text.begin(), text.end());
        // Everything but the host's own figures.
        for (const char *field : {"\"instructions\"", "\"cycles\"", "\"exceptions\"", "\"register_accesses\"",
                                  "\"stack_high_water_bytes\"", "\"sim_ms\""}) {
            // Takes the text from the field's name to the end of its line, so a line holding
            // "cycles": 123, is kept with its comma. The check for zero cycles below relies on
            // that comma.
            size_t at = all.find(field);
            ASSERT_NE(at, std::string::npos) << field << " in " << all;
            stats[run] += all.substr(at, all.find('\n', at) - at) + "\n";
        }
        pictures[run] = ReadAll(png.string());
    }
    // The statistics and pictures are in memory by now, so the comparisons no longer need the
    // files.
    fs::remove_all(dir);
    EXPECT_EQ(stats[0], stats[1]);
    // Two runs that counted nothing would also compare equal.
    EXPECT_EQ(stats[0].find("\"cycles\": 0,"), std::string::npos) << "cycles were counted: " << stats[0];
    // Two missing screenshots would both read as empty and match.
    EXPECT_FALSE(pictures[0].empty());
    // Compared inside EXPECT_TRUE so that a failure does not print the PNG bytes.
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the screenshots differ";
}

TEST(ArmImage, TheBuiltImagesLoad)
{
    sim::ArmImage image;
    std::string error;
    ASSERT_TRUE(sim::ArmImage::load(kBoardBuild + "/camera.elf", kBoardBuild + "/rom.elf", image, error)) << error;
    EXPECT_TRUE(image.firmware.symbol("ResetISR").has_value());
    EXPECT_TRUE(image.firmware.symbol("g_eDaughterType").has_value());
    const sim::ArmElf::Section *stack = image.firmware.section(".stack");
    ASSERT_NE(stack, nullptr);
    // Together the two bounds accept 2048 to 2055 bytes.
    EXPECT_GE(stack->size, 2048u) << "the 2 KB stack, and at most its alignment";
    EXPECT_LT(stack->size, 2048u + 8);
    // The processor loads SP from the vector table's first word: the stack section's end.
    const std::vector<uint8_t> &flash = image.firmware.chunks.front().bytes;
    // Assembled low byte first: 00 08 00 20 gives 0x800 | 0x20000000 = 0x20000800. The top byte is
    // widened first because shifting an int left by 24 could reach its sign bit.
    uint32_t initial_sp = flash[0] | flash[1] << 8 | flash[2] << 16 | uint32_t(flash[3]) << 24;
    // The stack grows downward, so it starts at the section's end: a 2048-byte section at
    // 0x20000000 would need 0x20000800.
    EXPECT_EQ(initial_sp, stack->address + stack->size);
}

} // namespace

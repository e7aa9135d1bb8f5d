// camsim runs any Cortex-M3 image, not only this board's firmware: one without the firmware's
// variables runs and reports without them; one that cannot be laid out as the board's memory
// (overlapping segments, a segment past the end of its file, a stack outside SRAM) is refused
// with exit code 2 before the run, naming what is wrong. No image ends camsim by a signal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/fat_image.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kImages = EXCEPTION_IMAGES;
const std::string kRom = " --rom " + kImages + "/rom.elf";

std::vector<char> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scratch {
    test_support::TempDir files{"camsim-any-image"};
    const fs::path &dir = files.path();
};

test_support::CommandResult Camsim(const std::string &options)
{
    return test_support::run_command(std::string(CAMSIM) + " --headless --sd none --run-ms 20 " + options);
}

uint32_t U32(const std::vector<char> &b, size_t o)
{
    return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16 |
           uint32_t(uint8_t(b[o + 3])) << 24;
}

void Put32(std::vector<char> &b, size_t o, uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i) {
        b[o + i] = static_cast<char>(v >> (8 * i));
    }
}

// The offsets of the program headers of the loadable segments that have file bytes.
std::vector<size_t> LoadedSegments(const std::vector<char> &b)
{
    std::vector<size_t> out;
    uint32_t phoff = U32(b, 28);
    unsigned phnum = uint8_t(b[44]) | uint8_t(b[45]) << 8;
    for (unsigned i = 0; i < phnum; ++i) {
        size_t p = phoff + 32 * i;
        if (U32(b, p) == 1 && U32(b, p + 16) != 0) {
            out.push_back(p);
        }
    }
    return out;
}

TEST(AnyImage, WithoutTheFirmwaresVariablesRunsAndReportsWithoutThem)
{
    Scratch scratch;
    std::string stats = (scratch.dir / "stats.json").string();
    test_support::CommandResult run = Camsim("--elf " + kImages + "/tail_chain.elf" + kRom + " --stats " + stats);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("halted: done"), std::string::npos) << run.output;
    // The board's fitted parts are said as camsim starts; what the firmware found is not, since
    // an image that is not this board's firmware looks for nothing.
    EXPECT_EQ(run.output.find("which found"), std::string::npos) << run.output;
    std::vector<char> json = ReadAll(stats);
    std::string text(json.begin(), json.end());
    EXPECT_NE(text.find("\"halt_reason\": \"done\""), std::string::npos) << text;
    EXPECT_EQ(text.find("daughter_board"), std::string::npos) << text;
}

struct Refused {
    const char *name;
    std::function<std::string(const fs::path &dir)> make; // the firmware file to try
    const char *message;
};

void PrintTo(const Refused &c, std::ostream *out) { *out << c.name; }

std::string Edited(const fs::path &dir, const std::string &from, const std::function<void(std::vector<char> &)> &edit)
{
    std::vector<char> bytes = ReadAll(from);
    edit(bytes);
    fs::path out = dir / "image.elf";
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.string();
}

class AnyImageRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(AnyImageRefused, BeforeTheRunWithExitCode2NamingWhy)
{
    const Refused &c = GetParam();
    Scratch scratch;
    test_support::CommandResult run = Camsim("--elf " + c.make(scratch.dir) + kRom);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "it ran: " << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnyImageRefused,
    ::testing::Values(Refused{"StackInFlash", [](const fs::path &) { return kImages + "/stack_in_flash.elf"; },
                              "the stack section .stack"},
                      Refused{"OverlappingSegments",
                              [](const fs::path &d) {
                                  // The board image's initialised data loaded over the end of its code.
                                  return Edited(d, std::string(BOARD_BUILD) + "/camera.elf", [](std::vector<char> &b) {
                                      std::vector<size_t> loads = LoadedSegments(b);
                                      ASSERT_GE(loads.size(), 2u);
                                      Put32(b, loads[1] + 12, U32(b, loads[0] + 12) + U32(b, loads[0] + 16) - 16);
                                  });
                              },
                              "loaded segments overlap"},
                      Refused{"SegmentPastTheEndOfTheFile",
                              [](const fs::path &d) {
                                  return Edited(d, kImages + "/tail_chain.elf", [](std::vector<char> &b) {
                                      std::vector<size_t> loads = LoadedSegments(b);
                                      ASSERT_GE(loads.size(), 1u);
                                      Put32(b, loads[0] + 4, 0x7FFFFFF0);
                                  });
                              },
                              "loadable segment 0 (file bytes 0x7FFFFFF0 to 0x"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

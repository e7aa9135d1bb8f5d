// camsim's Arm processor against an independent Cortex-M3: QEMU's mps2-an385. Each image of
// images/ (and each generated instruction sequence) runs on both to its `done`, and what it
// left in SRAM (its results, its log of events, the last fault's record, the registers at the
// end and, for the sequences, the buffer their loads and stores work on) must be the same word
// for word.
//
// known_differences.txt lists the images camsim does not yet run as a Cortex-M3 does, with the
// reason: such an image is skipped while it differs and fails once it agrees, so that the entry
// is removed as soon as the core does what it should. Where QEMU is not this board's Cortex-M3
// (kNotAsOnQemu below), camsim is held to what the Cortex-M3 does instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/arm/arm_image.h"
#include "tests/sim/arm_oracle/peers.h"

namespace {

const std::string kImages = ORACLE_IMAGES;
const std::string kRom = ORACLE_IMAGES "/rom.elf";
constexpr oracle::Region kRegion{0x20000000, 0x1400};
constexpr unsigned kSimulatedMs = 20, kHostSeconds = 10;

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string word; std::getline(in, word, ',');) {
        if (!word.empty()) {
            out.push_back(word);
        }
    }
    return out;
}

// The known differences: image name -> reason.
const std::map<std::string, std::string> &known_differences()
{
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> entries;
        std::ifstream in(ORACLE_KNOWN_DIFFERENCES);
        EXPECT_TRUE(in) << "cannot read " << ORACLE_KNOWN_DIFFERENCES;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            size_t space = line.find_first_of(" \t");
            std::string name = line.substr(0, space);
            size_t reason = space == std::string::npos ? space : line.find_first_not_of(" \t", space);
            entries[name] = reason == std::string::npos ? "" : line.substr(reason);
        }
        return entries;
    }();
    return table;
}

// What a word of the region is, for the report.
std::string word_name(uint32_t offset)
{
    static const char *const fault[] = {"IPSR", "CFSR",       "HFSR",       "MMFAR",
                                        "BFAR", "EXC_RETURN", "stacked PC", "stacked xPSR"};
    static const char *const final_words[] = {"r0",   "r1",      "r2",        "r3",      "r4",      "r5",        "r6",
                                              "r7",   "r8",      "r9",        "r10",     "r11",     "r12",       "APSR",
                                              "IPSR", "PRIMASK", "FAULTMASK", "BASEPRI", "CONTROL", "stack used"};
    char text[64];
    if (offset < 0xFC) {
        std::snprintf(text, sizeof text, "result +0x%02X", offset);
    } else if (offset == 0xFC) {
        std::snprintf(text, sizeof text, "log end");
    } else if (offset < 0x1C0) {
        std::snprintf(text, sizeof text, "log[%u]", (offset - 0x100) / 4);
    } else if (offset < 0x1E0) {
        std::snprintf(text, sizeof text, "fault record: %s", fault[(offset - 0x1C0) / 4]);
    } else if (offset >= 0x200 && offset < 0x200 + 4 * std::size(final_words)) {
        std::snprintf(text, sizeof text, "at the end: %s", final_words[(offset - 0x200) / 4]);
    } else if (offset >= 0x400) {
        std::snprintf(text, sizeof text, "buffer +0x%03X", offset - 0x400);
    } else {
        std::snprintf(text, sizeof text, "+0x%03X", offset);
    }
    return text;
}

uint32_t word_at(const std::vector<uint8_t> &memory, uint32_t offset)
{
    return memory[offset] | memory[offset + 1] << 8 | memory[offset + 2] << 16 |
           static_cast<uint32_t>(memory[offset + 3]) << 24;
}

// The words where camsim and the reference (QEMU's run) differ, one line each (at most `limit`).
std::string differences(const oracle::Outcome &camsim, const oracle::Outcome &qemu, unsigned limit = 24)
{
    std::string out;
    unsigned count = 0;
    for (uint32_t offset = 0; offset + 4 <= camsim.memory.size(); offset += 4) {
        uint32_t a = word_at(camsim.memory, offset), b = word_at(qemu.memory, offset);
        if (a != b && count++ < limit) {
            char line[128];
            std::snprintf(line, sizeof line, "  %-28s camsim 0x%08X  Cortex-M3 0x%08X\n", word_name(offset).c_str(), a,
                          b);
            out += line;
        }
    }
    if (count > limit) {
        out += "  ... " + std::to_string(count - limit) + " more words\n";
    }
    return out;
}

uint32_t done_address(const std::string &elf)
{
    sim::ArmElf image;
    std::string error;
    EXPECT_TRUE(sim::read_arm_elf(elf, image, error)) << error;
    auto done = image.symbol("done");
    EXPECT_TRUE(done.has_value()) << elf << " has no symbol done";
    return done ? done->address & ~1u : 0;
}

// Words where QEMU's mps2-an385 is not the board's Cortex-M3, and what the Cortex-M3 leaves there.
struct NotAsOnQemu {
    const char *image;
    uint32_t offset;
    uint32_t cortex_m3;
    const char *why;
};

const NotAsOnQemu kNotAsOnQemu[] = {
    // A Cortex-M3 has no DSP instructions; QEMU 7.2's runs these two.
    {"dsp_smlad", 0x00, 1, "smlad is undefined on a Cortex-M3: one usage fault"},
    {"dsp_smlad", 0x04, 1u << 16, "smlad is undefined on a Cortex-M3: CFSR.UNDEFINSTR"},
    {"dsp_ssat16", 0x00, 1, "ssat16 is undefined on a Cortex-M3: one usage fault"},
    {"dsp_ssat16", 0x04, 1u << 16, "ssat16 is undefined on a Cortex-M3: CFSR.UNDEFINSTR"},
    {"dsp_smlad", 0x210, 0, "smlad is undefined on a Cortex-M3: r4, its destination, keeps its value"},
    // A breakpoint with no debugger escalates to HardFault with HFSR.DEBUGEVT (the Cortex-M3's
    // HFSR: "when both halting and monitor debug are disabled ... minimally, BKPT"); QEMU's
    // sets FORCED instead.
    {"fault_bkpt", 0x108, 0x80000000, "bkpt with no debugger: HFSR.DEBUGEVT"},
    // A branch to an even address clears EPSR.T: the next instruction takes INVSTATE; QEMU's
    // takes a PC alignment fault (UNALIGNED) for a target that is not word aligned.
    {"fault_invalid_state", 0x104, 1u << 17, "a branch to an even address: CFSR.INVSTATE"},
    // The number of priority bits is the part's choice: the board's has 3, QEMU's model 8.
    {"priority_bits", 0x00, 0xE0, "three priority bits: an interrupt's byte"},
    {"priority_bits", 0x04, 0xE0E0E0E0, "three priority bits: a word of four interrupts"},
    {"priority_bits", 0x08, 0xE0, "three priority bits: SysTick's byte in SHPR3"},
    // SCR.SLEEPDEEP is a plain read-write bit on a Cortex-M3; QEMU's reads 0.
    {"scb_registers", 0x10, 0x14, "SCR keeps SLEEPDEEP with SEVONPEND"},
};

// Runs `name` on both and holds camsim to QEMU (or, at the words of kNotAsOnQemu, to the
// Cortex-M3), or, for a known difference, skips while the difference lasts.
void compare(const std::string &name, oracle::Outcome *qemu_run = nullptr)
{
    const std::string elf = kImages + "/" + name + ".elf";
    uint32_t done = done_address(elf);
    ASSERT_NE(done, 0u);
    oracle::Outcome qemu = oracle::run_on_qemu(QEMU_SYSTEM_ARM, elf, done, kRegion, kHostSeconds);
    ASSERT_TRUE(qemu.finished) << name << " on QEMU: " << qemu.note;
    std::string qemu_differs;
    for (const NotAsOnQemu &word : kNotAsOnQemu) {
        if (name == word.image) {
            uint32_t was = word_at(qemu.memory, word.offset);
            qemu.memory[word.offset] = word.cortex_m3 & 0xFF;
            qemu.memory[word.offset + 1] = word.cortex_m3 >> 8 & 0xFF;
            qemu.memory[word.offset + 2] = word.cortex_m3 >> 16 & 0xFF;
            qemu.memory[word.offset + 3] = word.cortex_m3 >> 24;
            char line[160];
            std::snprintf(line, sizeof line, "%s: QEMU 0x%08X, a Cortex-M3 0x%08X (%s)", word_name(word.offset).c_str(),
                          was, word.cortex_m3, word.why);
            qemu_differs += std::string(qemu_differs.empty() ? "" : "; ") + line;
        }
    }
    if (!qemu_differs.empty()) {
        ::testing::Test::RecordProperty("not_as_on_qemu", qemu_differs);
    }
    if (qemu_run) {
        *qemu_run = qemu;
    }
    oracle::Outcome camsim = oracle::run_on_camsim(elf, kRom, kRegion, kSimulatedMs, kHostSeconds);
    std::string diff;
    if (!camsim.finished) {
        diff = "  camsim did not reach done: " + camsim.note + "\n";
    }
    if (camsim.memory.size() == qemu.memory.size()) {
        diff += differences(camsim, qemu);
    }
    auto known = known_differences().find(name);
    if (known != known_differences().end()) {
        if (!diff.empty()) {
            GTEST_SKIP() << "known difference (" << known->second << "):\n" << diff;
        }
        FAIL() << name << " now runs as on a Cortex-M3: remove its entry from known_differences.txt";
    }
    EXPECT_TRUE(diff.empty()) << name
                              << " differs from the Cortex-M3 (QEMU's, where the table above does not say otherwise):\n"
                              << diff;
}

class OracleSequences : public ::testing::TestWithParam<std::string> {};

// Generated instruction sequences (sequence_generator.cpp): random operands and flags, every
// data-processing form, shifts, multiplies and divides, conditional execution and IT blocks,
// loads and stores of every width and addressing mode. None may fault.
TEST_P(OracleSequences, LeaveTheSameRegistersFlagsAndMemoryAsQemu)
{
    oracle::Outcome qemu;
    compare(GetParam(), &qemu);
    if (qemu.finished) {
        EXPECT_EQ(word_at(qemu.memory, 0x1C0), 0u)
            << "the sequence faulted on QEMU: the generator wrote what a Cortex-M3 does not run";
        EXPECT_EQ(word_at(qemu.memory, 0x200 + 14 * 4), 0u) << "the sequence did not end in thread mode";
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, OracleSequences, ::testing::ValuesIn(split(ORACLE_SEQUENCES)),
                         [](const auto &info) { return info.param; });

class OracleScenarios : public ::testing::TestWithParam<std::string> {};

// The exception model and the system registers, an image a behaviour (images/*.S, each says
// what it checks).
TEST_P(OracleScenarios, LeaveTheSameResultsAsACortexM3) { compare(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Exceptions, OracleScenarios, ::testing::ValuesIn(split(ORACLE_SCENARIOS)),
                         [](const auto &info) { return info.param; });

// The comparison itself finds a difference: the same image built twice, once with one
// instruction changed, must not agree (a run that read nothing, or read the wrong region,
// would).
TEST(OracleComparison, TellsTwoDifferentImagesApart)
{
    const std::string a = kImages + "/probe_a.elf", b = kImages + "/probe_b.elf";
    oracle::Outcome qa = oracle::run_on_qemu(QEMU_SYSTEM_ARM, a, done_address(a), kRegion, kHostSeconds);
    oracle::Outcome cb = oracle::run_on_camsim(b, kRom, kRegion, kSimulatedMs, kHostSeconds);
    ASSERT_TRUE(qa.finished) << qa.note;
    ASSERT_TRUE(cb.finished) << cb.note;
    EXPECT_NE(differences(cb, qa).find("at the end: r5"), std::string::npos) << differences(cb, qa);
    oracle::Outcome ca = oracle::run_on_camsim(a, kRom, kRegion, kSimulatedMs, kHostSeconds);
    EXPECT_EQ(differences(ca, qa), "");
}

} // namespace

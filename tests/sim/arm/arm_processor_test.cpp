// The Arm processor by the architecture's rules, on small programs of its own: what exception
// entry stacks and where, EXC_RETURN, priorities, nesting and PRIMASK, the exclusive monitor
// cleared by an exception, WFI, the faults the Cortex-M3 takes, and code that rewrites itself.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/arm/arm_image.h"
#include "sim/arm/arm_processor.h"
#include "sim/arm/page_locks.h"
#include "sim/board/board.h"
#include "tests/support/arm_program.h"

namespace {

// Runs small Arm programs on the simulated board and checks what each left behind. Constructing a
// Program by name both loads and runs it, so by the next line the board has already halted and the
// test only reads evidence. That evidence is the words the program stored from this SRAM address
// up, the halt reason, and the board's counters. A null board ends the test first, since all the
// later checks go through it.
constexpr uint32_t kResults = 0x20000000;

// Ties the shared ArmProgram support to this suite's image directory, so a test gives only the
// program's name.
struct Program : test_support::ArmProgram {
    explicit Program(const std::string &name) : ArmProgram(ARM_TEST_IMAGES, name) {}
    uint32_t word(uint32_t address) const { return word_at(address); }
};

TEST(ArmProcessor, ExceptionEntryStacksAnAlignedFrameAndReturnRestoresIt)
{
    Program p("exception_frame");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(kResults), 15u) << "IPSR in the SysTick handler";
    EXPECT_EQ(p.word(kResults + 4), 0xFFFFFFF9u) << "EXC_RETURN: thread mode, main stack";
    uint32_t frame = p.word(kResults + 8);
    uint32_t top = p.symbol("_stack_top");
    EXPECT_EQ(frame % 8, 0u) << "the frame is 8-byte aligned";
    // The frame is eight words, 32 bytes. From top - 4 that would end at top - 36, which is not a
    // multiple of 8, so entry skips 4 more bytes and lands at top - 40.
    EXPECT_EQ(frame, top - 4 - 36) << "SP was 4 off: the frame moved down by 4 more";
    // Bit 9 of the stacked xPSR records that padding. Exception return reads it to add the 4 bytes
    // back, which is why SP can be top - 4 again below.
    EXPECT_EQ(p.word(kResults + 12) & (1u << 9), 1u << 9) << "the stacked xPSR says so";
    EXPECT_EQ(p.word(kResults + 12) >> 24 & 1, 1u) << "Thumb bit";
    // Each register holds its own marker: r0 should be 0x10 at offset 0x10, and r3 should be 0x13
    // at offset 0x1C.
    for (uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(p.word(kResults + 0x10 + 4 * r), 0x10 + r) << "r" << r << " restored";
    }
    EXPECT_EQ(p.word(kResults + 0x20), 0x1Cu) << "r12 restored";
    EXPECT_EQ(p.word(kResults + 0x24), top - 4) << "SP restored";
    // by_vector is indexed by exception number, and 15 is SysTick.
    EXPECT_EQ(p.board->stats().by_vector[15], 1u);
}

TEST(ArmProcessor, PrimaskHoldsInterruptsThenTheHigherPriorityGoesFirstAndPreempts)
{
    Program p("priorities");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(kResults + 0x30), 0u) << "nothing ran while PRIMASK was set";
    // (number, EXC_RETURN) in the order the handlers began.
    const uint32_t expected[][2] = {{1, 0xFFFFFFF9}, {0, 0xFFFFFFF9}, {1, 0xFFFFFFF1}};
    // Number 1 beginning before number 0 shows that priority decided, as equal priorities would
    // take the lower number first. The last EXC_RETURN ends in 1, a return to handler mode, so
    // that entry interrupted a running handler, while the first two came from thread mode.
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(p.word(kResults + 0x40 + 8 * i), expected[i][0]) << "entry " << i;
        EXPECT_EQ(p.word(kResults + 0x44 + 8 * i), expected[i][1]) << "entry " << i;
    }
    // This word is the log's next free address. Three entries of 8 bytes leave it at 0x20000058,
    // and a fourth would move it to 0x20000060.
    EXPECT_EQ(p.word(kResults + 0x3C), kResults + 0x40 + 24) << "three entries, no more";
}

TEST(ArmProcessor, AnExceptionClearsTheExclusiveMonitor)
{
    Program p("exclusive");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    // STREX writes 1 to its status register when it did not store and 0 when it did.
    EXPECT_EQ(p.word(kResults + 0x84), 1u) << "the store-exclusive after an exception fails";
    EXPECT_EQ(p.word(kResults + 0x88), 0u) << "without one it succeeds";
}

TEST(ArmProcessor, WfiSleepsUntilTheInterrupt)
{
    Program p("sleep");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(kResults + 0x94), 1u) << "the handler ran once before the code after WFI";
    EXPECT_LT(p.board->stats().instructions, 100u) << "it slept, not spun";
    EXPECT_LT(p.board->stats().cycles, 200u) << "asleep, the core executes nothing";
    EXPECT_EQ(p.board->core().systick_wraps(), 1u) << "woken by the first wrap, then the counter stopped";
}

// Stores to RAM take locks of the program's own in the emulator library (sim/arm/page_locks.h):
// the library still drops the translation of code a store overwrites.
TEST(ArmProcessor, CodeThatRewritesItselfInSramRunsTheNewInstruction)
{
    // Read before the Program is built, because construction runs the image. The difference later
    // counts only the locks taken since this point.
    uint64_t locks_before = sim::emulator_page_locks_taken();
    Program p("self_modifying");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(kResults), 1u) << "the function as first written";
    EXPECT_EQ(p.word(kResults + 4), 2u) << "the function after its first instruction was rewritten";
    EXPECT_EQ(p.word(kResults + 8), 2u) << "the same function called unprivileged";
    EXPECT_EQ(p.word(kResults + 12), 3u) << "rewritten again by an unprivileged store";
    if (sim::emulator_page_locks_free()) {
        EXPECT_GE(sim::emulator_page_locks_taken() - locks_before, 3u) << "the library's stores took the free locks";
    }
}

// Stores to SRAM pages that never held code skip the library's check for translated code, whose
// every pass takes the page locks (sim/arm/page_locks.h): 4,096 stores, a handful of locks.
TEST(ArmProcessor, StoresToPagesWithoutCodeSkipTheCheckForTranslatedCode)
{
    uint64_t locks_before = sim::emulator_page_locks_taken();
    Program p("data_stores");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(kResults), 4096u) << "every store landed";
    // The stored result is checked before this skip, so it is tested with any library build; only
    // the lock count depends on the build.
    if (!sim::emulator_page_locks_free()) {
        GTEST_SKIP() << "the emulator library is not the build whose store path was read";
    }
    // One lock per store would give at least 4096, so 64 leaves room for other locking and still
    // tells the two paths apart.
    EXPECT_LT(sim::emulator_page_locks_taken() - locks_before, 64u) << "stores took the check";
}

struct FaultCase {
    const char *program;
    const char *kind; // the start of the fault's kind
    bool precise;     // the faulting instruction's address is known (symbol "faulting")
};

class ArmFaults : public ::testing::TestWithParam<FaultCase> {};

// Each case must show the same fault in three places: the processor's fault record, the handler's
// own word in SRAM, and the halt reason.
TEST_P(ArmFaults, EscalateToTheHardFaultAndHaltWithKindPcAndLr)
{
    const FaultCase &c = GetParam();
    Program p(c.program);
    ASSERT_TRUE(p.board);
    const std::optional<sim::Fault> &fault = p.board->processor().fault();
    ASSERT_TRUE(fault.has_value()) << p.board->halt_reason();
    // rfind from position 0 is a starts-with test, so the case "bus fault" accepts any detail
    // after it.
    EXPECT_EQ(fault->kind.rfind(c.kind, 0), 0u) << fault->kind;
    if (c.precise) {
        EXPECT_EQ(fault->pc, p.symbol("faulting"));
    }
    // 3 is the HardFault exception number, also used as the index into by_vector below.
    EXPECT_EQ(p.word(kResults + 0xF0), 3u) << "the hard fault handler ran";
    EXPECT_NE(p.board->halt_reason().find("fault handler"), std::string::npos) << p.board->halt_reason();
    EXPECT_NE(p.board->halt_reason().find(c.kind), std::string::npos) << p.board->halt_reason();
    EXPECT_EQ(p.board->stats().by_vector[3], 1u);
    // The prefix matches both "unaligned" and "unaligned_literal". For these, r1 must not equal
    // the first result word, showing that the refused load left it alone.
    if (std::string(c.program).rfind("unaligned", 0) == 0) {
        uint32_t r1 = 0;
        for (const auto &[name, value] : p.board->processor().registers()) {
            r1 = name == "r1" ? value : r1;
        }
        EXPECT_NE(r1, p.word(kResults)) << "nothing was loaded";
    }
}

// The program name is also the test's suffix, so it must be unique here and use only letters,
// digits and underscores. The two bus fault cases are not precise, so their pc is not compared.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArmFaults,
    ::testing::Values(FaultCase{"undefined", "usage fault: undefined instruction", true},
                      FaultCase{"flash_write", "bus fault: write to flash at 0x00000100", false},
                      FaultCase{"nothing_there", "bus fault", false},
                      FaultCase{"unaligned", "usage fault: unaligned load or store multiple at 0x20000002", true},
                      FaultCase{"unaligned_literal", "usage fault: unaligned load or store multiple at 0x20000002",
                                true}),
    [](const auto &info) { return std::string(info.param.program); });

} // namespace

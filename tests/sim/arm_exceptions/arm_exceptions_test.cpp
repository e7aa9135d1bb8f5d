// The Arm processor as a Cortex-M3 (ARMv7-M) on small programs of its own: the instructions it
// does not have fault as on the part, and the exception model and system registers behave as
// the architecture defines them. Each program leaves words at 0x20000000 and halts "done".

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/arm/arm_image.h"
#include "sim/arm/arm_processor.h"
#include "sim/board/board.h"
#include "tests/support/arm_program.h"

namespace {

constexpr uint32_t kResults = 0x20000000;

struct Program : test_support::ArmProgram {
    explicit Program(const std::string &name) : ArmProgram(EXCEPTION_IMAGES, name) {}
    // The program's results: words from kResults on.
    uint32_t word(uint32_t offset) const { return word_at(kResults + offset); }
};

struct Expected {
    uint32_t offset;
    uint32_t value;
    const char *what;
};

struct ExceptionCase {
    const char *program;
    std::vector<Expected> words;
};

class ArmExceptions : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ArmExceptions, LeaveWhatACortexM3Leaves)
{
    const ExceptionCase &c = GetParam();
    Program p(c.program);
    ASSERT_TRUE(p.board);
    // A halt after a fault names the fault first (the first one taken), then the halt.
    EXPECT_TRUE(p.board->halt_reason().ends_with("done"))
        << p.board->halt_reason() << "; unexpected exception " << p.word(0xFC) << ", CFSR 0x" << std::hex
        << p.word(0xF4) << ", HFSR 0x" << p.word(0xF8);
    for (const Expected &e : c.words) {
        EXPECT_EQ(p.word(e.offset), e.value) << std::hex << "at +0x" << e.offset << ": " << e.what;
    }
}

constexpr uint32_t kUndefinstr = 1u << 16, kNocp = 1u << 19;

INSTANTIATE_TEST_SUITE_P(
    Programs, ArmExceptions,
    ::testing::Values(
        ExceptionCase{"m3_only",
                      {{0x00, kUndefinstr, "sadd16 (DSP)"},
                       {0x04, kUndefinstr, "qadd (DSP)"},
                       {0x08, kUndefinstr, "smulbb (DSP)"},
                       {0x0C, kUndefinstr, "sel (DSP)"},
                       {0x10, kUndefinstr, "umaal (DSP)"},
                       {0x14, kUndefinstr, "lda (ARMv8-M)"},
                       {0x18, kUndefinstr, "tt (ARMv8-M)"},
                       {0x1C, kNocp, "vadd.f32 (floating point)"},
                       {0x20, kNocp, "mcr (coprocessor)"},
                       {0x80, kResults + 0x24, "nine usage faults, no more"}}},
        ExceptionCase{"dsp",
                      {{0x88, 31, "each of the 31 DSP instructions faults"},
                       {0x84, kUndefinstr, "as an undefined instruction"},
                       {0x80, 31, "and none of the ARMv7-M ones after them"}}},
        ExceptionCase{"masks",
                      {{0x00, 0x00004080, "priorities written by byte, read as a word"},
                       {0x04, 0x40, "a priority read by byte"},
                       {0x08, 0, "BASEPRI 0x80 holds an interrupt of priority 0x80"},
                       {0x0C, 1, "but not one of priority 0x40"},
                       {0x10, 1, "BASEPRI 0 lets it through"},
                       {0x14, 2, "FAULTMASK holds every interrupt"},
                       {0x18, 4, "cleared, both are taken"},
                       {0x1C, 0xFA050500, "AIRCR.PRIGROUP reads back, VECTKEYSTAT"}}},
        ExceptionCase{"system_handlers",
                      {{0x00, 11, "SVCall's IPSR"},
                       {0x04, 0x80, "SHCSR.SVCALLACT in its handler"},
                       {0x08, 14, "PendSV taken from ICSR.PENDSVSET"},
                       {0x0C, 0x80E, "ICSR.VECTACTIVE 14 and RETTOBASE in its handler"},
                       {0x10, 17, "interrupt 1 pended through STIR"},
                       {0x14, 3, "an SVC with PRIMASK set escalates to the hard fault"},
                       {0x18, 0x40000000, "HFSR.FORCED"}}},
        ExceptionCase{"process_stack",
                      {{0x00, 0x20008000, "thread mode on the process stack"},
                       {0x04, 0x20008000, "and back on it after the exception"},
                       {0x08, 2, "CONTROL.SPSEL kept"},
                       {0x0C, 0xFFFFFFFD, "EXC_RETURN: thread mode, process stack"},
                       {0x10, 0x20008000 - 32, "the frame on the process stack"},
                       {0x14, 0x20010400, "the handler on the main stack, untouched"},
                       {0x18, 0, "CONTROL in handler mode"}}},
        ExceptionCase{"execute_never",
                      {{0x00, 4, "the memory management fault"},
                       {0x04, 1, "CFSR.IACCVIOL"},
                       {0x08, 0x40000000, "the stacked PC: where the fetch was"}}},
        ExceptionCase{
            "reset_execute_never",
            {{0x00, 3, "escalated to the hard fault"}, {0x04, 1, "CFSR.IACCVIOL"}, {0x08, 0x40000000, "HFSR.FORCED"}}},
        ExceptionCase{"breakpoint", {{0x00, 3, "the hard fault"}, {0x04, 0x80000000, "HFSR.DEBUGEVT"}}},
        ExceptionCase{"preemption",
                      {{0x00, 0, "PRIGROUP 5: priorities 0x80 and 0xA0 share a group, no preemption"},
                       {0x04, 1, "PRIGROUP 0: 0x80 preempts 0xA0"},
                       {0x08, 2, "NMI taken with PRIMASK set"}}},
        ExceptionCase{
            "privilege",
            {{0x00, 5, "the bus fault"}, {0x04, 0x8200, "CFSR.PRECISERR and BFARVALID"}, {0x08, 0xE000ED04, "BFAR"}}},
        // SYSRESETREQ from a handler, with the core, the system control space and a GPIO
        // port set otherwise: the second start reads them back as out of reset.
        ExceptionCase{"reset_request",
                      {{0x80, 2, "the reset entry ran again, SRAM kept"},
                       {0x84, 0x5E7A11ED, "what the first start left in SRAM"},
                       {0x00, 0, "IPSR: thread mode, the SVC handler no longer active"},
                       {0x04, 0, "CONTROL: main stack"},
                       {0x08, 0, "PRIMASK"},
                       {0x0C, 0, "BASEPRI"},
                       {0x10, 0x20010400, "SP: the vector table's first word"},
                       {0x14, 0, "NVIC enables"},
                       {0x18, 0, "NVIC pending: the interrupt held off went with the reset"},
                       {0x1C, 0, "NVIC priorities"},
                       {0x20, 0, "ICSR: nothing pending"},
                       {0x24, 0, "VTOR"},
                       {0x28, 0xFA050000, "AIRCR: PRIGROUP 0"},
                       {0x2C, 0x200, "CCR: STKALIGN only"},
                       {0x30, 0, "SHPR2"},
                       {0x34, 0, "SHCSR: nothing active"},
                       {0x38, 0, "SysTick stopped"},
                       {0x3C, 0, "RCGC2: port F's clock off"},
                       {0x40, 0x10, "RESC: the software reset"},
                       {0x44, 0, "port F's direction register"}}},
        ExceptionCase{"traps",
                      {{0x00, 1u << 24, "LDM on a base computed in its block: UNALIGNED"},
                       {0x08, 1u << 24, "STRD likewise"},
                       {0x40, 0, "a divide by zero without the trap gives 0"},
                       {0x10, 1u << 25, "with CCR.DIV_0_TRP: DIVBYZERO"},
                       {0x80, kResults + 0x18, "three usage faults, no more"}}}),
    [](const auto &info) { return std::string(info.param.program); });

TEST(ArmExceptions, BreakpointWithoutADebuggerStacksItsOwnAddress)
{
    Program p("breakpoint");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.word(0x08), p.symbol("faulting"));
}

// Interrupt 1, pended at interrupt 0's priority by its handler, follows it on the same frame.
TEST(ArmExceptions, TailChainingKeepsTheFrameOfTheInterruptedCode)
{
    Program p("tail_chain");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(0x08), p.word(0x00)) << "no second frame";
    EXPECT_EQ(p.word(0x0C), p.word(0x04)) << "the same stacked PC";
    EXPECT_EQ(p.word(0x04), p.symbol("interrupted")) << "in the thread's code, not the processor's own";
    EXPECT_EQ(p.word(0x10), 0xFFFFFFF9u);
    EXPECT_EQ(p.board->stats().by_vector[16], 1u);
    EXPECT_EQ(p.board->stats().by_vector[17], 1u);
}

// The faults checked as their instruction starts stack that instruction's address.
// CCR.UNALIGN_TRP counts from the instruction after the write that sets it.
TEST(ArmExceptions, UnalignTrpTrapsTheNextUnalignedHalfwordLoad)
{
    Program p("unaligned_trap");
    ASSERT_TRUE(p.board);
    EXPECT_TRUE(p.board->halt_reason().ends_with("done")) << p.board->halt_reason();
    EXPECT_EQ(p.word(0x04), 1u << 24) << "CFSR.UNALIGNED";
    EXPECT_EQ(p.word(0x08), p.symbol("faulting"));
}

TEST(ArmExceptions, TrapsStackTheFaultingInstruction)
{
    Program p("traps");
    ASSERT_TRUE(p.board);
    EXPECT_EQ(p.word(0x04), p.symbol("faulting_ldm"));
    EXPECT_EQ(p.word(0x0C), p.symbol("faulting_strd"));
    EXPECT_EQ(p.word(0x14), p.symbol("faulting_udiv"));
}

// Interrupt 1 arrives while interrupt 0 is being entered, before its handler's first
// instruction: it takes interrupt 0's place on the frame stacked for it, and interrupt 0 follows,
// tail-chained: both handlers see the thread's frame, no frame of the processor's own code.
TEST(ArmExceptions, LateArrivalTakesThePlaceOfTheExceptionBeingEntered)
{
    Program p("late_arrival");
    ASSERT_TRUE(p.board);
    ASSERT_EQ(p.word(0x04), 1u) << "the program is ready";
    p.board->core().pulse(0);
    p.board->run_for(1); // interrupt 0 is entered; its handler has not begun
    EXPECT_EQ(p.word(0x08), 0u);
    p.board->core().pulse(1);
    p.board->run_ms(1);
    EXPECT_EQ(p.board->halt_reason(), "done");
    // (number, SP, stacked PC) of each handler in the order they ran.
    EXPECT_EQ(p.word(0x10), 1u) << "interrupt 1 first";
    EXPECT_EQ(p.word(0x1C), 0u) << "then interrupt 0";
    EXPECT_EQ(p.word(0x20), p.word(0x14)) << "on the same frame";
    EXPECT_EQ(p.word(0x24), p.word(0x18)) << "with the same stacked PC";
    uint32_t pc = p.word(0x18);
    EXPECT_TRUE(pc >= p.symbol("spin") && pc < p.symbol("spin") + 8) << std::hex << pc << ": in the thread's loop";
    EXPECT_EQ(p.board->stats().by_vector[16], 1u) << "interrupt 0 entered once, in the end";
    EXPECT_EQ(p.board->stats().by_vector[17], 1u);
}

// A reset asked for from outside the firmware (a debugger's write of AIRCR) comes before the
// next run, and ends the halt the program was in: a third start, SRAM still kept.
TEST(ArmExceptions, AResetRequestFromOutsideComesBeforeTheNextRun)
{
    Program p("reset_request");
    ASSERT_TRUE(p.board);
    ASSERT_EQ(p.board->halt_reason(), "done");
    ASSERT_EQ(p.word(0x80), 2u);
    sim::Time before = p.board->now();
    p.board->poke(0xE000ED0C, 0x05FA0004);
    p.board->run_ms(5);
    EXPECT_EQ(p.board->halt_reason(), "done");
    EXPECT_EQ(p.word(0x80), 3u) << "the reset entry ran a third time";
    EXPECT_EQ(p.word(0x84), 0x5E7A11EDu);
    EXPECT_GE(p.board->now(), before + sim::milliseconds(5)) << "time goes on";
}

// What the processor cannot go on from halts the run, naming it.
struct HaltCase {
    const char *program;
    const char *reason; // how the halt reason starts
};

class ArmHalts : public ::testing::TestWithParam<HaltCase> {};

TEST_P(ArmHalts, NameWhy)
{
    Program p(GetParam().program);
    ASSERT_TRUE(p.board);
    EXPECT_TRUE(p.board->halted());
    EXPECT_EQ(p.board->halt_reason().rfind(GetParam().reason, 0), 0u) << p.board->halt_reason();
}

INSTANTIATE_TEST_SUITE_P(Programs, ArmHalts,
                         ::testing::Values(HaltCase{"lockup", "lockup: usage fault: undefined instruction"}),
                         [](const auto &info) { return std::string(info.param.program); });

// With a debugger attached a breakpoint instruction stops the run on it, as a debug event; no
// exception is taken.
TEST(ArmExceptions, BreakpointWithADebuggerStopsOnIt)
{
    std::string dir = EXCEPTION_IMAGES;
    sim::ArmImage image;
    std::string error;
    ASSERT_TRUE(sim::ArmImage::load(dir + "/breakpoint.elf", dir + "/rom.elf", image, error)) << error;
    sim::Board board(sim::BoardConfig{}, image);
    board.start(nullptr);
    auto &arm = static_cast<sim::ArmProcessor &>(board.processor());
    arm.attach_debugger();
    board.run_ms(5);
    EXPECT_TRUE(arm.stopped());
    EXPECT_EQ(arm.debug_stop().why, sim::DebugStop::Why::breakpoint);
    EXPECT_EQ(arm.debug_register(15), image.firmware.symbol("faulting")->address);
    EXPECT_EQ(board.stats().exceptions, 0u);
}

// The engine's page locks are free only on the thread that runs it: another is refused.
TEST(ArmExceptions, AnEngineRunFromASecondThreadIsRefused)
{
    Program p("tail_chain");
    ASSERT_TRUE(p.board);
    sim::ArmImage image = p.image;
    sim::Board board(sim::BoardConfig{}, image);
    board.start(nullptr);
    board.run_ms(1);
    std::thread other([&] { board.run_ms(1); });
    other.join();
    EXPECT_NE(board.halt_reason().find("second thread"), std::string::npos) << board.halt_reason();
}

} // namespace

// The cycle model by the Cortex-M3's published timings: single loads and stores pipelined with
// their neighbours (N loads in N + 1 cycles, a store right after a load in one, nothing after a
// store, no overlap when the next address needs the loaded value), and what divides and long
// multiplies cost by their operands.

#include <gtest/gtest.h>

#include <vector>

#include "sim/arm/cycle_model.h"

namespace {

using sim::ThumbInstruction;

// An instruction by its encoding: one halfword, or two.
struct Encoding {
    uint16_t hw1, hw2 = 0;
};

unsigned block_cycles(const std::vector<Encoding> &block)
{
    sim::BlockTimer timer;
    unsigned cycles = 0;
    for (const Encoding &e : block) {
        cycles += timer.next(sim::decode_thumb(e.hw1, e.hw2, false));
    }
    return cycles;
}

struct BlockCase {
    const char *what;
    std::vector<Encoding> block;
    unsigned cycles;
};

class Pipelining : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Pipelining, NeighbouringLoadsAndStoresOverlapAsTheCoreDoes)
{
    EXPECT_EQ(block_cycles(GetParam().block), GetParam().cycles) << GetParam().what;
}

// Encodings as the cross assembler writes them.
const Encoding ldr_r0_r1{0x6808}, ldr_r2_r3{0x681A}, ldr_r4_r5{0x682C}, ldr_r1_r0{0x6801};
const Encoding ldr_r0_r1_r2{0x5888}, str_r0_r3_20{0x6158}, str_r1_r3_r2{0x5099}, ldr_r0_r1_r5{0x5948};
const Encoding ldr_r2_r3_4{0x685A}, str_r0_r1{0x6008}, ldrd_r0_r1_r2{0xE9D2, 0x0100}, ldm_r2_r3_r4{0xE892, 0x0018};
const Encoding add_r2_1{0xF102, 0x0201}, ldrw_r0_r1_256{0xF8D1, 0x0100}, ldrw_r8_r9_m4{0xF859, 0x8C04};
const Encoding ldrex_r0_r1{0xE851, 0x0F00}, strex_r2_r0_r1{0xE841, 0x0200}, ldr_r0_sp_4{0x9801}, str_r0_sp_8{0x9002};
const Encoding ldr_r0_pc{0x4801}, strw_r8_r9_r1{0xF849, 0x8021}, ldrbw_r8_r9_r1{0xF819, 0x8001},
    ldr_pc_r0{0xF8D0, 0xF000};

INSTANTIATE_TEST_SUITE_P(
    Blocks, Pipelining,
    ::testing::Values(BlockCase{"one load", {ldr_r0_r1}, 2},
                      BlockCase{"three independent loads: N + 1", {ldr_r0_r1, ldr_r2_r3, ldr_r4_r5}, 4},
                      BlockCase{"the second load's base is the first's result", {ldr_r0_r1, ldr_r1_r0}, 4},
                      BlockCase{
                          "a load, then a store of what it loaded (immediate offset)", {ldr_r0_r1_r2, str_r0_r3_20}, 3},
                      BlockCase{"a load, then a store with a register offset", {ldr_r0_r1_r2, str_r1_r3_r2}, 3},
                      BlockCase{"three loads of mixed offsets", {ldr_r0_r1_r5, ldr_r1_r0, ldr_r2_r3_4}, 5},
                      BlockCase{"the same without the dependency", {ldr_r0_r1_r5, ldr_r2_r3, ldr_r2_r3_4}, 4},
                      BlockCase{"a store with an immediate offset", {str_r0_r1}, 2},
                      BlockCase{"nothing pipelines after a store", {str_r0_r1, ldr_r2_r3}, 4},
                      BlockCase{"nor after a store with a register offset", {str_r1_r3_r2, ldr_r2_r3}, 4},
                      BlockCase{"a register-offset store alone", {strw_r8_r9_r1}, 2},
                      BlockCase{"LDRD does not pipeline", {ldrd_r0_r1_r2, ldr_r2_r3}, 5},
                      BlockCase{"nor LDM", {ldr_r2_r3, ldm_r2_r3_r4}, 5},
                      BlockCase{"another instruction in between", {ldr_r0_r1, add_r2_1, ldr_r2_r3}, 5},
                      BlockCase{"32-bit loads pipeline too", {ldrw_r0_r1_256, ldrw_r8_r9_m4, ldrbw_r8_r9_r1}, 4},
                      BlockCase{"the byte load's index is the load before's result", {ldr_r1_r0, ldrbw_r8_r9_r1}, 4},
                      BlockCase{"LDREX then STREX pipeline as loads", {ldrex_r0_r1, strex_r2_r0_r1}, 3},
                      BlockCase{"SP-relative", {ldr_r0_sp_4, str_r0_sp_8}, 3},
                      BlockCase{"a literal load, then one through what it loaded", {ldr_r0_pc, ldr_r1_r0}, 4},
                      BlockCase{"a load into PC blocks: 2 + the refill", {ldr_r2_r3, ldr_pc_r0}, 5}),
    [](const auto &info) { return std::to_string(info.index); });

struct DivideCase {
    uint32_t dividend, divisor;
    bool is_signed;
    uint32_t quotient; // what the core leaves in the destination
    unsigned cycles;
};

class Divides : public ::testing::TestWithParam<DivideCase> {};

TEST_P(Divides, EndEarlyByTheQuotientTheOperandsLeave)
{
    const DivideCase &c = GetParam();
    EXPECT_EQ(sim::divide_cycles(c.dividend, c.divisor, c.is_signed), c.cycles)
        << std::hex << c.dividend << " / " << c.divisor << (c.is_signed ? " signed" : " unsigned");
    auto kind = c.is_signed ? ThumbInstruction::Operands::sdiv : ThumbInstruction::Operands::udiv;
    // UDIV/SDIV are costed at their least, 2; the quotient they leave settles the rest.
    EXPECT_EQ(2 + sim::operand_cycles(kind, c.quotient), c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, Divides,
    ::testing::Values(DivideCase{7, 0, false, 0, 2},                    // by zero: 0 at once
                      DivideCase{3, 7, false, 0, 2},                    // divisor larger
                      DivideCase{7, 7, false, 1, 3},                    // one quotient bit
                      DivideCase{100, 10, false, 10, 4},                // four
                      DivideCase{0x10000, 0x100, false, 0x100, 5},      // nine
                      DivideCase{0xFFFFFFFF, 1, false, 0xFFFFFFFF, 12}, // 32: the most
                      DivideCase{0xFFFFFFFF, 0xFFFF, false, 0x10001, 8},
                      DivideCase{static_cast<uint32_t>(-100), 10, true, static_cast<uint32_t>(-10), 4},
                      DivideCase{0xFFFFFFFF, 1, true, 0xFFFFFFFF, 3},           // -1 / 1: by magnitude
                      DivideCase{0x80000000, 0xFFFFFFFF, true, 0x80000000, 12}, // INT_MIN / -1
                      DivideCase{0x80000000, 0xFFFFFFFF, false, 0, 2}));        // unsigned: the divisor is larger

TEST(Divides, StayInsideTheCoresRangeForAnyOperands)
{
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        uint32_t n = x >> (x & 31), d = (x * 2654435761u) >> ((x >> 8) & 31);
        for (bool is_signed : {false, true}) {
            unsigned c = sim::divide_cycles(n, d, is_signed);
            ASSERT_GE(c, 2u);
            ASSERT_LE(c, 12u) << std::hex << n << " / " << d;
        }
    }
}

struct MultiplyCase {
    ThumbInstruction::Operands kind;
    uint32_t rm;
    unsigned cycles; // least (3 or 4) and what the operand adds
};

class LongMultiplies : public ::testing::TestWithParam<MultiplyCase> {};

TEST_P(LongMultiplies, EndEarlyByTheSecondOperandsSize)
{
    const MultiplyCase &c = GetParam();
    bool accumulate = c.kind == ThumbInstruction::Operands::umlal || c.kind == ThumbInstruction::Operands::smlal;
    EXPECT_EQ((accumulate ? 4u : 3u) + sim::operand_cycles(c.kind, c.rm), c.cycles) << std::hex << c.rm;
}

using Op = ThumbInstruction::Operands;
INSTANTIATE_TEST_SUITE_P(Operands, LongMultiplies,
                         ::testing::Values(MultiplyCase{Op::umull, 0xFF, 3}, MultiplyCase{Op::umull, 0xFFFF, 3},
                                           MultiplyCase{Op::umull, 0xFFFFFF, 4}, MultiplyCase{Op::umull, 0xFFFFFFFF, 5},
                                           MultiplyCase{Op::smull, 0xFFFFFFFF, 3}, // -1: one bit and its sign
                                           MultiplyCase{Op::smull, 0xFFFF8000, 3},
                                           MultiplyCase{Op::smull, 0x80000000, 5}, MultiplyCase{Op::umlal, 1, 4},
                                           MultiplyCase{Op::umlal, 0x1FF, 5}, MultiplyCase{Op::umlal, 0x10000, 6},
                                           MultiplyCase{Op::umlal, 0xFFFFFFFF, 7},
                                           MultiplyCase{Op::smlal, 0xFFFFFF80, 4},
                                           MultiplyCase{Op::smlal, 0x7FFFFFFF, 7}));

// The decoder says which instructions are costed by their operands, and by which register: a
// divide's destination (the quotient), a long multiply's second operand.
TEST(OperandSites, DivideAndLongMultiplyEncodingsNameTheirDecidingRegister)
{
    struct {
        Encoding e;
        Op kind;
        int deciding;
    } cases[] = {
        {{0xFBB1, 0xF0F2}, Op::udiv, 0},  // udiv r0, r1, r2
        {{0xFB9A, 0xF9FB}, Op::sdiv, 9},  // sdiv r9, r10, r11
        {{0xFBA1, 0x0102}, Op::umull, 2}, // umull r0, r1, r1, r2
        {{0xFB83, 0x2104}, Op::smull, 4}, // smull r2, r1, r3, r4
        {{0xFBE5, 0x3406}, Op::umlal, 6}, // umlal r3, r4, r5, r6
        {{0xFBC7, 0x3408}, Op::smlal, 8}, // smlal r3, r4, r7, r8
        {{0xFB01, 0xF002}, Op::none, -1}, // mul r0, r1, r2: one cycle, always
    };
    for (const auto &c : cases) {
        ThumbInstruction insn = sim::decode_thumb(c.e.hw1, c.e.hw2, false);
        EXPECT_EQ(insn.operands, c.kind) << std::hex << c.e.hw1;
        EXPECT_EQ(insn.deciding, c.deciding) << std::hex << c.e.hw1;
    }
}

struct SitesCase {
    const char *what;
    std::vector<Encoding> block;
    unsigned cycles;  // charged with the block
    unsigned settled; // left to settle after it
};

class OperandSitesInABlock : public ::testing::TestWithParam<SitesCase> {};

TEST_P(OperandSitesInABlock, AreSettledAfterItWhereTheirValueSurvivesElseChargedTheMiddle)
{
    const SitesCase &c = GetParam();
    sim::BlockTimer timer;
    unsigned cycles = 0;
    for (const Encoding &e : c.block) {
        cycles += timer.next(sim::decode_thumb(e.hw1, e.hw2, false));
    }
    EXPECT_EQ(cycles, c.cycles) << c.what;
    EXPECT_EQ(timer.sites().count, c.settled) << c.what;
}

const Encoding udiv_r0{0xFBB1, 0xF0F2}, udiv_r3{0xFBB1, 0xF3F2}, udiv_r4{0xFBB1, 0xF4F2}, udiv_r5{0xFBB1, 0xF5F2};
const Encoding udiv_r6{0xFBB1, 0xF6F2}, addw_r0{0xF100, 0x0001};
const Encoding umull_keeps_rm{0xFBA1, 0x0102}, umull_overwrites_rm{0xFBA1, 0x0202};

INSTANTIATE_TEST_SUITE_P(
    Blocks, OperandSitesInABlock,
    ::testing::Values(
        SitesCase{"a divide: its least, the quotient settles the rest", {udiv_r0}, 2, 1},
        SitesCase{"its quotient overwritten in the block: 7 now", {udiv_r0, addw_r0}, 7 + 1, 0},
        SitesCase{"a multiply that keeps its operand", {umull_keeps_rm}, 3, 1},
        SitesCase{"one that overwrites it: 4 now", {umull_overwrites_rm}, 4, 0},
        SitesCase{"five divides: the fifth charged 7 now", {udiv_r0, udiv_r3, udiv_r4, udiv_r5, udiv_r6}, 4 * 2 + 7, 4},
        SitesCase{"the same destination twice: the first charged 7", {udiv_r0, udiv_r0}, 7 + 2, 1}),
    [](const auto &info) { return std::to_string(info.index); });

// What a multiple or a double writes, exactly: the base only when written back, the registers
// only when loaded. (A base the block's earlier instructions only read is the block's own at its
// start, so its alignment is checked there.)
TEST(RegisterWrites, OfMultiplesAndDoublesAreExact)
{
    struct {
        const char *what;
        Encoding e;
        uint16_t writes;
    } cases[] = {
        {"ldmia r1!, {r3-r10}", {0xE8B1, 0x07F8}, 0x07F8 | 1u << 1},
        {"stmia r0!, {r3-r10}", {0xE8A0, 0x07F8}, 1u << 0},
        {"ldm r2, {r3, r4}", {0xE892, 0x0018}, 0x0018},
        {"stmdb r9, {r0, r1}", {0xE909, 0x0003}, 0},
        {"ldrd r0, r1, [r2]", {0xE9D2, 0x0100}, 0x0003},
        {"strd r0, r1, [r2, #8]!", {0xE9E2, 0x0102}, 1u << 2},
        {"ldrd r4, r5, [r6], #-16", {0xE876, 0x4504}, 1u << 4 | 1u << 5 | 1u << 6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sim::decode_thumb(c.e.hw1, c.e.hw2, false).writes, c.writes) << c.what;
    }
}

} // namespace

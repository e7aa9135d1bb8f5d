// The cycle model in a run: an image times its own sequences with SysTick (images/timing.S), so
// what the processor charges is seen as the firmware would see it.

#include <gtest/gtest.h>

#include "sim/arm/arm_image.h"
#include "sim/board/board.h"

namespace {

TEST(Cycles, LoadsPipelineAndDividesAndLongMultipliesCostByTheirOperands)
{
    std::string dir = ARM_CYCLE_IMAGES, error;
    sim::ArmImage image;
    ASSERT_TRUE(sim::ArmImage::load(dir + "/timing.elf", dir + "/rom.elf", image, error)) << error;
    sim::Board board(sim::BoardConfig{}, image);
    board.start(nullptr);
    board.run_ms(2);
    ASSERT_EQ(board.halt_reason(), "done");
    auto word = [&](uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(board.read_memory(0x20000000 + offset, &v, 4));
        return v;
    };
    // Eight independent loads take 9 cycles; through each other's result 16.
    EXPECT_EQ(word(0x04) - word(0x00), 7u) << word(0x00) << " and " << word(0x04);
    // A divide whose divisor is larger: 2 cycles; 0xFFFFFFFF / 1: 12.
    EXPECT_EQ(word(0x0C) - word(0x08), 4u * 10) << word(0x08) << " and " << word(0x0C);
    // UMULL by a byte: 3 cycles; by a full word: 5.
    EXPECT_EQ(word(0x14) - word(0x10), 4u * 2) << word(0x10) << " and " << word(0x14);
}

} // namespace

// A small program of a test's own (assembled with the cross tools into DIR/NAME.elf, beside the
// tests' ROM, DIR/rom.elf) run on the Arm processor for a few simulated milliseconds, with its
// words and symbols at hand. The Arm processor's own tests use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/arm/arm_image.h"
#include "sim/board/board.h"

namespace test_support {

struct ArmProgram {
    sim::ArmImage image;
    std::unique_ptr<sim::Board> board;

    ArmProgram(const std::string &dir, const std::string &name)
    {
        std::string error;
        if (!sim::ArmImage::load(dir + "/" + name + ".elf", dir + "/rom.elf", image, error)) {
            ADD_FAILURE() << error;
            return;
        }
        board = std::make_unique<sim::Board>(sim::BoardConfig{}, image);
        board->start(nullptr);
        board->run_ms(5);
    }

    // The word at `address`, read as a debugger reads it.
    uint32_t word_at(uint32_t address) const
    {
        uint32_t value = 0;
        EXPECT_TRUE(board->read_memory(address, &value, 4)) << std::hex << address;
        return value;
    }
    uint32_t symbol(const char *name) const { return image.firmware.symbol(name).value().address; }
};

} // namespace test_support

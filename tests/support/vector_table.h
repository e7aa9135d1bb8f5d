// A vector table for firmware pieces that tests run on the PC processor (sim::Board::call):
// every entry is a handler that halts the board, naming the exception as unexpected, except the
// entries a test gives its own handlers. Entries may be changed afterwards, as tests of the
// interrupt controller do.
#pragma once

#include <initializer_list>
#include <utility>

#include "platform/vector.h"

namespace test_support {

struct VectorTable {
    // Handlers by vector number: 15 SysTick, 16 + n interrupt n.
    VectorTable(std::initializer_list<std::pair<unsigned, void (*)()>> handlers = {});

    tVectorEntry table[NUM_VECTORS];
};

} // namespace test_support

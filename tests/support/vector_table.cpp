/*
 * Fills the whole table with a halting handler first, then lays the listed handlers over it, so a
 * vector listed twice keeps its last handler.
 */
#include "tests/support/vector_table.h"

#include <stdexcept>
#include <string>

#include "platform/core.h"

namespace test_support {

namespace {

void Unexpected() { CoreHalt("unexpected exception"); }

} // namespace

VectorTable::VectorTable(std::initializer_list<std::pair<unsigned, void (*)()>> handlers)
{
    for (tVectorEntry &entry : table) {
        entry.pfnHandler = Unexpected;
    }
    for (const auto &[vector, handler] : handlers) {
        // Checked before indexing, as the array has exactly NUM_VECTORS entries.
        if (vector >= NUM_VECTORS) {
            throw std::out_of_range("vector " + std::to_string(vector) + " is past the table's end");
        }
        table[vector].pfnHandler = handler;
    }
}

} // namespace test_support

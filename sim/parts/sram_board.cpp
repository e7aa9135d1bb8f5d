/*
 * Keeps one mask of driven-low lines, which single-byte writes to two registers change, and passes
 * the new mask to the listeners when it differs from the old.
 */
#include "sim/parts/sram_board.h"

namespace sim {

SramBoard::SramBoard(const PartContext &context) : Device(context, "sram_board") {}

uint32_t SramBoard::read(uint32_t offset, unsigned size)
{
    error("read of %u bytes at offset 0x%08X: the line registers are write-only and the memories are not modelled",
          size, offset);
    return 0;
}

void SramBoard::write(uint32_t offset, uint32_t value, unsigned size)
{
    if ((offset != kLineSet && offset != kLineClear) || size != 1) {
        error("write of %u bytes at offset 0x%08X: only the byte registers at 0x%08X and 0x%08X are modelled", size,
              offset, kLineSet, kLineClear);
        return;
    }
    uint8_t before = driven_low_;
    if (offset == kLineSet) {
        driven_low_ &= static_cast<uint8_t>(~value);
    } else {
        driven_low_ |= static_cast<uint8_t>(value);
    }
    if (driven_low_ != before) {
        for (const auto &listener : listeners_) {
            listener(driven_low_);
        }
    }
}

} // namespace sim

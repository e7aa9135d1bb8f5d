/*
 * Answers I2C transfers from a 256-byte array and builds the images it can start with. After an
 * acknowledged write start the first byte sets the address and later ones are stored from there.
 * The address outlives stop(), so a read transfer continues where the last one left off.
 */
#include "sim/parts/id_eeprom.h"

#include <algorithm>

namespace sim {

namespace {

// Bytes past the list stay 0xFF; the list must not exceed 256 bytes.
IdEeprom::Contents block(std::initializer_list<uint8_t> bytes)
{
    IdEeprom::Contents contents;
    contents.fill(0xFF);
    std::copy(bytes.begin(), bytes.end(), contents.begin());
    return contents;
}

} // namespace

IdEeprom::Contents IdEeprom::fpga_block()
{
    return block({0x49, 0x44, 0x25, 0x01, 0x02, 0x00, 0x01, 0x10, 0xFF, 0xFF, 0x0F, 0xB0, 0x14,
                  0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x46});
}

IdEeprom::Contents IdEeprom::sram_block()
{
    return block({0x49, 0x44, 0x25, 0x01, 0x01, 0x00, 0x01, 0x12, 0xFF, 0xFF, 0x0F, 0xF0, 0x28,
                  0x00, 0x28, 0x00, 0xC8, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53});
}

IdEeprom::Contents IdEeprom::erased()
{
    Contents contents;
    contents.fill(0xFF);
    return contents;
}

IdEeprom::IdEeprom(const PartContext &context, const Contents &contents, unsigned failing_reads)
    : Part(context, "id_eeprom"), memory_(contents), failing_(failing_reads)
{
}

bool IdEeprom::start(bool read)
{
    // Read and write starts alike use up a failure.
    if (failing_ > 0) {
        --failing_;
        return false;
    }
    if (read) {
        ++reads_;
    }
    pointer_pending_ = !read;
    return true;
}

bool IdEeprom::write(uint8_t byte)
{
    if (pointer_pending_) {
        pointer_ = byte;
        pointer_pending_ = false;
    } else {
        // The 8-bit pointer wraps from 0xFF to 0x00, so the index stays inside the array.
        memory_[pointer_++] = byte;
    }
    return true;
}

uint8_t IdEeprom::read(bool) { return memory_[pointer_++]; }

void IdEeprom::stop() { pointer_pending_ = false; }

} // namespace sim

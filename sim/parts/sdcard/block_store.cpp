/*
 * Copies single blocks between the caller's buffer and the image vector, after checking the block
 * number.
 */
#include "sim/parts/sdcard/block_store.h"

#include <cstring>

namespace sim {

MemoryStore::MemoryStore(std::vector<uint8_t> image) : bytes_(std::move(image))
{
    // Integer division drops the remainder: 1300 bytes become 1024.
    bytes_.resize(bytes_.size() / kBlockSize * kBlockSize);
}

bool MemoryStore::read(uint64_t block, uint8_t *data)
{
    if (block >= blocks()) {
        return false;
    }
    std::memcpy(data, &bytes_[block * kBlockSize], kBlockSize);
    return true;
}

bool MemoryStore::write(uint64_t block, const uint8_t *data)
{
    // Writing past the end fails; it never grows the image.
    if (block >= blocks()) {
        return false;
    }
    std::memcpy(&bytes_[block * kBlockSize], data, kBlockSize);
    return true;
}

} // namespace sim

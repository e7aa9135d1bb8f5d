// What an SD card model keeps its blocks in. The card sees only this interface, so tests put a
// memory store behind it and the front end an image file; wrappers add faults the same way
// (tests/support/block_stores.h has those the tests compose: logging, refusing, tearing).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class BlockStore {
public:
    static constexpr uint32_t kBlockSize = 512;

    virtual ~BlockStore() = default;

    virtual uint64_t blocks() const = 0;
    // One 512-byte block; false when the store could not do it (the card then reports an error).
    virtual bool read(uint64_t block, uint8_t *data) = 0;
    virtual bool write(uint64_t block, const uint8_t *data) = 0;
};

// Blocks in memory: the whole card image as one vector.
class MemoryStore final : public BlockStore {
public:
    // The size is rounded down to whole blocks.
    explicit MemoryStore(std::vector<uint8_t> image);
    explicit MemoryStore(uint64_t blocks) : MemoryStore(std::vector<uint8_t>(blocks * kBlockSize)) {}

    uint64_t blocks() const override { return bytes_.size() / kBlockSize; }
    bool read(uint64_t block, uint8_t *data) override;
    bool write(uint64_t block, const uint8_t *data) override;

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace sim

/*
 * Lets tests put logs and faults between a card and the memory behind it. A wrapper acts on a
 * block first, then may hand it to the store beneath, so a call runs down the stack and its result
 * comes back up. The sparse store stands alone.
 */
#include "tests/support/block_stores.h"

#include <algorithm>
#include <stdexcept>

namespace test_support {

WrappedStore::WrappedStore(std::shared_ptr<sim::BlockStore> inner) : inner_(std::move(inner))
{
    // Tests the member, since the parameter has been moved from and is null by now.
    if (!inner_) {
        throw std::invalid_argument("a wrapped block store needs a store beneath it");
    }
}

const std::vector<uint8_t> &BytesOf(const sim::BlockStore &store)
{
    const sim::BlockStore *at = &store;
    while (const auto *wrapper = dynamic_cast<const WrappedStore *>(at)) {
        at = &wrapper->inner();
    }
    if (const auto *memory = dynamic_cast<const sim::MemoryStore *>(at)) {
        return memory->bytes();
    }
    throw std::logic_error("the block store does not end in memory");
}

LoggingStore::LoggingStore(std::vector<uint8_t> image)
    : WrappedStore(std::make_shared<sim::MemoryStore>(std::move(image)))
{
}

bool LoggingStore::read(uint64_t block, uint8_t *data)
{
    reads.push_back(block);
    return inner_->read(block, data);
}

bool LoggingStore::write(uint64_t block, const uint8_t *data)
{
    writes.push_back(block);
    return inner_->write(block, data);
}

bool FailingStore::read(uint64_t block, uint8_t *data)
{
    return refused_reads.count(block) == 0 && inner_->read(block, data);
}

bool FailingStore::write(uint64_t block, const uint8_t *data)
{
    return refused_writes.count(block) == 0 && inner_->write(block, data);
}

TornStore::TornStore(std::shared_ptr<sim::BlockStore> inner, uint64_t nth, size_t kept)
    : WrappedStore(std::move(inner)), nth_(nth), kept_(kept)
{
    // A count of 0 would match no write, as writes_ is raised before it is compared.
    if (nth_ == 0 || kept_ >= kBlockSize) {
        throw std::invalid_argument("a torn write is one of the writes, counted from 1, cut short inside its block");
    }
}

bool TornStore::write(uint64_t block, const uint8_t *data)
{
    if (++writes_ != nth_) {
        return inner_->write(block, data);
    }
    // The old block is read first so that its tail survives: with kept_ at 100, bytes 0 to 99 are
    // new. If this read fails, nothing is stored.
    uint8_t torn[kBlockSize];
    if (!inner_->read(block, torn)) {
        return false;
    }
    std::copy(data, data + kept_, torn);
    inner_->write(block, torn);
    return false;
}

bool SparseStore::read(uint64_t block, uint8_t *data)
{
    // Zeros go in first, so a block past the end also clears the buffer, though the read fails.
    std::fill(data, data + kBlockSize, 0);
    auto found = written_.find(block);
    if (found != written_.end()) {
        std::copy(found->second.begin(), found->second.end(), data);
    }
    return block < blocks_;
}

bool SparseStore::write(uint64_t block, const uint8_t *data)
{
    if (block >= blocks_) {
        return false;
    }
    written_[block].assign(data, data + kBlockSize);
    return true;
}

} // namespace test_support

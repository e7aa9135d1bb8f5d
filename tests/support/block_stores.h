// Block stores for tests, composed around the card model's BlockStore (sim/parts/sdcard/
// block_store.h): a wrapper takes the store beneath it and changes only what it is for, so a
// test stacks what it needs, for example a refusing store over a logging store over memory:
//
//     auto memory = std::make_shared<sim::MemoryStore>(image.bytes);
//     auto log = std::make_shared<test_support::LoggingStore>(memory);
//     auto card = std::make_shared<test_support::FailingStore>(log, FailingStore::Blocks{}, FailingStore::Blocks{11});
//
// The card sees only the top one; BytesOf reads what the bottom one holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/parts/sdcard/block_store.h"

namespace test_support {

// Passes every block on to the store it wraps; the wrappers below build on it.
class WrappedStore : public sim::BlockStore {
public:
    explicit WrappedStore(std::shared_ptr<sim::BlockStore> inner);

    uint64_t blocks() const override { return inner_->blocks(); }
    bool read(uint64_t block, uint8_t *data) override { return inner_->read(block, data); }
    bool write(uint64_t block, const uint8_t *data) override { return inner_->write(block, data); }

    const sim::BlockStore &inner() const { return *inner_; }

protected:
    std::shared_ptr<sim::BlockStore> inner_;
};

// What the memory store at the bottom of a stack of wrappers holds; throws std::logic_error
// when the stack ends in another kind of store.
const std::vector<uint8_t> &BytesOf(const sim::BlockStore &store);

// Logs every block asked of it, in order, whether or not the store beneath does it: what the
// card read and wrote, the N-th write being writes[N - 1].
class LoggingStore final : public WrappedStore {
public:
    explicit LoggingStore(std::shared_ptr<sim::BlockStore> inner) : WrappedStore(std::move(inner)) {}
    // Over a memory store of its own holding `image`.
    explicit LoggingStore(std::vector<uint8_t> image);

    bool read(uint64_t block, uint8_t *data) override;
    bool write(uint64_t block, const uint8_t *data) override;

    std::vector<uint64_t> reads, writes;
};

// Refuses the reads and the writes of chosen blocks, as a worn-out card or a full disk beneath
// an image does: a refused block never reaches the store beneath, so a refused write changes
// nothing. The sets may change while the card runs.
class FailingStore final : public WrappedStore {
public:
    using Blocks = std::set<uint64_t>;
    FailingStore(std::shared_ptr<sim::BlockStore> inner, Blocks refused_reads, Blocks refused_writes)
        : WrappedStore(std::move(inner)), refused_reads(std::move(refused_reads)),
          refused_writes(std::move(refused_writes))
    {
    }

    bool read(uint64_t block, uint8_t *data) override;
    bool write(uint64_t block, const uint8_t *data) override;

    Blocks refused_reads, refused_writes;
};

// Tears one write, as a card that loses its power in the middle of programming a block: the
// `nth` write asked of it (counting from 1) stores only the first `kept` bytes of the new data
// over what the block held, and fails. Every other write passes whole.
class TornStore final : public WrappedStore {
public:
    TornStore(std::shared_ptr<sim::BlockStore> inner, uint64_t nth, size_t kept);

    bool write(uint64_t block, const uint8_t *data) override;

    uint64_t writes_seen() const { return writes_; }

private:
    uint64_t nth_;
    size_t kept_;
    uint64_t writes_ = 0;
};

// A store of any size that keeps only the blocks written to it; the others read as zeros. For a
// card as large as its kind allows without the memory such a card would take.
class SparseStore final : public sim::BlockStore {
public:
    explicit SparseStore(uint64_t blocks) : blocks_(blocks) {}

    uint64_t blocks() const override { return blocks_; }
    bool read(uint64_t block, uint8_t *data) override;
    bool write(uint64_t block, const uint8_t *data) override;

private:
    uint64_t blocks_;
    std::map<uint64_t, std::vector<uint8_t>> written_;
};

} // namespace test_support

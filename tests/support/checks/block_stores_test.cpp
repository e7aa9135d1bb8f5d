// The test kit's block stores, which the card, FAT and saving tests build on: each wrapper
// changes only what it is for, and they stack.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/block_stores.h"

namespace {

using test_support::BytesOf;
using test_support::FailingStore;
using test_support::LoggingStore;
using test_support::SparseStore;
using test_support::TornStore;

constexpr size_t kBlock = sim::BlockStore::kBlockSize;

std::vector<uint8_t> Filled(uint8_t value) { return std::vector<uint8_t>(kBlock, value); }

// The bytes of one block of a memory image.
std::vector<uint8_t> BlockOf(const std::vector<uint8_t> &image, uint64_t block)
{
    return std::vector<uint8_t>(image.begin() + block * kBlock, image.begin() + (block + 1) * kBlock);
}

TEST(BlockStores, EachWrapperChangesOnlyWhatItIsFor)
{
    struct Case {
        const char *what;
        // Writes 0xBB to block 2, then 0xCC to block 3, through the store made over the memory.
        std::function<std::shared_ptr<sim::BlockStore>(std::shared_ptr<sim::MemoryStore>)> over;
        bool block2_written, block3_written;
        bool block2_readable;
    };
    const Case cases[] = {
        {"logging", [](auto m) { return std::make_shared<LoggingStore>(m); }, true, true, true},
        {"a refused write",
         [](auto m) { return std::make_shared<FailingStore>(m, FailingStore::Blocks{}, FailingStore::Blocks{2}); },
         false, true, true},
        {"a refused read",
         [](auto m) { return std::make_shared<FailingStore>(m, FailingStore::Blocks{2}, FailingStore::Blocks{}); },
         true, true, false},
        {"the second write torn", [](auto m) { return std::make_shared<TornStore>(m, 2, 100); }, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto memory = std::make_shared<sim::MemoryStore>(std::vector<uint8_t>(8 * kBlock, 0xAA));
        std::shared_ptr<sim::BlockStore> store = c.over(memory);
        EXPECT_EQ(store->blocks(), 8u);
        EXPECT_EQ(store->write(2, Filled(0xBB).data()), c.block2_written);
        EXPECT_EQ(store->write(3, Filled(0xCC).data()), c.block3_written);
        EXPECT_EQ(BlockOf(memory->bytes(), 2), Filled(c.block2_written ? 0xBB : 0xAA))
            << "a refused write changes nothing";
        std::vector<uint8_t> back(kBlock);
        EXPECT_EQ(store->read(2, back.data()), c.block2_readable);
        EXPECT_TRUE(store->read(5, back.data())) << "the other blocks work";
        EXPECT_EQ(back, Filled(0xAA));
        EXPECT_EQ(BlockOf(memory->bytes(), 4), Filled(0xAA)) << "no block beside the ones asked for";
    }
}

// A torn write keeps the new data's start and what the block held after it, and fails; the
// writes before and after it pass whole.
TEST(BlockStores, ATornWriteKeepsTheStartOfTheNewDataAndTheRestOfTheOld)
{
    auto memory = std::make_shared<sim::MemoryStore>(std::vector<uint8_t>(4 * kBlock, 0xAA));
    TornStore torn(memory, 2, 100);
    EXPECT_TRUE(torn.write(0, Filled(0x11).data()));
    EXPECT_FALSE(torn.write(1, Filled(0x22).data()));
    EXPECT_TRUE(torn.write(1, Filled(0x33).data())) << "only the one write is torn";
    EXPECT_TRUE(torn.write(2, Filled(0x44).data()));
    EXPECT_EQ(torn.writes_seen(), 4u);
    EXPECT_EQ(BlockOf(memory->bytes(), 0), Filled(0x11));
    EXPECT_EQ(BlockOf(memory->bytes(), 1), Filled(0x33));
    EXPECT_EQ(BlockOf(memory->bytes(), 2), Filled(0x44));

    auto fresh = std::make_shared<sim::MemoryStore>(std::vector<uint8_t>(4 * kBlock, 0xAA));
    TornStore once(fresh, 1, 100);
    EXPECT_FALSE(once.write(3, Filled(0x55).data()));
    std::vector<uint8_t> expected = Filled(0xAA);
    std::fill(expected.begin(), expected.begin() + 100, 0x55);
    EXPECT_EQ(BlockOf(fresh->bytes(), 3), expected);

    EXPECT_THROW(TornStore(fresh, 0, 100), std::invalid_argument) << "writes count from 1";
    EXPECT_THROW(TornStore(fresh, 1, kBlock), std::invalid_argument) << "a whole block kept is no tear";
}

// Stacked, each does its part: the log sees what the card asked for, refused or not, and the
// memory at the bottom only what got through.
TEST(BlockStores, StackedTheLogSeesEveryRequestAndTheMemoryWhatGotThrough)
{
    auto memory = std::make_shared<sim::MemoryStore>(std::vector<uint8_t>(8 * kBlock, 0));
    auto refusing = std::make_shared<FailingStore>(memory, FailingStore::Blocks{}, FailingStore::Blocks{6});
    LoggingStore log(refusing);
    std::vector<uint8_t> back(kBlock);
    EXPECT_TRUE(log.write(5, Filled(1).data()));
    EXPECT_FALSE(log.write(6, Filled(2).data()));
    refusing->refused_writes.insert(5); // changed while the card runs
    EXPECT_FALSE(log.write(5, Filled(3).data()));
    EXPECT_TRUE(log.read(6, back.data()));
    EXPECT_EQ(log.writes, (std::vector<uint64_t>{5, 6, 5}));
    EXPECT_EQ(log.reads, (std::vector<uint64_t>{6}));
    EXPECT_EQ(&BytesOf(log), &memory->bytes()) << "the bytes are the memory's at the bottom";
    EXPECT_EQ(BlockOf(BytesOf(log), 5), Filled(1));
    EXPECT_EQ(BlockOf(BytesOf(log), 6), Filled(0));

    LoggingStore own(std::vector<uint8_t>(2 * kBlock, 7));
    EXPECT_EQ(BytesOf(own), std::vector<uint8_t>(2 * kBlock, 7)) << "a log over memory of its own";
    SparseStore sparse(4);
    LoggingStore over_sparse(std::make_shared<SparseStore>(4));
    EXPECT_THROW(BytesOf(sparse), std::logic_error);
    EXPECT_THROW(BytesOf(over_sparse), std::logic_error);
}

TEST(BlockStores, ASparseStoreKeepsWhatIsWrittenAndReadsZerosElsewhere)
{
    constexpr uint64_t kBlocks = 64ull * 1024 * 1024; // 32 GiB, held in a few blocks' memory
    SparseStore store(kBlocks);
    EXPECT_EQ(store.blocks(), kBlocks);
    std::vector<uint8_t> back(kBlock, 0xEE);
    EXPECT_TRUE(store.read(kBlocks - 1, back.data()));
    EXPECT_EQ(back, Filled(0));
    EXPECT_TRUE(store.write(kBlocks - 1, Filled(0x5D).data()));
    EXPECT_TRUE(store.read(kBlocks - 1, back.data()));
    EXPECT_EQ(back, Filled(0x5D));
    EXPECT_TRUE(store.read(kBlocks - 2, back.data()));
    EXPECT_EQ(back, Filled(0)) << "only the block written";
    EXPECT_FALSE(store.write(kBlocks, Filled(1).data()));
    EXPECT_FALSE(store.read(kBlocks, back.data()));
}

} // namespace

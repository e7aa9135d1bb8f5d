// The SD card block driver on the board: SSI0 and the card model, each card kind and fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

#include "sim/parts/sdcard/block_store.h"
#include "storage/diskio.h"
#include "tests/firmware/storage/sd/sd_board.h"
#include "tests/support/block_stores.h"

namespace {

using sd_test::SdBoard;
using sim::CardConfig;
using sim::CardKind;

constexpr uint64_t kBlocks = 8192; // 4 MiB

CardConfig card_of(CardKind kind)
{
    CardConfig c;
    c.kind = kind;
    return c;
}

// The low byte of i * 31 repeats every 256 bytes, so by itself it would make all blocks alike. The
// XOR with i >> 9, the block number, makes neighbouring blocks differ, so that a read from the
// wrong sector shows up.
std::shared_ptr<sim::MemoryStore> store_with_pattern(uint64_t blocks = kBlocks)
{
    auto store = std::make_shared<sim::MemoryStore>(blocks);
    for (size_t i = 0; i < store->bytes().size(); i++) {
        store->bytes()[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    }
    return store;
}

// Returns a copy, with first and count in blocks of 512 bytes. The range must lie inside the
// store, as nothing here checks it.
std::vector<uint8_t> blocks_of(const sim::MemoryStore &store, uint64_t first, unsigned count)
{
    auto begin = store.bytes().begin() + static_cast<std::ptrdiff_t>(first * 512);
    return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(count) * 512);
}

// The commands of one index the card received, with their arguments.
std::vector<uint32_t> arguments_of(const sim::SdCard &card, unsigned index)
{
    // The order is the order of arrival, and a command sent twice gives two entries, so comparing
    // with a one-element vector also checks that it went out once.
    std::vector<uint32_t> args;
    for (const sim::CardCommand &c : card.commands()) {
        if (c.index == index) {
            args.push_back(c.argument);
        }
    }
    return args;
}

// What the tests expect to differ between kinds. A block-addressed card takes the sector number as
// the command argument, the others take the byte offset, sector * 512.
struct KindCase {
    const char *name;
    CardKind kind;
    bool block_addressed;
    bool sd; // gets ACMD23 before a multi-block write
};
const KindCase kKinds[] = {
    {"sdhc", CardKind::sdhc, true, true},
    {"sdsc", CardKind::sdsc, false, true},
    {"sdv1", CardKind::sd_v1, false, true},
    {"mmc", CardKind::mmc, false, false},
};

void PrintTo(const KindCase &k, std::ostream *out) { *out << k.name; }

// Each TEST_P on this fixture runs once per entry of kKinds, also the one defined further down
// after the instantiation, because GoogleTest expands the parameters only when the program starts.
class EachKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EachKind, IdentifiesThenReadsAndWritesAtTheCardsAddresses)
{
    const KindCase &k = GetParam();
    auto store = store_with_pattern();
    SdBoard sd(store, card_of(k.kind));
    // Results start at a value the test does not expect, here and below, so a call that was not
    // made cannot pass for a good one.
    DSTATUS status = STA_NOINIT;
    sd.run([&] { status = disk_initialize(0); });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(sd.ssi().bit_rate(), 12500000u) << "the fast rate after identification";
    // The SD standard asks for at least 74 clocks before the first command; 160 clocks are 20
    // bytes on the bus.
    EXPECT_GE(sd.card()->clocks_before_first_command(), 160u);

    std::vector<uint8_t> one(512), three(3 * 512);
    DRESULT r1 = RES_ERROR, r3 = RES_ERROR, w1 = RES_ERROR, w3 = RES_ERROR;
    std::vector<uint8_t> data1(512, 0xA5), data3(3 * 512);
    for (size_t i = 0; i < data3.size(); i++) {
        data3[i] = static_cast<uint8_t>(i * 7);
    }
    // A second run on the same board: the start-up code is not repeated and the card is still
    // identified from the first run.
    sd.run([&] {
        r1 = disk_read(0, one.data(), 7, 1);
        r3 = disk_read(0, three.data(), 100, 3);
        w1 = disk_write(0, data1.data(), 9, 1);
        w3 = disk_write(0, data3.data(), 200, 3);
    });
    EXPECT_EQ(r1, RES_OK);
    EXPECT_EQ(r3, RES_OK);
    EXPECT_EQ(w1, RES_OK);
    EXPECT_EQ(w3, RES_OK);
    EXPECT_EQ(one, blocks_of(*store, 7, 1));
    EXPECT_EQ(three, blocks_of(*store, 100, 3));
    EXPECT_EQ(blocks_of(*store, 9, 1), data1);
    EXPECT_EQ(blocks_of(*store, 200, 3), data3);

    // Sector 7 must go out as 7 on the SDHC card and as 7 * 512 = 3584 on the others; sector 100
    // as 100 or 51200.
    uint32_t unit = k.block_addressed ? 1 : 512;
    // Commands 17 and 18 read one and several blocks, 24 and 25 write one and several.
    EXPECT_EQ(arguments_of(*sd.card(), 17), std::vector<uint32_t>{7 * unit});
    EXPECT_EQ(arguments_of(*sd.card(), 18), std::vector<uint32_t>{100 * unit});
    EXPECT_EQ(arguments_of(*sd.card(), 24), std::vector<uint32_t>{9 * unit});
    EXPECT_EQ(arguments_of(*sd.card(), 25), std::vector<uint32_t>{200 * unit});
    // Only the multi-block read is stopped by command 12. In SPI mode a multi-block write ends
    // with a stop token in the data stream, which does not appear among the commands.
    EXPECT_EQ(arguments_of(*sd.card(), 12).size(), 1u) << "the read stop";
    // The count announced with ACMD23 must equal the length of the multi-block write, 3 blocks.
    // The MMC card must not have received one.
    EXPECT_EQ(sd.card()->pre_erase_count().has_value(), k.sd);
    if (k.sd) {
        EXPECT_EQ(*sd.card()->pre_erase_count(), 3u);
    }
    EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
}

TEST_P(EachKind, ControlCodes)
{
    const KindCase &k = GetParam();
    auto store = store_with_pattern();
    SdBoard sd(store, card_of(k.kind));
    DWORD sectors = 0;
    WORD size = 0;
    BYTE csd[16] = {}, cid[16] = {}, ocr[4] = {};
    // The unknown code is expected to fail, so its result alone starts at RES_OK.
    DRESULT count = RES_ERROR, sector_size = RES_ERROR, sync = RES_ERROR, get_csd = RES_ERROR, get_cid = RES_ERROR,
            get_ocr = RES_ERROR, unknown = RES_OK;
    sd.run([&] {
        disk_initialize(0);
        count = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        sector_size = disk_ioctl(0, GET_SECTOR_SIZE, &size);
        sync = disk_ioctl(0, CTRL_SYNC, nullptr);
        get_csd = disk_ioctl(0, MMC_GET_CSD, csd);
        get_cid = disk_ioctl(0, MMC_GET_CID, cid);
        get_ocr = disk_ioctl(0, MMC_GET_OCR, ocr);
        unknown = disk_ioctl(0, 99, nullptr);
    });
    EXPECT_EQ(count, RES_OK);
    // The driver's count is held against what the card reports as well as against the size of the
    // store.
    EXPECT_EQ(sectors, sd.card()->reported_blocks());
    EXPECT_EQ(sectors, kBlocks);
    EXPECT_EQ(sector_size, RES_OK);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(sync, RES_OK);
    EXPECT_EQ(get_csd, RES_OK);
    EXPECT_EQ(std::vector<uint8_t>(csd, csd + 16), sd.card()->csd());
    EXPECT_EQ(get_cid, RES_OK);
    EXPECT_EQ(std::vector<uint8_t>(cid, cid + 16), sd.card()->cid());
    EXPECT_EQ(get_ocr, RES_OK);
    // Bit 7 of the first OCR byte says that power-up has finished, and bit 6 that the card is
    // addressed by block: 0x80 + 0x40 = 0xC0.
    EXPECT_EQ(ocr[0], k.block_addressed ? 0xC0 : 0x80);
    EXPECT_EQ(unknown, RES_PARERR);
    EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
}

INSTANTIATE_TEST_SUITE_P(Cards, EachKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

// A card answers a command after 1 to 8 bytes, as the SD standard lets it: the driver must wait
// long enough for the slowest, on every command it sends (identification, single and
// multi-block reads with their stop, single and multi-block writes).
TEST(SdDriver, EveryResponseDelayTheStandardAllows)
{
    for (const KindCase &k : kKinds) {
        // Four kinds with eight delays make 32 passes, each with its own store and board, so no
        // pass starts from what another one wrote.
        for (unsigned delay = 1; delay <= 8; delay++) {
            SCOPED_TRACE(testing::Message() << k.name << ", R1 after " << delay << " bytes");
            auto store = store_with_pattern();
            CardConfig config = card_of(k.kind);
            config.timing.response_delay = delay;
            SdBoard sd(store, config);
            DSTATUS status = STA_NOINIT;
            std::vector<uint8_t> one(512), three(3 * 512), data3(3 * 512);
            for (size_t i = 0; i < data3.size(); i++) {
                data3[i] = static_cast<uint8_t>(i * 5 + delay);
            }
            const std::vector<uint8_t> data1(512, static_cast<uint8_t>(0x50 + delay));
            std::vector<DRESULT> results;
            sd.run([&] {
                status = disk_initialize(0);
                results.push_back(disk_read(0, one.data(), 7, 1));
                results.push_back(disk_read(0, three.data(), 100, 3));
                results.push_back(disk_write(0, data1.data(), 9, 1));
                results.push_back(disk_write(0, data3.data(), 200, 3));
                // Reuses the buffer that held sectors 100 to 102, so the comparison with data3 can
                // only succeed if this read delivered what the write before it stored.
                results.push_back(disk_read(0, three.data(), 200, 3));
            });
            ASSERT_EQ(status, 0) << "not identified";
            EXPECT_EQ(results, std::vector<DRESULT>(5, RES_OK));
            EXPECT_EQ(one, blocks_of(*store, 7, 1));
            EXPECT_EQ(blocks_of(*store, 9, 1), data1);
            EXPECT_EQ(blocks_of(*store, 200, 3), data3);
            EXPECT_EQ(three, data3) << "read back";
            EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
        }
    }
}

TEST(SdDriver, CardsThatAreNotIdentified)
{
    // A slot or card that must fail to identify. The card flag decides between a filled store and
    // a null one, which leaves the slot empty.
    struct Case {
        const char *what;
        bool card;
        CardConfig config;
        sim::Time at_most; // simulated time the attempt may take
    };
    CardConfig never = card_of(CardKind::sdhc);
    never.faults.never_ready = true;
    // The last limit is the full wait, 100 * 100 ms = 10 s, with 200 ms allowed for everything
    // around it. The first two must fail long before that wait could run out.
    const Case cases[] = {
        {"empty slot", false, card_of(CardKind::sdhc), sim::milliseconds(50)},
        {"wrong CMD8 echo", true, card_of(CardKind::bad_cmd8_echo), sim::milliseconds(50)},
        // The identification has 100 ticks of 100 ms.
        {"never leaves idle", true, never, 10 * sim::kSecond + 200 * sim::kMillisecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SdBoard sd(c.card ? store_with_pattern() : nullptr, c.config);
        DSTATUS status = 0;
        // Sub-code 2 in the first byte asks for the power flag, and the answer comes back in the
        // second. The 0xEE there shows whether an answer was written at all, since 0 is the value
        // expected.
        BYTE power[2] = {2, 0xEE};
        DRESULT read = RES_OK, write = RES_OK, ioctl = RES_OK, query = RES_ERROR;
        BYTE buffer[512] = {};
        sim::Time start = 0, end = 0;
        sd.run([&] {
            // The clock is read inside the job, after the board's start-up, so that only the
            // identification is timed.
            start = sd.board().now();
            status = disk_initialize(0);
            end = sd.board().now();
            read = disk_read(0, buffer, 0, 1);
            write = disk_write(0, buffer, 0, 1);
            ioctl = disk_ioctl(0, CTRL_SYNC, nullptr);
            query = disk_ioctl(0, CTRL_POWER, power);
        });
        EXPECT_EQ(status, STA_NOINIT);
        EXPECT_LE(end - start, c.at_most);
        EXPECT_EQ(read, RES_NOTRDY);
        EXPECT_EQ(write, RES_NOTRDY);
        EXPECT_EQ(ioctl, RES_NOTRDY);
        EXPECT_EQ(query, RES_OK);
        EXPECT_EQ(power[1], 0) << "PowerFlag after a failed identification";
        // The command log is looked at only when there is a card in the slot. No command 17 in it
        // means that the refused read did not reach the card.
        if (c.card) {
            EXPECT_TRUE(arguments_of(*sd.card(), 17).empty());
        }
        EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
    }
}

TEST(SdDriver, WrongDriveZeroCountAndNotReady)
{
    SdBoard sd(store_with_pattern(), card_of(CardKind::sdhc));
    BYTE buffer[512] = {};
    DWORD sectors = 0;
    // These are int because the lists mix drive status and result codes.
    std::vector<int> before, after;
    uint64_t frames = 0;
    sd.run([&] {
        // The elements of a braced list are evaluated from left to right, so the calls are made in
        // the order written and the expected values below can follow the same order.
        before = {disk_initialize(1),
                  disk_status(1),
                  disk_status(0),
                  disk_read(0, buffer, 0, 1),
                  disk_write(0, buffer, 0, 1),
                  disk_ioctl(0, GET_SECTOR_COUNT, &sectors),
                  disk_ioctl(1, CTRL_SYNC, nullptr)};
        // Taken before the identification, which does use the bus, so that it counts only the
        // frames of the calls above.
        frames = sd.ssi().frames();
        disk_initialize(0);
        after = {disk_status(0),
                 disk_status(1),
                 disk_read(1, buffer, 0, 1),
                 disk_write(1, buffer, 0, 1),
                 disk_read(0, buffer, 0, 0),
                 disk_write(0, buffer, 0, 0)};
    });
    // A wrong drive is a parameter error for disk_ioctl even with no card identified, while drive
    // 0 answers not ready to the same kind of call.
    EXPECT_EQ(before,
              (std::vector<int>{STA_NOINIT, STA_NOINIT, STA_NOINIT, RES_NOTRDY, RES_NOTRDY, RES_NOTRDY, RES_PARERR}));
    EXPECT_EQ(frames, 0u) << "nothing before a successful identification touches the bus";
    // With the card ready, a count of 0 is refused as a parameter error, just like a wrong drive.
    EXPECT_EQ(after, (std::vector<int>{0, STA_NOINIT, RES_PARERR, RES_PARERR, RES_PARERR, RES_PARERR}));
}

// The first byte of the buffer is the sub-code: 0 switches off, 1 switches on, 2 asks for the flag
// and 3 is refused. The flag is queried before, between and after the switching, which gives the
// expected 0, 1, 0.
TEST(SdDriver, PowerControlSubCodes)
{
    SdBoard sd(store_with_pattern(), card_of(CardKind::sdhc));
    std::vector<int> results;
    std::vector<int> flags;
    uint32_t rate_after_power_on = 0;
    sd.run([&] {
        BYTE p[2] = {2, 0xEE};
        results.push_back(disk_ioctl(0, CTRL_POWER, p)); // before anything
        flags.push_back(p[1]);
        p[0] = 1;
        results.push_back(disk_ioctl(0, CTRL_POWER, p)); // on, without a card identified
        // Read right after switching on, before the later sub-codes can change the bus settings.
        rate_after_power_on = sd.ssi().bit_rate();
        p[0] = 2;
        results.push_back(disk_ioctl(0, CTRL_POWER, p));
        flags.push_back(p[1]);
        p[0] = 0;
        results.push_back(disk_ioctl(0, CTRL_POWER, p));
        p[0] = 2;
        results.push_back(disk_ioctl(0, CTRL_POWER, p));
        flags.push_back(p[1]);
        p[0] = 3;
        results.push_back(disk_ioctl(0, CTRL_POWER, p));
    });
    EXPECT_EQ(results, (std::vector<int>{RES_OK, RES_OK, RES_OK, RES_OK, RES_OK, RES_PARERR}));
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 0}));
    // 50000000 / 124 is 403225 in integer arithmetic.
    EXPECT_EQ(rate_after_power_on, 50000000u / (2 * 62)) << "the slow rate, about 403 kbit/s";
    EXPECT_TRUE(sd.card()->commands().empty()) << "power control selects nothing and sends no command";
}

TEST(SdDriver, RefusedBlocksAreErrorsAndTransfersAreStillEnded)
{
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "multi-block write" : "multi-block read");
        CardConfig c = card_of(CardKind::sdhc);
        // The transfer covers sectors 300 to 302, so one block passes before the refusal and one
        // would still follow it.
        c.faults.refused_block = 301; // the second of the three
        auto store = store_with_pattern();
        SdBoard sd(store, c);
        std::vector<uint8_t> buffer(3 * 512, 0x5A), after(512);
        DRESULT result = RES_OK, next = RES_ERROR;
        sd.run([&] {
            disk_initialize(0);
            result = write ? disk_write(0, buffer.data(), 300, 3) : disk_read(0, buffer.data(), 300, 3);
            // A card still in the middle of a transfer would not take this single read, so its
            // success shows that the driver ended the failed one properly.
            next = disk_read(0, after.data(), 10, 1);
        });
        EXPECT_EQ(result, RES_ERROR);
        EXPECT_EQ(next, RES_OK) << "the card took the next command: the transfer was ended";
        EXPECT_EQ(after, blocks_of(*store, 10, 1));
        if (write) {
            // Block 300 was taken, 301 was refused and 302 must not have been written after the
            // error.
            EXPECT_EQ(sd.card()->blocks_written(), 1u);
        } else {
            EXPECT_EQ(arguments_of(*sd.card(), 12).size(), 1u) << "the hand-made stop";
        }
        EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
    }
}

TEST(SdDriver, ACardThatStopsAnsweringFailsInBoundedTime)
{
    // Each wait ends on its tick count, whatever the bit rate; the bus is put back to its slow
    // rate (power control, sub-code 1) so that seconds of polling cost little host time.
    struct Case {
        const char *what;
        CardConfig config;
        std::function<DRESULT(std::vector<uint8_t> &)> call;
        sim::Time at_least, at_most;
    };
    CardConfig pulled_in_write = card_of(CardKind::sdhc);
    pulled_in_write.faults.pull_out_after = 2;
    CardConfig pulled_at_once = card_of(CardKind::sdhc);
    pulled_at_once.faults.pull_out_after = 0;
    CardConfig slow = card_of(CardKind::sdhc);
    // Longer than the 50 ticks, or 5 s, of the driver's wait, so the wait has to run out while the
    // card is still busy.
    slow.faults.long_busy = 7 * sim::kSecond;
    // The first tick can come at any moment within its 100 ms period, so a wait of 10 ticks takes
    // between 900 ms and 1 s; the upper bound adds another 100 ms. In the same way 50 ticks give
    // 4.9 to 5.1 s.
    const Case cases[] = {
        {"pulled out in a multi-block write", pulled_in_write,
         [](std::vector<uint8_t> &b) { return disk_write(0, b.data(), 50, 8); }, 0, 100 * sim::kMillisecond},
        // Gone after its R1: the data token wait has 10 ticks.
        {"pulled out before a data token", pulled_at_once,
         [](std::vector<uint8_t> &b) { return disk_read(0, b.data(), 50, 1); }, 900 * sim::kMillisecond,
         1100 * sim::kMillisecond},
        // Busy after a written block: the wait before the next command has 50 ticks.
        {"long busy", slow,
         [](std::vector<uint8_t> &b) {
             // The write only makes the card busy and its own result is dropped; the failure under
             // test is that of the sync that follows.
             disk_write(0, b.data(), 50, 1);
             return disk_ioctl(0, CTRL_SYNC, nullptr);
         },
         4900 * sim::kMillisecond, 5100 * sim::kMillisecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SdBoard sd(store_with_pattern(), c.config);
        // Room for 8 blocks, the longest transfer in the table.
        std::vector<uint8_t> buffer(8 * 512);
        DRESULT result = RES_OK, after = RES_ERROR;
        sim::Time start = 0, end = 0;
        sd.run([&] {
            disk_initialize(0);
            BYTE power[1] = {1};
            disk_ioctl(0, CTRL_POWER, power);
            // Timed from here so that the identification and the change of bit rate do not count.
            start = sd.board().now();
            result = c.call(buffer);
            end = sd.board().now();
            // Failures are not sticky: the driver goes on answering in bounded time.
            after = disk_read(0, buffer.data(), 1, 1);
        });
        EXPECT_EQ(result, RES_ERROR);
        EXPECT_GE(end - start, c.at_least);
        EXPECT_LE(end - start, c.at_most);
        // A card that was pulled out stays away, so the later read fails too. The busy card has
        // about 2 of its 7 seconds left after the 5 s wait, which fits into the next wait, so that
        // read succeeds.
        EXPECT_EQ(after, c.config.faults.pull_out_after ? RES_ERROR : RES_OK);
        EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
    }
}

// Transfers that reach past the card: refused before any command goes out, on every kind. On a
// card addressed by byte, sector 0x800000 + n once went out as address n * 512 (32 bits wrap at
// 4 GiB) and overwrote block n.
TEST_P(EachKind, NeverAddressesASectorPastTheCard)
{
    const KindCase &k = GetParam();
    auto store = store_with_pattern();
    // A copy taken before the run, to compare the whole card with afterwards.
    const std::vector<uint8_t> before = store->bytes();
    SdBoard sd(store, card_of(k.kind));
    struct Case {
        DWORD sector;
        BYTE count;
    };
    // Sector 0x800009 times 512 is 0x100001200, which 32 bits cut to 0x1200 = 4608, the start of
    // block 9. The sum 0xFFFFFF80 + 255 wraps to 0x7F, so a check of sector + count in 32 bits
    // would let that transfer through.
    const Case cases[] = {
        {kBlocks, 1},                                          // the first sector past the end
        {kBlocks - 2, 3},                                      // a multi-sector transfer over the end
        {0x800000 + 9, 1},                                     // where a byte address wraps onto block 9
        {0x800000 + 9, 4}, {0xFFFFFFFF, 1}, {0xFFFFFF80, 255}, // sector + count wraps the DWORD
    };
    // Sized for the longest count in the table, 255 blocks.
    std::vector<uint8_t> buffer(255 * 512, 0xE7), scratch(255 * 512);
    std::vector<DRESULT> reads, writes;
    size_t commands_before = 0, commands_after = 0;
    DRESULT last_read = RES_ERROR, last_write = RES_ERROR;
    std::vector<uint8_t> last(512, 0x3C), back(512);
    sd.run([&] {
        // A failed ASSERT leaves only this lambda. The checks after the run still execute, and
        // fail on the starting values.
        ASSERT_EQ(disk_initialize(0), 0);
        // Counted after the identification, which sends commands of its own.
        commands_before = sd.card()->commands().size();
        for (const Case &c : cases) {
            reads.push_back(disk_read(0, scratch.data(), c.sector, c.count));
            writes.push_back(disk_write(0, buffer.data(), c.sector, c.count));
        }
        commands_after = sd.card()->commands().size();
        // The last sector itself is on the card.
        last_write = disk_write(0, last.data(), kBlocks - 1, 1);
        last_read = disk_read(0, back.data(), kBlocks - 1, 1);
    });
    EXPECT_EQ(reads, std::vector<DRESULT>(std::size(cases), RES_PARERR));
    EXPECT_EQ(writes, std::vector<DRESULT>(std::size(cases), RES_PARERR));
    EXPECT_EQ(commands_after, commands_before) << "a command went out for a sector past the card";
    // The last 512 bytes are left out because the job writes the last sector on purpose.
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 512, store->bytes().begin())) << "the card was written";
    EXPECT_EQ(last_write, RES_OK);
    EXPECT_EQ(last_read, RES_OK);
    EXPECT_EQ(back, last);
    // Command 9 reads the CSD register, which holds the capacity. A single one shows that the
    // limit is kept after identification and not fetched again for each transfer.
    EXPECT_EQ(arguments_of(*sd.card(), 9).size(), 1u) << "the capacity read once, at identification";
    EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
}

// A card of 32 GiB, the largest SDHC: its C_SIZE is 0xFFFF, which 16-bit arithmetic turns into
// a capacity of 0. Only the blocks written are kept (SparseStore).

TEST(SdDriver, TheLargestHighCapacityCardIsCountedWhole)
{
    // The card counts in units of 1024 sectors: (0xFFFF + 1) * 1024 = 67108864. Adding the 1 in 16
    // bits would give 0.
    constexpr DWORD kSectors = 64 * 1024 * 1024; // 32 GiB
    auto store = std::make_shared<test_support::SparseStore>(kSectors);
    SdBoard sd(store, card_of(CardKind::sdhc));
    DWORD sectors = 0;
    DRESULT count = RES_ERROR, write_last = RES_ERROR, read_last = RES_ERROR, past = RES_OK;
    std::vector<uint8_t> data(512, 0x5D), back(512);
    sd.run([&] {
        ASSERT_EQ(disk_initialize(0), 0);
        count = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        // The last sector must work and the one after it must be refused, which pins the driver's
        // limit from both sides.
        write_last = disk_write(0, data.data(), kSectors - 1, 1);
        read_last = disk_read(0, back.data(), kSectors - 1, 1);
        past = disk_read(0, back.data(), kSectors, 1);
    });
    EXPECT_EQ(count, RES_OK);
    EXPECT_EQ(sectors, kSectors);
    EXPECT_EQ(write_last, RES_OK);
    EXPECT_EQ(read_last, RES_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(past, RES_PARERR);
    EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();
}

TEST(SdDriver, TimeStampIsTheFixedDate)
{
    // 2008-02-26 14:00:00.
    DWORD t = get_fattime();
    // Packed as FAT stores it: (2008 - 1980) << 25 is 0x38000000, 2 << 21 is 0x400000, 26 << 16 is
    // 0x1A0000 and 14 << 11 is 0x7000.
    EXPECT_EQ(t, 0x385A7000u);
    EXPECT_EQ((t >> 25) + 1980, 2008u);
    EXPECT_EQ((t >> 21) & 15, 2u);
    EXPECT_EQ((t >> 16) & 31, 26u);
    EXPECT_EQ((t >> 11) & 31, 14u);
    // The low 11 bits hold the minutes and the seconds in steps of two, all zero here.
    EXPECT_EQ(t & 0x7FF, 0u);
}

} // namespace

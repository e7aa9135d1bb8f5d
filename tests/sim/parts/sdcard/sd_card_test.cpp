// The SD card model on its own: a small SPI host in the test sends bytes the way a driver does
// and reads what the card puts out.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/parts/sdcard/sd_card.h"
#include "tests/support/block_stores.h"

namespace {

using sim::CardConfig;
using sim::CardKind;
using sim::MemoryStore;
using sim::SdCard;
using sim::Time;

// 12.5 Mbit/s: eight bits in 640 ns.
constexpr Time kByteTime = 640 * sim::kNanosecond;

// The host's own memory as a store to stack others on: it lives as long as the host.
std::shared_ptr<sim::BlockStore> unowned(MemoryStore &store)
{
    return std::shared_ptr<sim::BlockStore>(std::shared_ptr<void>(), &store);
}

// What a test may put between the card and its memory (tests/support/block_stores.h), given
// the memory to wrap.
using StoreOver = std::function<std::shared_ptr<sim::BlockStore>(std::shared_ptr<sim::BlockStore>)>;

class Host {
public:
    explicit Host(CardConfig config, uint64_t blocks = 4096, const StoreOver &over = nullptr)
        : store(blocks), top(over ? over(unowned(store)) : unowned(store)),
          card(*top, config, [this](const std::string &e) { errors.push_back(e); })
    {
    }

    uint8_t x(uint8_t byte)
    {
        now += kByteTime;
        return card.exchange(byte, now);
    }
    std::vector<uint8_t> receive(size_t n)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; i++) {
            bytes.push_back(x(0xFF));
        }
        return bytes;
    }
    // Power-up clocks with the card deselected, then select it.
    void power_up(unsigned bytes = 10)
    {
        card.select(false);
        receive(bytes);
        card.select(true);
    }
    void frame(unsigned index, uint32_t arg, std::optional<uint8_t> crc = std::nullopt)
    {
        uint8_t f[6] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24),
                        static_cast<uint8_t>(arg >> 16),    static_cast<uint8_t>(arg >> 8),
                        static_cast<uint8_t>(arg),          0};
        f[5] = crc ? *crc : static_cast<uint8_t>((SdCard::crc7(f, 5) << 1) | 1);
        for (uint8_t b : f) {
            x(b);
        }
    }
    // A command and its R1, polled for up to ten bytes as a driver does.
    uint8_t cmd(unsigned index, uint32_t arg, std::optional<uint8_t> crc = std::nullopt)
    {
        frame(index, arg, crc);
        uint8_t r = 0xFF;
        for (int i = 0; i < 10 && (r & 0x80); i++) {
            r = x(0xFF);
        }
        return r;
    }
    uint8_t acmd(unsigned index, uint32_t arg)
    {
        uint8_t r = cmd(55, 0);
        return r > 1 ? r : cmd(index, arg);
    }
    // The identification a driver makes, to the ready state.
    void identify()
    {
        power_up();
        ASSERT_EQ(cmd(0, 0), 0x01);
        CardKind kind = card.config().kind;
        if (kind == CardKind::mmc) {
            for (int i = 0; cmd(1, 0) != 0; i++) {
                ASSERT_LT(i, 100);
            }
        } else if (kind == CardKind::sd_v1) {
            for (int i = 0; acmd(41, 0) != 0; i++) {
                ASSERT_LT(i, 100);
            }
        } else {
            ASSERT_EQ(cmd(8, 0x1AA), 0x01);
            receive(4);
            for (int i = 0; acmd(41, 0x40000000) != 0; i++) {
                ASSERT_LT(i, 100);
            }
        }
        ASSERT_EQ(cmd(16, 512), 0x00);
    }
    // As a driver waits: one byte discarded, then until the card lets the line go high.
    void wait_ready()
    {
        x(0xFF);
        for (uint64_t i = 0; x(0xFF) != 0xFF; i++) {
            ASSERT_LT(i, 100'000'000u) << "card busy for ever";
        }
    }
    // Waits for a data token; returns it (0xFE or an error token), 0xFF when none comes.
    uint8_t token()
    {
        uint8_t b = 0xFF;
        for (int i = 0; i < 1000 && b == 0xFF; i++) {
            b = x(0xFF);
        }
        return b;
    }
    std::vector<uint8_t> data_block()
    {
        EXPECT_EQ(token(), 0xFE);
        std::vector<uint8_t> data = receive(512);
        std::vector<uint8_t> crc = receive(2);
        EXPECT_EQ((crc[0] << 8) | crc[1], SdCard::crc16(data.data(), data.size()));
        return data;
    }
    // Sends a block after its token; returns the data response.
    uint8_t send_block(uint8_t token, const std::vector<uint8_t> &data)
    {
        wait_ready();
        x(token);
        for (uint8_t b : data) {
            x(b);
        }
        x(0xFF);
        x(0xFF);
        return x(0xFF);
    }
    uint32_t address(uint32_t block) const { return card.config().kind == CardKind::sdhc ? block : block * 512; }

    MemoryStore store;
    std::shared_ptr<sim::BlockStore> top; // what the card sees: the memory, or a store over it
    std::vector<std::string> errors;
    SdCard card;
    Time now = 0;
};

std::vector<uint8_t> pattern(uint8_t seed)
{
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return data;
}

CardConfig config(CardKind kind)
{
    CardConfig c;
    c.kind = kind;
    return c;
}

// --- Identification -------------------------------------------------------------------------

// The checksums against values the SPI protocol itself fixes, so that a wrong routine cannot pass
// on both sides of a test: CMD0's CRC byte 0x95, CMD8 with argument 0x1AA 0x87, and the 16-bit
// CRC of a block of 512 bytes 0xFF, 0x7FA1.
TEST(SdCardChecksums, MatchTheProtocolsKnownValues)
{
    const uint8_t cmd0[] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd8[] = {0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ((SdCard::crc7(cmd0, sizeof cmd0) << 1) | 1, 0x95);
    EXPECT_EQ((SdCard::crc7(cmd8, sizeof cmd8) << 1) | 1, 0x87);
    const std::vector<uint8_t> erased(512, 0xFF);
    EXPECT_EQ(SdCard::crc16(erased.data(), erased.size()), 0x7FA1);
}

TEST(SdCardModel, IdentificationAnswersOfEachKind)
{
    struct Case {
        const char *what;
        CardKind kind;
        uint8_t cmd8;  // R1 of CMD8
        bool echo;     // CMD8 echoes 0x01 0xAA
        uint8_t cmd55; // R1 of CMD55 while idle
        uint8_t ocr0;  // first OCR byte once ready
    };
    const Case cases[] = {
        {"SDHC", CardKind::sdhc, 0x01, true, 0x01, 0xC0},
        {"SD version 2 standard capacity", CardKind::sdsc, 0x01, true, 0x01, 0x80},
        {"SD version 1", CardKind::sd_v1, 0x05, false, 0x01, 0x80},
        {"MMC", CardKind::mmc, 0x05, false, 0x05, 0x80},
        {"wrong CMD8 echo", CardKind::bad_cmd8_echo, 0x01, false, 0x01, 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(c.kind));
        host.power_up();
        EXPECT_EQ(host.cmd(0, 0), 0x01);
        EXPECT_EQ(host.cmd(17, 0), 0x05) << "reads are illegal while idle";
        EXPECT_EQ(host.cmd(8, 0x1AA), c.cmd8);
        if (c.cmd8 == 0x01) {
            std::vector<uint8_t> echo = host.receive(4);
            EXPECT_EQ(echo[2], 0x01);
            EXPECT_EQ(echo[3] == 0xAA, c.echo);
        }
        EXPECT_EQ(host.cmd(58, 0), 0x01);
        EXPECT_EQ(host.receive(4)[0] & 0x80, 0) << "power-up not yet complete";
        EXPECT_EQ(host.cmd(55, 0), c.cmd55);
        // The default card stays idle for three rounds, then becomes ready.
        std::vector<uint8_t> rounds;
        for (int i = 0; i < 5; i++) {
            rounds.push_back(c.kind == CardKind::mmc ? host.cmd(1, 0) : host.acmd(41, c.cmd8 == 0x01 ? 0x40000000 : 0));
        }
        EXPECT_EQ(rounds, (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x00, 0x00}));
        EXPECT_EQ(host.cmd(58, 0), 0x00);
        EXPECT_EQ(host.receive(4)[0], c.ocr0);
        EXPECT_EQ(host.cmd(16, 512), 0x00);
        EXPECT_EQ(host.cmd(16, 1024), 0x40);
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
}

// Which commands each card kind takes in the idle and the ready state, and what an application
// command is without its CMD55: R1 of each, illegal-command bit (0x04) and idle bit (0x01).
TEST(SdCardModel, EachCommandIsLegalOnlyInItsStatesAndForItsKinds)
{
    struct Case {
        const char *what;
        CardKind kind;
        bool ready; // identified first; else just after CMD0
        unsigned index;
        bool app;      // sent after CMD55
        uint8_t r1;    // the answer
        unsigned more; // bytes that follow it
    };
    const Case cases[] = {
        {"CMD59 while idle", CardKind::sdhc, false, 59, false, 0x01, 0},
        {"CMD58 while idle", CardKind::sdhc, false, 58, false, 0x01, 4},
        {"CMD16 only once ready", CardKind::sdhc, false, 16, false, 0x05, 0},
        {"CMD9 only once ready", CardKind::sdhc, false, 9, false, 0x05, 0},
        {"ACMD23 only once ready", CardKind::sdhc, false, 23, true, 0x05, 0},
        {"CMD41 without CMD55, idle", CardKind::sdhc, false, 41, false, 0x05, 0},
        {"CMD41 without CMD55, ready", CardKind::sdhc, true, 41, false, 0x04, 0},
        {"CMD23 without CMD55", CardKind::sdhc, true, 23, false, 0x04, 0},
        {"ACMD23 once ready", CardKind::sdhc, true, 23, true, 0x00, 0},
        {"CMD16 as an application command is CMD16", CardKind::sdhc, true, 16, true, 0x00, 0},
        {"CMD1 on an SD card", CardKind::sdhc, false, 1, false, 0x05, 0},
        {"CMD1 on an MMC", CardKind::mmc, false, 1, false, 0x01, 0},
        {"CMD55 on an MMC", CardKind::mmc, true, 55, false, 0x04, 0},
        {"CMD8 on an SD version 1 card", CardKind::sd_v1, true, 8, false, 0x04, 0},
        {"CMD8 on an SD version 2 card, ready", CardKind::sdsc, true, 8, false, 0x00, 4},
        {"CMD12 with no read to stop", CardKind::sdhc, true, 12, false, 0x04, 0},
        {"an unknown command, idle", CardKind::sdhc, false, 13, false, 0x05, 0},
        {"an unknown command, ready", CardKind::mmc, true, 13, false, 0x04, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(c.kind));
        if (c.ready) {
            host.identify();
        } else {
            host.power_up();
            ASSERT_EQ(host.cmd(0, 0), 0x01);
        }
        EXPECT_EQ(c.app ? host.acmd(c.index, 0x200) : host.cmd(c.index, 0x200), c.r1);
        host.receive(c.more);
        EXPECT_EQ(host.cmd(59, 0), c.ready ? 0x00 : 0x01) << "the card takes the next command";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
}

TEST(SdCardModel, HighCapacityCardNeedsCmd8AndTheHcsBit)
{
    struct Case {
        const char *what;
        CardKind kind;
        bool cmd8;
        uint32_t acmd41;
        bool ready;
    };
    const Case cases[] = {
        {"SDHC, CMD8 and HCS", CardKind::sdhc, true, 0x40000000, true},
        {"SDHC without HCS", CardKind::sdhc, true, 0, false},
        {"SDHC with HCS but no CMD8", CardKind::sdhc, false, 0x40000000, false},
        {"standard capacity without HCS", CardKind::sdsc, true, 0, true},
        {"version 1 given HCS", CardKind::sd_v1, false, 0x40000000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(c.kind));
        host.power_up();
        host.cmd(0, 0);
        if (c.cmd8) {
            host.cmd(8, 0x1AA);
            host.receive(4);
        }
        uint8_t r = 0x01;
        for (int i = 0; i < 20 && r != 0; i++) {
            r = host.acmd(41, c.acmd41);
        }
        EXPECT_EQ(r == 0, c.ready);
    }
}

TEST(SdCardModel, NeverReadyCardStaysIdle)
{
    CardConfig c = config(CardKind::sdhc);
    c.faults.never_ready = true;
    Host host(c);
    host.power_up();
    host.cmd(0, 0);
    host.cmd(8, 0x1AA);
    host.receive(4);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(host.acmd(41, 0x40000000), 0x01);
    }
}

TEST(SdCardModel, ResponseComesAfterTheConfiguredDelay)
{
    for (unsigned delay = 1; delay <= 8; delay++) {
        SCOPED_TRACE(delay);
        CardConfig c = config(CardKind::sdhc);
        c.timing.response_delay = delay;
        Host host(c);
        host.power_up();
        host.frame(0, 0);
        std::vector<uint8_t> bytes = host.receive(9);
        std::vector<uint8_t> expected(9, 0xFF);
        expected[delay - 1] = 0x01;
        EXPECT_EQ(bytes, expected);
    }
}

// --- Reads and writes -----------------------------------------------------------------------

TEST(SdCardModel, ReadsAndWritesAtBlockOrByteAddresses)
{
    for (CardKind kind : {CardKind::sdhc, CardKind::sdsc, CardKind::sd_v1, CardKind::mmc}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Host host(config(kind));
        host.identify();
        // Single block write and read back.
        ASSERT_EQ(host.cmd(24, host.address(5)), 0x00);
        EXPECT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x05);
        EXPECT_EQ(host.x(0xFF), 0x00) << "busy after the write";
        host.wait_ready();
        EXPECT_EQ(std::vector<uint8_t>(host.store.bytes().begin() + 5 * 512, host.store.bytes().begin() + 6 * 512),
                  pattern(1));
        ASSERT_EQ(host.cmd(17, host.address(5)), 0x00);
        EXPECT_EQ(host.data_block(), pattern(1));

        // Three blocks in one write, two of them read back in one read.
        ASSERT_EQ(host.cmd(25, host.address(10)), 0x00);
        for (uint8_t i = 0; i < 3; i++) {
            EXPECT_EQ(host.send_block(0xFC, pattern(10 + i)) & 0x1F, 0x05);
        }
        host.wait_ready();
        host.x(0xFD);
        host.x(0xFF);
        EXPECT_EQ(host.x(0xFF), 0x00) << "busy after the stop token";
        host.wait_ready();
        ASSERT_EQ(host.cmd(18, host.address(11)), 0x00);
        EXPECT_EQ(host.data_block(), pattern(11));
        EXPECT_EQ(host.data_block(), pattern(12));
        // The stop: a stuff byte, R1, then busy.
        host.frame(12, 0);
        std::vector<uint8_t> stop = host.receive(4);
        EXPECT_EQ(stop[0], 0x3C) << "stuff byte";
        EXPECT_EQ(stop[2], 0x00) << "R1 after the configured delay of two";
        EXPECT_EQ(stop[3], 0x00) << "busy";
        host.wait_ready();
        EXPECT_EQ(host.cmd(13, 0) & 0x04, 0x04) << "an unknown command is illegal";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
}

TEST(SdCardModel, AddressErrors)
{
    struct Case {
        const char *what;
        CardKind kind;
        unsigned command;
        uint32_t argument;
        uint8_t r1;
    };
    const Case cases[] = {
        {"byte-addressed card given a block number", CardKind::sdsc, 17, 5, 0x20},
        {"byte address past the end", CardKind::sdsc, 24, 4096 * 512, 0x40},
        {"block number past the end", CardKind::sdhc, 18, 4096, 0x40},
        {"last block", CardKind::sdhc, 17, 4095, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(c.kind));
        host.identify();
        EXPECT_EQ(host.cmd(c.command, c.argument), c.r1);
    }
}

TEST(SdCardModel, RegistersDescribeTheCapacity)
{
    // The sector count as a driver decodes it from the CSD.
    auto decode = [](const std::vector<uint8_t> &csd) -> uint64_t {
        if ((csd[0] >> 6) == 1) {
            return (static_cast<uint64_t>(csd[9]) + 256 * csd[8] + 1) * 1024;
        }
        unsigned n = (csd[5] & 15) + (csd[10] >> 7) + 2 * (csd[9] & 3) + 2;
        uint64_t csize = (csd[8] >> 6) + 4u * csd[7] + 1024u * (csd[6] & 3) + 1;
        return csize << (n - 9);
    };
    struct Case {
        CardKind kind;
        uint64_t blocks;
        uint64_t reported;
        unsigned structure;
    };
    const Case cases[] = {
        {CardKind::sdhc, 131072, 131072, 1},
        {CardKind::sdhc, 131072 + 1500, 132096, 1},
        {CardKind::sdsc, 131072, 131072, 0},
        {CardKind::sd_v1, 3 * 1024 * 1024, 3 * 1024 * 1024, 0}, // 1.5 GiB: needs 1024-byte read blocks
        {CardKind::mmc, 131072 + 7, 131072, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        test_support::SparseStore store(c.blocks); // what depends on the size alone
        SdCard card(store, config(c.kind), nullptr);
        std::vector<uint8_t> csd = card.csd();
        EXPECT_EQ(card.reported_blocks(), c.reported);
        EXPECT_EQ(decode(csd), c.reported);
        EXPECT_EQ(csd[0] >> 6, c.structure);
        EXPECT_EQ(csd[15], (SdCard::crc7(csd.data(), 15) << 1) | 1);
    }
    // Through the wires: CMD9 and CMD10 answer with a data block.
    Host host(config(CardKind::sdhc));
    host.identify();
    ASSERT_EQ(host.cmd(9, 0), 0x00);
    EXPECT_EQ(host.token(), 0xFE);
    EXPECT_EQ(host.receive(16), host.card.csd());
    host.receive(2);
    ASSERT_EQ(host.cmd(10, 0), 0x00);
    EXPECT_EQ(host.token(), 0xFE);
    EXPECT_EQ(host.receive(16), host.card.cid());
}

TEST(SdCardModel, StoresLargerThanTheKindAddressesAreRefused)
{
    // Standard-capacity cards are addressed by byte in 32 bits and exist up to 2 GiB; SDHC up
    // to 32 GiB. A larger store is no card of the kind.
    constexpr uint64_t kGiB = 2 * 1024 * 1024; // blocks
    struct Case {
        CardKind kind;
        uint64_t blocks;
        bool taken;
    };
    const Case cases[] = {
        {CardKind::sdsc, 2 * kGiB, true},  {CardKind::sdsc, 2 * kGiB + 1, false},
        {CardKind::sd_v1, 2 * kGiB, true}, {CardKind::sd_v1, 16 * kGiB, false},
        {CardKind::mmc, 2 * kGiB, true},   {CardKind::mmc, 2 * kGiB + 1, false},
        {CardKind::sdhc, 32 * kGiB, true}, {CardKind::sdhc, 32 * kGiB + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + ": " + std::to_string(c.blocks) + " blocks");
        test_support::SparseStore store(c.blocks); // what depends on the size alone
        if (!c.taken) {
            EXPECT_THROW(SdCard(store, config(c.kind), nullptr), std::invalid_argument);
            continue;
        }
        SdCard card(store, config(c.kind), nullptr);
        EXPECT_EQ(card.reported_blocks(), c.blocks) << "the whole store, at the kind's limit";
        EXPECT_EQ(SdCard::max_blocks(c.kind), c.blocks);
    }
    // The largest SDHC card's CSD: C_SIZE 0xFFFF, past what 16 bits hold once one is added.
    test_support::SparseStore largest(32 * kGiB);
    std::vector<uint8_t> csd = SdCard(largest, config(CardKind::sdhc), nullptr).csd();
    EXPECT_EQ((csd[7] & 0x3F) << 16 | csd[8] << 8 | csd[9], 0xFFFF);
}

// --- Faults ---------------------------------------------------------------------------------

// One multi-block write of blocks 10 to 12 (patterns 1 to 3) on a card whose block 11 fails: the
// first is taken, 11 and what follows get the write error, and the card counts one block taken.
void WriteBlocks10To12FailingAt11(Host &host)
{
    ASSERT_EQ(host.cmd(25, 10), 0x00);
    EXPECT_EQ(host.send_block(0xFC, pattern(1)) & 0x1F, 0x05);
    EXPECT_EQ(host.send_block(0xFC, pattern(2)) & 0x1F, 0x0D) << "block 11 refused";
    EXPECT_EQ(host.send_block(0xFC, pattern(3)) & 0x1F, 0x0D) << "the write stays failed";
    host.wait_ready();
    host.x(0xFD);
    host.wait_ready();
    EXPECT_EQ(host.card.blocks_written(), 1u);
}

TEST(SdCardModel, RefusedBlockFailsItsReadAndWrite)
{
    CardConfig c = config(CardKind::sdhc);
    c.faults.refused_block = 11;
    Host host(c);
    host.identify();
    WriteBlocks10To12FailingAt11(host);
    ASSERT_EQ(host.cmd(17, 11), 0x00);
    EXPECT_EQ(host.token(), 0x04) << "error token";
    ASSERT_EQ(host.cmd(18, 10), 0x00);
    EXPECT_EQ(host.data_block(), pattern(1));
    EXPECT_EQ(host.token(), 0x04);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST(SdCardModel, WriteProtectedCardRefusesEveryBlockAndKeepsItsData)
{
    for (CardKind kind : {CardKind::sdhc, CardKind::sdsc, CardKind::mmc}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CardConfig c = config(kind);
        c.write_protected = true;
        Host host(c);
        host.store.bytes()[10 * 512] = 0x77;
        const std::vector<uint8_t> before = host.store.bytes();
        host.identify();
        EXPECT_EQ(host.card.csd()[14] & 0x10, 0x10) << "TMP_WRITE_PROTECT";
        ASSERT_EQ(host.cmd(24, host.address(10)), 0x00) << "the command is taken";
        EXPECT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x0D) << "the block is refused";
        host.wait_ready();
        ASSERT_EQ(host.cmd(25, host.address(20)), 0x00);
        EXPECT_EQ(host.send_block(0xFC, pattern(2)) & 0x1F, 0x0D);
        EXPECT_EQ(host.send_block(0xFC, pattern(3)) & 0x1F, 0x0D);
        host.wait_ready();
        host.x(0xFD);
        host.wait_ready();
        EXPECT_EQ(host.card.blocks_written(), 0u);
        EXPECT_TRUE(host.store.bytes() == before) << "a block was written";
        ASSERT_EQ(host.cmd(17, host.address(10)), 0x00);
        std::vector<uint8_t> read = host.data_block();
        EXPECT_EQ(read[0], 0x77) << "reads work";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
    // Unlocked, the bit is clear.
    Host open(config(CardKind::sdhc));
    EXPECT_EQ(open.card.csd()[14] & 0x10, 0);
}

TEST(SdCardModel, PulledOutCardGoesSilentAfterItsBlocks)
{
    CardConfig c = config(CardKind::sdhc);
    c.faults.pull_out_after = 2;
    Host host(c);
    host.identify();
    ASSERT_EQ(host.cmd(25, 0), 0x00);
    EXPECT_EQ(host.send_block(0xFC, pattern(1)) & 0x1F, 0x05);
    EXPECT_EQ(host.send_block(0xFC, pattern(2)) & 0x1F, 0x05);
    EXPECT_EQ(host.send_block(0xFC, pattern(3)), 0xFF) << "gone";
    EXPECT_FALSE(host.card.present());
    EXPECT_EQ(host.cmd(0, 0), 0xFF);
    EXPECT_EQ(host.card.blocks_written(), 2u);
}

// Writes refused by block (camsim's card refuse): only those blocks' writes fail, the rest of
// a multi-block write after one with them, and reads of them work.
TEST(SdCardModel, RefusedWritesFailOnlyTheirBlocksWritesNotTheirReads)
{
    CardConfig c = config(CardKind::sdhc);
    c.faults.refused_writes = {11, 30};
    Host host(c);
    host.store.bytes()[11 * 512] = 0x5A;
    host.identify();
    ASSERT_EQ(host.cmd(24, 10), 0x00);
    EXPECT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x05);
    host.wait_ready();
    ASSERT_EQ(host.cmd(24, 11), 0x00);
    EXPECT_EQ(host.send_block(0xFE, pattern(2)) & 0x1F, 0x0D) << "block 11 refused";
    host.wait_ready();
    host.card.faults().refused_writes.push_back(12); // added while the card runs
    ASSERT_EQ(host.cmd(25, 12), 0x00);
    EXPECT_EQ(host.send_block(0xFC, pattern(3)) & 0x1F, 0x0D) << "block 12 refused";
    EXPECT_EQ(host.send_block(0xFC, pattern(4)) & 0x1F, 0x0D) << "the write stays failed";
    host.wait_ready();
    host.x(0xFD);
    host.wait_ready();
    EXPECT_EQ(host.card.blocks_written(), 1u);
    ASSERT_EQ(host.cmd(17, 11), 0x00);
    std::vector<uint8_t> read = host.data_block();
    EXPECT_EQ(read[0], 0x5A) << "its read works and it holds what it held";
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// A card that loses its power while it programs a block (camsim's card tear) leaves that block
// torn: half new and half old, or erased. Only while programming: once the host has clocked it
// past its busy time the block is whole; without the fault it is always whole.
TEST(SdCardModel, PowerLostWhileProgrammingLeavesTheBlockTornAsAsked)
{
    enum class When { as_it_takes_the_block, in_its_busy_time, after_its_busy_time };
    struct Case {
        const char *what;
        std::optional<sim::TornBlock> torn;
        When when;
        // Of the block afterwards: its first and second halves.
        enum Half { old_data, new_data, erased } first, second;
    };
    const Case cases[] = {
        {"half new, pulled as it takes the block", sim::TornBlock::half_new, When::as_it_takes_the_block,
         Case::new_data, Case::old_data},
        {"erased, pulled as it takes the block", sim::TornBlock::erased, When::as_it_takes_the_block, Case::erased,
         Case::erased},
        {"half new, pulled in its busy time", sim::TornBlock::half_new, When::in_its_busy_time, Case::new_data,
         Case::old_data},
        {"half new, pulled once its busy time is over", sim::TornBlock::half_new, When::after_its_busy_time,
         Case::new_data, Case::new_data},
        {"no tear asked for", std::nullopt, When::as_it_takes_the_block, Case::new_data, Case::new_data},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardConfig config_of_case = config(CardKind::sdhc);
        config_of_case.faults.torn = c.torn;
        Host host(config_of_case);
        const std::vector<uint8_t> old_data = pattern(7), new_data = pattern(8);
        std::copy(old_data.begin(), old_data.end(), host.store.bytes().begin() + 4 * 512);
        host.identify();
        if (c.when == When::as_it_takes_the_block) {
            host.card.on_block_written([&] { host.card.remove(); });
        }
        ASSERT_EQ(host.cmd(24, 4), 0x00);
        host.send_block(0xFE, new_data);
        if (c.when == When::in_its_busy_time) {
            host.x(0xFF);
            ASSERT_EQ(host.x(0xFF), 0x00) << "the card is no longer busy";
        } else if (c.when == When::after_its_busy_time) {
            host.wait_ready();
        }
        host.card.remove();
        auto half = [&](size_t from, Case::Half what) {
            const auto at = host.store.bytes().begin() + 4 * 512 + static_cast<std::ptrdiff_t>(from);
            if (what == Case::erased) {
                return std::all_of(at, at + 256, [](uint8_t b) { return b == 0xFF; });
            }
            const std::vector<uint8_t> &data = what == Case::old_data ? old_data : new_data;
            return std::equal(data.begin() + static_cast<std::ptrdiff_t>(from),
                              data.begin() + static_cast<std::ptrdiff_t>(from) + 256, at);
        };
        EXPECT_TRUE(half(0, c.first)) << "its first half";
        EXPECT_TRUE(half(256, c.second)) << "its second half";
        EXPECT_TRUE(std::all_of(host.store.bytes().begin() + 5 * 512, host.store.bytes().begin() + 6 * 512,
                                [](uint8_t byte) { return byte == 0; }))
            << "the block after it changed";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
}

// A store beneath the card that fails a write (an image on a full disk, a block worn out) or
// tears it (the power lost while the block was programmed): the card answers that block with a
// write error, as for a block it refuses itself, and the rest of that multi-block write fails
// too; the blocks before it are stored whole, and the store holds what it was left with.
TEST(SdCardModel, AWriteTheStoreFailsOrTearsIsAWriteErrorForThatBlock)
{
    struct Case {
        const char *what;
        StoreOver over;
        std::vector<uint8_t> block_11; // what the memory holds at block 11 afterwards
    };
    const std::vector<uint8_t> old(512, 0xEE), second = pattern(2);
    std::vector<uint8_t> torn = old;
    std::copy(second.begin(), second.begin() + 100, torn.begin());
    const Case cases[] = {
        {"refused by the store",
         [](auto memory) {
             using test_support::FailingStore;
             return std::make_shared<FailingStore>(memory, FailingStore::Blocks{}, FailingStore::Blocks{11});
         },
         old},
        {"torn by the store", [](auto memory) { return std::make_shared<test_support::TornStore>(memory, 2, 100); },
         torn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(CardKind::sdhc), 4096, c.over);
        std::fill(host.store.bytes().begin() + 11 * 512, host.store.bytes().begin() + 13 * 512, 0xEE);
        host.identify();
        WriteBlocks10To12FailingAt11(host);
        const auto at = [&](uint64_t block) {
            return std::vector<uint8_t>(host.store.bytes().begin() + block * 512,
                                        host.store.bytes().begin() + (block + 1) * 512);
        };
        EXPECT_EQ(at(10), pattern(1));
        EXPECT_EQ(at(11), c.block_11);
        EXPECT_EQ(at(12), old) << "nothing after the failed block reached the store";
        ASSERT_EQ(host.cmd(17, 10), 0x00);
        EXPECT_EQ(host.data_block(), pattern(1)) << "the card works on";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
}

// Out of the slot the card answers nothing; back in it is as after power-up: it needs the
// initial clocks and CMD0 again, and holds what it had taken. The callback after each block
// taken may pull the card there and then: the block is stored, its answer is lost.
TEST(SdCardModel, RemovedCardIsSilentAndInsertedAgainStartsFromPowerUp)
{
    Host host(config(CardKind::sdhc));
    host.identify();
    unsigned taken = 0;
    host.card.on_block_written([&] {
        if (++taken == 2) {
            host.card.remove();
        }
    });
    ASSERT_EQ(host.cmd(25, 4), 0x00);
    EXPECT_EQ(host.send_block(0xFC, pattern(1)) & 0x1F, 0x05);
    EXPECT_EQ(host.send_block(0xFC, pattern(2)), 0xFF) << "pulled as it took the block: no answer";
    EXPECT_FALSE(host.card.present());
    EXPECT_EQ(host.cmd(17, 4), 0xFF) << "nothing answers";
    EXPECT_EQ(host.card.blocks_written(), 2u);
    const std::vector<uint8_t> second = pattern(2);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), host.store.bytes().begin() + 5 * 512))
        << "the block is stored";

    host.card.insert();
    EXPECT_TRUE(host.card.present());
    EXPECT_EQ(host.cmd(17, 4), 0xFF) << "a freshly powered card in SD mode answers no SPI read";
    EXPECT_FALSE(host.errors.empty()) << "a command before the initial clocks and CMD0 is the host's fault";
    host.errors.clear();
    host.card.insert(); // powered up again, then identified as a new card is
    host.identify();
    ASSERT_EQ(host.cmd(17, 5), 0x00);
    EXPECT_EQ(host.data_block(), pattern(2));
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// Busy begins with the data response byte (or the byte after the stop token), which the host
// has already clocked in; it lasts the card kind's typical time for that kind of write
// (sim/README.md): a lone block longest, a block within a run the time its speed class allows.
TEST(SdCardModel, BusyLastsItsTime)
{
    enum Write { single, run_block, stop };
    struct Case {
        const char *what;
        CardKind kind;
        Write write;
        std::optional<Time> long_busy;
        Time expected;
    };
    const Case cases[] = {
        {"SDHC, a single-block write", CardKind::sdhc, single, std::nullopt, 4 * sim::kMillisecond},
        {"SDHC, a block of a run", CardKind::sdhc, run_block, std::nullopt, 87 * sim::kMicrosecond},
        {"SDHC, the stop token", CardKind::sdhc, stop, std::nullopt, 87 * sim::kMicrosecond},
        {"SDSC, a single-block write", CardKind::sdsc, single, std::nullopt, 6 * sim::kMillisecond},
        {"SD version 1, a block of a run", CardKind::sd_v1, run_block, std::nullopt, 215 * sim::kMicrosecond},
        {"MMC, the stop token", CardKind::mmc, stop, std::nullopt, 215 * sim::kMicrosecond},
        {"long busy, a single-block write", CardKind::sdhc, single, 3 * sim::kSecond, 3 * sim::kSecond},
        {"long busy, a block of a run", CardKind::sdhc, run_block, 3 * sim::kSecond, 3 * sim::kSecond},
        {"long busy, the stop token", CardKind::sdhc, stop, 3 * sim::kSecond, 3 * sim::kSecond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardConfig cfg = config(c.kind);
        cfg.faults.long_busy = c.long_busy;
        Host host(cfg);
        host.identify();
        Time start = 0;
        if (c.write == single) {
            ASSERT_EQ(host.cmd(24, host.address(1)), 0x00);
            ASSERT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x05);
            start = host.now;
        } else {
            ASSERT_EQ(host.cmd(25, host.address(1)), 0x00);
            ASSERT_EQ(host.send_block(0xFC, pattern(1)) & 0x1F, 0x05);
            start = host.now;
            if (c.write == stop) {
                host.wait_ready();
                host.x(0xFD);
                start = host.now;
            }
        }
        host.wait_ready();
        EXPECT_GE(host.now - start, c.expected - kByteTime);
        EXPECT_LE(host.now - start, c.expected + 2 * kByteTime);
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }
    // Deselected the card lets go of the line, busy or not.
    Host host(config(CardKind::sdhc));
    host.identify();
    ASSERT_EQ(host.cmd(24, 1), 0x00);
    ASSERT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x05);
    host.card.select(false);
    EXPECT_EQ(host.x(0xFF), 0xFF);
    host.card.select(true);
    EXPECT_EQ(host.x(0xFF), 0x00);
}

// A timing set in the card's configuration is used instead of the kind's typical figure.
TEST(SdCardModel, ConfiguredBusyTimesOverrideTheTypicalOnes)
{
    CardConfig cfg = config(CardKind::sdhc);
    cfg.timing.single_busy = 10 * sim::kMicrosecond;
    Host host(cfg);
    host.identify();
    ASSERT_EQ(host.cmd(24, 1), 0x00);
    ASSERT_EQ(host.send_block(0xFE, pattern(1)) & 0x1F, 0x05);
    Time start = host.now;
    host.wait_ready();
    EXPECT_LE(host.now - start, 10 * sim::kMicrosecond + 2 * kByteTime);
}

// --- What the card holds against its host ---------------------------------------------------

TEST(SdCardModel, ProtocolMisuseIsAModelError)
{
    struct Case {
        const char *what;
        std::function<void(Host &)> misuse;
        const char *error;
    };
    const Case cases[] = {
        {"too few initial clocks",
         [](Host &h) {
             h.power_up(5);
             h.cmd(0, 0);
         },
         "needs 74"},
        {"CMD0 with a wrong CRC",
         [](Host &h) {
             h.power_up();
             EXPECT_EQ(h.cmd(0, 0, 0xFF), 0xFF);
         },
         "CMD0 (GO_IDLE_STATE) with CRC"},
        {"CMD8 with a wrong CRC",
         [](Host &h) {
             h.power_up();
             h.cmd(0, 0);
             EXPECT_EQ(h.cmd(8, 0x1AA, 0xFF), 0x09);
         },
         "CMD8 (SEND_IF_COND) with CRC"},
        {"a command before CMD0",
         [](Host &h) {
             h.power_up();
             h.cmd(8, 0x1AA);
         },
         "before CMD0"},
        {"a command while busy",
         [](Host &h) {
             h.identify();
             h.cmd(24, 0);
             h.send_block(0xFE, pattern(0));
             h.frame(17, 0);
         },
         "while the card is busy"},
        {"chip select raised within a block",
         [](Host &h) {
             h.identify();
             h.cmd(24, 0);
             h.x(0xFE);
             h.receive(100);
             h.card.select(false);
         },
         "middle of a data block"},
        {"multi-block token for a single write",
         [](Host &h) {
             h.identify();
             h.cmd(24, 0);
             h.x(0xFC);
         },
         "expects 0xFE"},
        {"single-block token in a multi write",
         [](Host &h) {
             h.identify();
             h.cmd(25, 0);
             h.x(0xFE);
         },
         "expects 0xFC or 0xFD"},
        {"another command during a multi-block read",
         [](Host &h) {
             h.identify();
             h.cmd(18, 0);
             h.data_block();
             h.frame(17, 0);
         },
         "during a multi-block read"},
        {"garbage between commands",
         [](Host &h) {
             h.identify();
             h.x(0x00);
         },
         "between commands"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host host(config(CardKind::sdhc));
        c.misuse(host);
        bool found = false;
        for (const std::string &e : host.errors) {
            found = found || e.find(c.error) != std::string::npos;
        }
        EXPECT_TRUE(found) << "expected \"" << c.error << "\", got "
                           << (host.errors.empty() ? "none" : host.errors.front());
    }
}

TEST(SdCardModel, Acmd23IsKeptAndCommandsLogged)
{
    Host host(config(CardKind::sdsc));
    host.identify();
    EXPECT_EQ(host.acmd(23, 7), 0x00);
    EXPECT_EQ(host.card.pre_erase_count(), 7u);
    const sim::CardCommand &last = host.card.commands().back();
    EXPECT_EQ(last.index, 23u);
    EXPECT_TRUE(last.app);
    EXPECT_GE(host.card.clocks_before_first_command(), 74u);
}

} // namespace

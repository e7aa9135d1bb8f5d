// What a camsim run reports about the board, and how it ends: the status read from the models
// after the firmware's own start-up, and an end that would cut a card write short waiting for
// the write instead.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "periph/sysctl.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/fpga.h"
#include "sim/parts/sdcard/block_store.h"
#include "storage/diskio.h"
#include "tests/firmware/storage/sd/sd_board.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/files.h"
#include "tools/camsim/run.h"

namespace {

using camsim::Status;

struct StatusCase {
    const char *name;
    sim::EepromContent eeprom;
    bool card;
    uint64_t run_ms;
    bool freeze; // capture switched off behind the firmware's back: the FPGA's bit counts
    Status::Video video;
    const char *says;
    bool pulled = false; // the card taken out of its slot, as the window's C key takes it
};

void PrintTo(const StatusCase &c, std::ostream *out) { *out << c.name; }

class RunStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunStatus, ComesFromTheModels)
{
    const StatusCase &c = GetParam();
    rom::install();
    sim::BoardConfig config(c.eeprom);
    if (c.card) {
        config.sd_store = std::make_shared<sim::MemoryStore>(test_support::FatImage::format(16, 16384).bytes);
    }
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard(config);
    sim::Board &board = *fitted;
    board.start(__vector_table);
    camsim::Script script;
    camsim::Run run(board, script, c.card ? "/cards/sd.img" : "");
    std::string error;
    ASSERT_TRUE(run.advance_to(sim::milliseconds(c.run_ms), error)) << error;
    if (c.freeze) {
        board.poke(0xA0000002, board.fpga()->ctrl() & ~sim::Fpga::kCapture, 2);
    }
    if (c.pulled) {
        ASSERT_TRUE(run.set_card_in(false));
        EXPECT_FALSE(run.card_in());
    } else {
        EXPECT_EQ(run.card_in(), c.card);
        EXPECT_EQ(run.set_card_in(true), c.card) << "an empty slot has no card to put in";
    }

    Status status = run.status();
    EXPECT_EQ(status.video, c.video);
    EXPECT_EQ(status.now, board.now());
    EXPECT_GE(status.now, sim::milliseconds(c.run_ms));
    EXPECT_LE(status.now, sim::milliseconds(c.run_ms) + test_support::SpanOverrun());
    EXPECT_EQ(camsim::describe(status).rfind(c.says, 0), 0u) << camsim::describe(status);
    EXPECT_EQ(status.model_errors, 0u) << camsim::describe(status);
    // A card that was only read (the probe at start-up) holds up no end of a run.
    EXPECT_FALSE(run.writing_card());
}

const StatusCase kStatusCases[] = {
    {"starting", sim::EepromContent::fpga, false, 200, false, Status::Video::off, "running, video off, no card"},
    {"live", sim::EepromContent::fpga, true, 1500, false, Status::Video::live, "running, live, card /cards/sd.img"},
    {"frozen", sim::EepromContent::fpga, false, 1500, true, Status::Video::frozen, "running, frozen, no card"},
    {"card_out", sim::EepromContent::fpga, true, 1500, false, Status::Video::live, "running, live, no card", true},
    {"no_daughter_board", sim::EepromContent::none, false, 500, false, Status::Video::none, "halted ("},
};

INSTANTIATE_TEST_SUITE_P(Boards, RunStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// The firmware writes 64 blocks, each filled with its number; the run is told to end while it
// is at it. The writes are the driver's own, called on the firmware's context, so that the
// moment the last one is done is known exactly.
TEST(RunEnd, WaitsForACardWriteUnderWayToFinish)
{
    PC_PROCESSOR_ONLY();
    constexpr unsigned kBlocks = 64;
    auto store = std::make_shared<sim::MemoryStore>(uint64_t{4096});
    // Blocks that take 200 us each, so that several are written in each millisecond below (a
    // typical card takes a lone block in 4 ms).
    sim::CardConfig card;
    card.timing.single_busy = 200 * sim::kMicrosecond;
    sd_test::SdBoard sd(store, card);
    static DSTATUS ready;
    sd.run([] { ready = disk_initialize(0); });
    ASSERT_EQ(ready, 0) << sd.errors();

    sim::Board &board = sd.board();
    static sim::Board *on_board;
    static sim::Time done_at;
    static unsigned written;
    on_board = &board;
    done_at = 0;
    written = 0;
    ASSERT_FALSE(board.call(
        [] {
            static BYTE block[512];
            for (unsigned n = 0; n < kBlocks; ++n) {
                std::memset(block, static_cast<int>(n + 1), sizeof block);
                if (disk_write(0, block, 100 + n, 1) == RES_OK) {
                    ++written;
                }
            }
            done_at = on_board->now();
        },
        2 * sim::kMillisecond))
        << "the writes are still under way";

    camsim::Script script;
    camsim::Run run(board, script, "card.img");
    run.run_on(sim::kMillisecond);
    ASSERT_TRUE(run.writing_card());
    ASSERT_LT(written, kBlocks);

    EXPECT_TRUE(run.finish_card_writes(60 * sim::kSecond));
    EXPECT_EQ(written, kBlocks);
    ASSERT_NE(done_at, 0u);
    // It ends once the card has been left alone for a while, not much later.
    EXPECT_GE(board.now(), done_at + camsim::Run::kCardQuiet - 20 * sim::kMillisecond);
    EXPECT_LE(board.now(), done_at + camsim::Run::kCardQuiet + 20 * sim::kMillisecond);
    for (unsigned n = 0; n < kBlocks; ++n) {
        EXPECT_EQ(store->bytes()[(100 + n) * 512], n + 1) << "block " << 100 + n;
        EXPECT_EQ(store->bytes()[(100 + n) * 512 + 511], n + 1) << "block " << 100 + n;
    }
    EXPECT_TRUE(board.errors().empty()) << sd.errors();

    // A firmware that never stops writing cannot keep the run going for ever.
    camsim::Run endless(board, script, "card.img");
    ASSERT_FALSE(board.call(
        [] {
            static BYTE block[512];
            for (;;) {
                disk_write(0, block, 7, 1);
            }
        },
        2 * sim::kMillisecond));
    endless.run_on(sim::kMillisecond);
    sim::Time asked_at = board.now();
    EXPECT_FALSE(endless.finish_card_writes(50 * sim::kMillisecond));
    EXPECT_LE(board.now(), asked_at + 60 * sim::kMillisecond);
}

// A wait for the card longer than a few seconds says on the console that it goes on, each
// five seconds of simulated time, and when it gives up: a firmware that writes a block every
// 200 ms (each write within the quiet time of the one before) for 12 s, or for ever.
TEST(RunEnd, ALongWaitForTheCardSaysHowItGoes)
{
    auto store = std::make_shared<sim::MemoryStore>(uint64_t{4096});
    sd_test::SdBoard sd(store, sim::CardConfig{});
    static DSTATUS ready;
    sd.run([] { ready = disk_initialize(0); });
    ASSERT_EQ(ready, 0) << sd.errors();
    sim::Board &board = sd.board();
    static unsigned blocks;
    blocks = 60;
    ASSERT_FALSE(board.call(
        [] {
            static BYTE block[512];
            for (unsigned n = 0; n < blocks || blocks == 0; ++n) {
                disk_write(0, block, 100 + n % 64, 1);
                SysCtlDelay(50'000'000 / 5 / 3); // 200 ms at 50 MHz, three cycles a loop
            }
        },
        2 * sim::kMillisecond));
    camsim::Script script;
    camsim::Run run(board, script, "card.img");
    run.run_on(300 * sim::kMillisecond); // to past the second block
    ASSERT_TRUE(run.writing_card());
    sim::Time from = board.now();

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(run.finish_card_writes(60 * sim::kSecond));
    std::string said = ::testing::internal::GetCapturedStdout();
    sim::Time done = board.now();
    EXPECT_GE(done - from, 11 * sim::kSecond);
    EXPECT_LE(done - from, 13 * sim::kSecond);
    // One line at 5 s and one at 10 s, each naming the time and the end of the wait.
    auto line = [&](sim::Time after, sim::Time limit) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "camsim: the firmware is still writing the SD card at %llu ms; waiting until %llu ms at most\n",
                      static_cast<unsigned long long>((from + after) / sim::kMillisecond),
                      static_cast<unsigned long long>((from + limit) / sim::kMillisecond));
        return std::string(text);
    };
    EXPECT_EQ(said, line(5 * sim::kSecond, 60 * sim::kSecond) + line(10 * sim::kSecond, 60 * sim::kSecond));

    // One that never ends is given up at the limit, having said so on the way.
    blocks = 0;
    ASSERT_FALSE(board.call(
        [] {
            static BYTE block[512];
            for (unsigned n = 0;; ++n) {
                disk_write(0, block, 100 + n % 64, 1);
                SysCtlDelay(50'000'000 / 5 / 3);
            }
        },
        2 * sim::kMillisecond));
    camsim::Run endless(board, script, "card.img");
    endless.run_on(300 * sim::kMillisecond);
    ASSERT_TRUE(endless.writing_card());
    from = board.now();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(endless.finish_card_writes(7 * sim::kSecond));
    said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, line(5 * sim::kSecond, 7 * sim::kSecond));
    EXPECT_TRUE(board.errors().empty()) << sd.errors();
}

} // namespace

namespace {

// A screenshot's file is checked against the run's inputs when it is written, not only before
// the run: a name free at the start may lead to the card image by then.
TEST(RunScreenshot, RefusesAnInputThatANameHasComeToLeadTo)
{
    test_support::TempDir files("camsim-run");
    const std::filesystem::path &dir = files.path();
    const std::string card = (dir / "card.img").string();
    const std::string content(4096, 'C');
    std::ofstream(card, std::ios::binary) << content;
    camsim::InputFiles inputs;
    inputs.add("the SD card image", card);

    struct Case {
        const char *what;
        std::function<void(const std::string &name)> lead_to_card;
    };
    const Case cases[] = {
        {"a symbolic link", [&](const std::string &name) { std::filesystem::create_symlink(card, name); }},
        {"a hard link", [&](const std::string &name) { std::filesystem::create_hard_link(card, name); }},
    };
    rom::install();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shot = (dir / "later.png").string();
        std::filesystem::remove(shot);
        camsim::Script script;
        std::string error;
        std::istringstream text("at 100 screenshot " + shot + "\n");
        ASSERT_TRUE(camsim::parse_script(text, "shots.txt", script, error)) << error;
        ASSERT_TRUE(inputs.refusal(shot).empty()) << "free when the run starts";

        sim::Board board{sim::BoardConfig()};
        board.start(__vector_table);
        camsim::Run run(board, script, "");
        run.guard_inputs(inputs);
        c.lead_to_card(shot);
        EXPECT_FALSE(run.advance_to(sim::milliseconds(200), error));
        EXPECT_EQ(error, "shots.txt:1: '" + shot + "' is the SD card image '" + card +
                             "': camsim never writes over a file it reads");
        std::ifstream in(card, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == content)
            << "the card image was written";
    }
}

} // namespace

// The whole firmware on the board: its start-up mounts the card's volume when there is one.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "storage/ff.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"

// Boots the firmware with and without a card and reads the file system object to see whether
// start-up mounted a volume. The card model's block counters then show that the mount really read
// the card and wrote nothing to it. The declaration stays outside the unnamed namespace so that it
// refers to the firmware's own object.
extern FATFS g_sFatFs;

namespace {

struct ProbeCase {
    const char *name;
    bool card;
    // FatFs keeps 0 here while no volume is mounted, which is what the empty slot expects.
    BYTE fs_type; // after start-up
};

void PrintTo(const ProbeCase &c, std::ostream *out) { *out << c.name; }

// Each case boots a fresh firmware in a process of its own, on each processor.
class StartUpProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(StartUpProbe, MountsTheCardsVolumeOrFindsNoCard)
{
    const ProbeCase &c = GetParam();
    rom::install();
    sim::BoardConfig config;
    // Without a card the store is left unset, which leaves the slot empty.
    if (c.card) {
        config.sd_store =
            std::make_shared<sim::MemoryStore>(test_support::FatImage::format(32, test_support::kFat32Kib).bytes);
    }
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard(config);
    sim::Board &board = *fitted;
    board.start(__vector_table);
    board.run_ms(1500);
    EXPECT_FALSE(board.halted()) << board.halt_reason();
    EXPECT_EQ(FIRMWARE_VARIABLE(board, g_sFatFs).fs_type, c.fs_type);
    if (c.card) {
        sim::SdCard *card = board.sd_slot().card();
        // Stops the test here on a null card, before the counters are read through it.
        ASSERT_NE(card, nullptr);
        EXPECT_GT(card->blocks_read(), 0u) << "boot sector and root directory read";
        EXPECT_EQ(card->blocks_written(), 0u) << "probing writes nothing";
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().lines();
}

const ProbeCase kProbeCases[] = {
    {"CardWithAFat32Volume", true, FS_FAT32},
    {"EmptySlot", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Slots, StartUpProbe, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

} // namespace

// The whole firmware on the board: its start-up mounts the card's volume when there is one.

#include <gtest/gtest.h>

#include <memory>

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board.h"
#include "sim/sdcard/sd_card_slot.h"
#include "storage/ff.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"

extern FATFS g_sFatFs;

namespace {

TEST(StartUpProbe, MountsTheCardsVolumeOrFindsNoCard)
{
    struct Case {
        const char *what;
        bool card;
        BYTE fs_type; // after start-up
    };
    const Case cases[] = {
        {"card with a FAT32 volume", true, FS_FAT32},
        {"empty slot", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This global outlives a case, so it is cleared; otherwise the FS_FAT32 left by the first
        // case could still be there when the second expects 0.
        g_sFatFs = FATFS{};
        rom::install();
        sim::BoardConfig config;
        // With no store set here, the config keeps its default, which this test takes as the empty
        // slot.
        if (c.card) {
            config.sd_store = std::make_shared<sim::MemoryStore>(test_support::FatImage::format(32, test_support::kFat32Kib).bytes);
        }
        std::unique_ptr<sim::Board> fitted = test_support::MakeBoard(config);
        sim::Board &board = *fitted;
        board.start(__vector_table);
        board.run_ms(1500);
        // Needed beside the fs_type check: firmware that halted early could leave the 0 that the
        // empty slot expects and seem to pass.
        EXPECT_FALSE(board.halted()) << board.halt_reason();
        EXPECT_EQ(FIRMWARE_VARIABLE(board, g_sFatFs).fs_type, c.fs_type);
        if (c.card) {
            sim::SdCard *card = board.sd_slot().card();
            // Ends the whole test on a null card, because the next lines use the pointer.
            ASSERT_NE(card, nullptr);
            EXPECT_GT(card->blocks_read(), 0u) << "boot sector and root directory read";
            EXPECT_EQ(card->blocks_written(), 0u) << "probing writes nothing";
        }
        for (const std::string &e : board.errors().messages()) {
            ADD_FAILURE() << e;
        }
    }
}

} // namespace

// The FAT module over the SD card driver on the board: a saved picture's worth of data written
// through SSI0 to the card model, then read back from the card's image by mtools.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/parts/sdcard/block_store.h"
#include "storage/ff.h"
#include "tests/firmware/storage/sd/sd_board.h"
#include "tests/support/fat_image.h"

namespace {

using test_support::FatImage;

// One volume to format and the kind of card that carries it; kib is the volume's size in KiB. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
    const char *name;
    sim::CardKind kind;
    int fat_bits;
    uint32_t kib;
    uint32_t partition_start;
};

const Case kCases[] = {
    {"sdhc_fat12", sim::CardKind::sdhc, 12, 4096, 0},
    {"sdhc_fat16", sim::CardKind::sdhc, 16, 16384, 0},
    {"sdhc_fat32", sim::CardKind::sdhc, 32, test_support::kFat32Kib, 0},
    {"sdsc_fat12", sim::CardKind::sdsc, 12, 4096, 0},
    {"sdsc_fat16", sim::CardKind::sdsc, 16, 16384, 0},
    {"sdsc_fat32", sim::CardKind::sdsc, 32, test_support::kFat32Kib, 0},
};

// Without this GoogleTest would print a failing parameter as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class FatOnCard : public ::testing::TestWithParam<Case> {};

TEST_P(FatOnCard, SavedPictureIsReadBackByTheTools)
{
    const Case &c = GetParam();
    FatImage image = FatImage::format(c.fat_bits, c.kib, "", c.partition_start);
    auto store = std::make_shared<sim::MemoryStore>(image.bytes);
    sim::CardConfig card;
    card.kind = c.kind;
    sd_test::SdBoard sd(store, card);

    // The file as saving writes it: two headers, then 480 lines of 1920 bytes.
    std::vector<uint8_t> data = test_support::pattern_bytes(921654, 3);
    // f_mount keeps the pointer it is given, so the work area must outlive the job.
    static FATFS fs;
    static FIL file;
    std::vector<FRESULT> results;
    sd.run([&] {
        results.push_back(f_mount(0, &fs));
        results.push_back(f_open(&file, "0:/image000.bmp", FA_OPEN_EXISTING)); // the name is free
        results.push_back(f_open(&file, "0:/image000.bmp", FA_WRITE | FA_CREATE_NEW));
        size_t done = 0;
        // The two headers take 14 + 40 = 54 bytes, so the first line starts at offset 54 and the
        // line writes do not fall on 512-byte sector boundaries. With 480 * 1920 = 921600 bytes of
        // lines the total is 921654.
        for (WORD piece : {14, 40}) {
            WORD written = 0;
            results.push_back(f_write(&file, data.data() + done, piece, &written));
            done += written;
        }
        // The loop stops at the first failure and adds a single entry to results for all 480
        // writes.
        FRESULT lines = FR_OK;
        for (int y = 0; y < 480 && lines == FR_OK; y++) {
            WORD written = 0;
            lines = f_write(&file, data.data() + done, 1920, &written);
            done += written;
        }
        results.push_back(lines);
        results.push_back(f_close(&file));
        // f_write can return FR_OK and still store fewer bytes than asked, as on a full volume, so
        // the total is checked as well.
        results.push_back(done == data.size() ? FR_OK : FR_RW_ERROR);
        results.push_back(f_open(&file, "0:/image000.bmp", FA_OPEN_EXISTING)); // the name is taken
    });
    EXPECT_EQ(results, (std::vector<FRESULT>{FR_OK, FR_NO_FILE, FR_OK, FR_OK, FR_OK, FR_OK, FR_OK, FR_OK, FR_OK}));
    EXPECT_TRUE(sd.board().errors().empty()) << sd.errors();

    // The tools work on the image, so the card's blocks have to be put back into it before fsck,
    // extract and mdir run.
    image.bytes = store->bytes();
    test_support::CommandResult check = image.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(image.extract("/IMAGE000.BMP"), data);
    std::string listing = image.mdir().output;
    // The name and the extension stand in separate columns, and the time is the fixed one that
    // get_fattime gives.
    EXPECT_TRUE(std::regex_search(listing, std::regex("IMAGE000 BMP +921654 2008-02-26 +14:00"))) << listing;
}

INSTANTIATE_TEST_SUITE_P(Cards, FatOnCard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace

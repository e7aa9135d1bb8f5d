// Saving on the whole firmware: the frozen frame written through SSI0 to the SD card model, read
// back from the card's image by the tools and by an independent decoder; touches made while it
// runs; cards that fail or fill up; and camsim run headless with a script, as a person runs it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/save_image.h"
#include "app/screens.h"
#include "drivers/camera_fpga.h"
#include "sim/core/image.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "tests/support/block_stores.h"
#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tests/support/viewer/bmp.h"
#include "tests/support/viewer/cards.h"
#include "tests/support/viewer/viewer.h"

namespace {

using app_test::Viewer;
using test_support::FatImage;
using test_support::matches_reference;

std::string Reference(const std::string &name) { return "tests/scenarios/saving/reference/" + name + ".png"; }

// The message box.
sim::Image Box(const sim::Image &screen) { return app_test::Crop(screen, 10, 120, 209, 143); }

// Files of this test's own, removed with it.
struct Scratch : test_support::TempDir {
    Scratch() : TempDir("camera-app-saving") {}
};

// Card images and pictures are written sparse and read in one read (tests/support/image_file.h).
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) { test_support::write_image(path, bytes); }

std::vector<uint8_t> ReadFile(const std::string &path) { return test_support::read_image(path); }

// What an independent decoder (Pillow) makes of a file: format, mode and size, and the pixels
// from the top row down as red, green, blue.
struct Decoded {
    std::string what;
    std::vector<uint8_t> rgb;
};

Decoded Decode(const std::vector<uint8_t> &file)
{
    Scratch scratch;
    WriteFile(scratch / "picture", file);
    test_support::CommandResult result = test_support::run_command(
        "/usr/bin/python3 " + test_support::shell_quote(DECODE_PICTURE) + " " +
        test_support::shell_quote(scratch / "picture") + " " + test_support::shell_quote(scratch / "pixels"));
    EXPECT_EQ(result.status, 0) << result.output;
    return {result.output, ReadFile(scratch / "pixels")};
}

// The frame as the decoder must see it: each RGB565 pixel widened as the read-back widens it.
std::vector<uint8_t> DecodedFrame(const std::function<uint16_t(unsigned x, unsigned y)> &pixel)
{
    std::vector<uint8_t> rgb;
    for (unsigned y = 0; y < 480; ++y) {
        for (unsigned x = 0; x < 640; ++x) {
            std::array<uint8_t, 3> bgr = app_test::Widened565(pixel(x, y));
            rgb.insert(rgb.end(), {bgr[2], bgr[1], bgr[0]});
        }
    }
    return rgb;
}

// Where the board lays out the records these tests look into (4-byte pointers): the message
// box's text after its widget (32 bytes) and four words; a file object's volume first.
constexpr uint32_t kCanvasTextOnBoard = 32 + 5 * 4;
constexpr uint32_t kFileVolumeOnBoard = 0;

std::string MessageText(const Viewer &v)
{
    return test_support::FirmwareText(v.board, "g_sErrorMessage", kCanvasTextOnBoard, g_sErrorMessage.pcText);
}

bool FileObjectClosed(const Viewer &v)
{
    return test_support::FirmwarePointer(v.board, "g_sFileObject", kFileVolumeOnBoard, g_sFileObject.fs) == 0;
}

// Runs the board in steps until the message box holds this text (or the limit passes), then a
// little longer, so that its paint is done too; true when it does.
bool RunUntilMessage(Viewer &v, const std::string &text, sim::Time limit)
{
    for (sim::Time end = v.board.now() + limit; v.board.now() < end; v.run_ms(10)) {
        if (text == MessageText(v)) {
            v.run_ms(20);
            return true;
        }
    }
    return false;
}

// The first sector of the data area and the sectors of a cluster, from the boot sector of a
// FAT32 volume.
struct Geometry {
    uint32_t data_start;
    uint32_t cluster_sectors;
};

Geometry Fat32Geometry(const std::vector<uint8_t> &volume)
{
    auto u16 = [&](size_t at) { return uint32_t(volume[at] | volume[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    return {u16(14) + volume[16] * u32(36), volume[13]};
}

TEST(Saving, TheFrozenFrameBecomesImage000WhileTouchesWaitForTheReports)
{
    auto card = std::make_shared<sim::MemoryStore>(FatImage::format(32, test_support::kFat32Kib).bytes);
    Viewer v({.card = card, .test_scene = true});
    v.tap(app_test::kFreeze);
    const std::vector<uint16_t> frozen = v.capture_buffer();
    ASSERT_EQ(v.fpga.ctrl() & FPGA_CTRL_CAPTURE, 0);

    v.tap(app_test::kControlsSave);
    ASSERT_TRUE(RunUntilMessage(v, "Writing image...", sim::milliseconds(2000)));
    const sim::Image writing_box = Box(v.screen());
    EXPECT_TRUE(matches_reference(writing_box, Reference("writing_box")));
    const sim::Time writing = v.board.now();

    // Touches during the save wait in the queue: Scale, and Save once more.
    v.tap(app_test::kScale);
    v.tap(app_test::kControlsSave);
    EXPECT_EQ(v.fpga.ctrl() & FPGA_CTRL_DOWNSCALE, 0) << "Scale was handled during the lines";
    EXPECT_EQ(Box(v.screen()), writing_box);

    // A timeout of 0: "Writing image..." stays while the lines are written, however long that
    // takes, until the final report takes its place (the tick would have emptied the text).
    for (sim::Time end = writing + sim::milliseconds(30000);
         MessageText(v) == "Writing image..." && v.board.now() < end;) {
        v.run_ms(1);
    }
    ASSERT_EQ(MessageText(v), "Bitmap saved");
    v.run_ms(20);
    EXPECT_TRUE(matches_reference(Box(v.screen()), Reference("saved_box")));
    // The final report delivered them: Scale took effect, the second Save found the command
    // already set, and it is cleared now that the save is over.
    EXPECT_EQ(v.fpga.ctrl() & (FPGA_CTRL_DOWNSCALE | FPGA_CTRL_CAPTURE), FPGA_CTRL_DOWNSCALE);
    v.run_ms(100);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulCommandFlags), 0u);
    EXPECT_TRUE(FileObjectClosed(v));
    EXPECT_EQ(v.capture_buffer(), frozen) << "the picture stays frozen";
    v.run_ms(2000);
    EXPECT_FALSE(app_test::MessageShown(v.screen())) << "the report clears after 2 s";
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();

    FatImage volume;
    volume.bytes = card->bytes();
    EXPECT_EQ(app_test::RootFiles(volume), (std::vector<app_test::Listed>{{"IMAGE000.BMP", app_test::kBmpSize}}))
        << "one file: the second press saved nothing";
    std::optional<std::vector<uint8_t>> saved = volume.extract("/IMAGE000.BMP");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved == app_test::ExpectedBmp([&](unsigned x, unsigned y) {
        return app_test::Widened565(frozen[y * 640 + x]);
    })) << "the file's bytes";
    Decoded decoded = Decode(*saved);
    EXPECT_EQ(decoded.what, "BMP RGB 640 480\n");
    EXPECT_TRUE(decoded.rgb == DecodedFrame([&](unsigned x, unsigned y) { return frozen[y * 640 + x]; }))
        << "the decoder's pixels";
    test_support::CommandResult check = volume.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
}

// With hundreds of pictures on the card the name search takes a second or more before "Writing
// image..." shows (300 here: about 1 s on either processor), and the panel says nothing of it.
// An Unfreeze tapped then must not restart capture under the save, whose lines are read back
// from the capture buffer: the press waits for the save to end. The file is the frozen picture,
// and capture runs again afterwards.
TEST(Saving, UnfreezeTappedDuringTheNameSearchWaitsForTheSaveToEnd)
{
    FatImage volume = FatImage::format(32, test_support::kFat32Kib);
    std::vector<unsigned> taken(300);
    std::iota(taken.begin(), taken.end(), 0u);
    app_test::PutEmptyFiles(volume, app_test::ImageNames(taken));
    auto card = std::make_shared<sim::MemoryStore>(volume.bytes);
    Viewer v({.card = card, .test_scene = true}); // every frame of the test scene differs
    v.tap(app_test::kFreeze);
    const std::vector<uint16_t> frozen = v.capture_buffer();

    // Save tapped (the button acts on release), and Unfreeze tapped as soon as the save has begun.
    v.touch.press(app_test::kControlsSave.x, app_test::kControlsSave.y);
    v.run_ms(100);
    v.touch.release();
    const sim::Time released = v.board.now();
    while ((FIRMWARE_VARIABLE(v.board, g_ulCommandFlags) & COMMAND_SAVE) == 0 &&
           v.board.now() < released + sim::milliseconds(500)) {
        v.run_ms(1);
    }
    ASSERT_EQ(FIRMWARE_VARIABLE(v.board, g_ulCommandFlags) & COMMAND_SAVE, COMMAND_SAVE) << "Save was not handled";
    v.tap(app_test::kFreeze);
    ASSERT_NE(MessageText(v), "Writing image...") << "the name search ended before the tap: the test shows nothing";

    ASSERT_TRUE(RunUntilMessage(v, "Bitmap saved", sim::milliseconds(30000)));
    FatImage after;
    after.bytes = card->bytes();
    std::optional<std::vector<uint8_t>> saved = after.extract("/IMAGE300.BMP");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved == app_test::ExpectedBmp([&](unsigned x, unsigned y) {
        return app_test::Widened565(frozen[y * 640 + x]);
    })) << "the file mixes frames: capture ran during the save";

    // The press held is carried out once the save is over.
    v.run_ms(300);
    EXPECT_EQ(v.fpga.ctrl() & FPGA_CTRL_CAPTURE, FPGA_CTRL_CAPTURE) << "the Unfreeze press was lost";
    EXPECT_NE(v.capture_buffer(), frozen);
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulCommandFlags), 0u);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
    test_support::CommandResult check = after.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
}

// The whole save on cards that answer a command after each delay from 1 to 8 bytes, as the SD
// standard lets a card take: the picture saved whole, and nothing the card could object to.
class SavingAtEachResponseDelay : public ::testing::TestWithParam<unsigned> {};

TEST_P(SavingAtEachResponseDelay, TheFrozenFrameIsSaved)
{
    auto card = std::make_shared<sim::MemoryStore>(FatImage::format(16, 16384).bytes);
    sim::CardConfig card_config;
    card_config.timing.response_delay = GetParam();
    Viewer v({.card = card, .card_config = card_config});
    v.tap(app_test::kFreeze);
    const std::vector<uint16_t> frozen = v.capture_buffer();
    v.tap(app_test::kControlsSave);
    ASSERT_TRUE(RunUntilMessage(v, "Bitmap saved", sim::milliseconds(30000))) << "ended with " << MessageText(v);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();
    FatImage volume;
    volume.bytes = card->bytes();
    std::optional<std::vector<uint8_t>> saved = volume.extract("/IMAGE000.BMP");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved == app_test::ExpectedBmp([&](unsigned x, unsigned y) {
        return app_test::Widened565(frozen[y * 640 + x]);
    })) << "the file's bytes";
    test_support::CommandResult check = volume.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Saving, SavingAtEachResponseDelay, ::testing::Range(1u, 9u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "R1After" + std::to_string(info.param) + "Bytes";
                         });

// Cheap failures: each stops within the first lines.
struct FailureCase {
    const char *name;
    std::function<FatImage()> volume;
    // Given the volume, the card's faults.
    std::function<sim::CardFaults(const FatImage &)> faults;
    const char *file; // the file the save leaves
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class SavingFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SavingFails, WithTheReportTheFileObjectClosedAndThePartialFileLeft)
{
    const FailureCase &c = GetParam();
    FatImage before = c.volume();
    auto card = std::make_shared<sim::MemoryStore>(before.bytes);
    sim::CardConfig card_config;
    card_config.faults = c.faults(before);
    Viewer v({.card = card, .card_config = card_config});
    v.tap(app_test::kFreeze);
    const std::vector<uint16_t> frozen = v.capture_buffer();
    v.tap(app_test::kControlsSave);
    ASSERT_TRUE(RunUntilMessage(v, "Error writing data!\n", sim::milliseconds(5000)));
    EXPECT_TRUE(matches_reference(Box(v.screen()), Reference("data_error_box")));
    EXPECT_TRUE(FileObjectClosed(v)) << "the file object is left open";
    EXPECT_EQ(FIRMWARE_VARIABLE(v.board, g_ulCommandFlags), 0u);
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();

    FatImage after;
    after.bytes = card->bytes();
    std::vector<app_test::Listed> files = app_test::RootFiles(after);
    auto left = std::find_if(files.begin(), files.end(), [&](const app_test::Listed &f) { return f.name == c.file; });
    ASSERT_NE(left, files.end()) << c.file;
    EXPECT_GT(left->size, 54u);
    EXPECT_LT(left->size, app_test::kBmpSize);
    EXPECT_EQ(files.size(), app_test::RootFiles(before).size() + 1);
    std::optional<std::vector<uint8_t>> saved = after.extract(std::string("/") + c.file);
    ASSERT_TRUE(saved);
    std::vector<uint8_t> expected =
        app_test::ExpectedBmp([&](unsigned x, unsigned y) { return app_test::Widened565(frozen[y * 640 + x]); });
    auto differs = std::mismatch(saved->begin(), saved->end(), expected.begin());
    EXPECT_EQ(differs.first, saved->end()) << "the file differs from the picture's start at byte "
                                           << differs.first - saved->begin() << " of " << saved->size();
    test_support::CommandResult check = after.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
}

INSTANTIATE_TEST_SUITE_P(Saving, SavingFails,
                         ::testing::Values(
                             // The lowest free number is taken, and the card refuses a block of its fifth line.
                             FailureCase{"GapFilledThenTheCardFails",
                                         [] {
                                             FatImage volume = FatImage::format(32, test_support::kFat32Kib);
                                             app_test::PutEmptyFiles(volume, app_test::ImageNames({0, 2}));
                                             return volume;
                                         },
                                         [](const FatImage &volume) {
                                             Geometry g = Fat32Geometry(volume.bytes);
                                             sim::CardFaults faults;
                                             faults.refused_block =
                                                 g.data_start + g.cluster_sectors + 16; // cluster 3, the first free
                                             return faults;
                                         },
                                         "IMAGE001.BMP"},
                             // A full card ends a write early without an error: that is no saved picture either.
                             FailureCase{"TheCardFillsUp",
                                         [] {
                                             FatImage volume = FatImage::format(16, 16384);
                                             app_test::FillLeaving(volume, 65536);
                                             return volume;
                                         },
                                         [](const FatImage &) { return sim::CardFaults{}; }, "IMAGE000.BMP"}),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

// What a save costs the card. The card sees each block the save writes or reads through a
// store that logs them; the volume's layout and the file's chain are read from the card's image
// here, without the firmware's help. A save must write little more than the file's own blocks,
// each FAT sector its chain spans once per copy, the entry when it is created and when it is
// closed and, on FAT32, the FSInfo sector; and read no more than the FAT sectors its chain spans
// and the directory sectors the name search looks at.

// A FAT volume's layout from its boot sector, and the chain of a file in its root directory.
struct Layout {
    int fat_bits;
    uint32_t fat_start, fat_sectors, fats, root_start, root_sectors, data_start, cluster_sectors, root_cluster, fsinfo;

    explicit Layout(const std::vector<uint8_t> &v)
    {
        auto u16 = [&](size_t at) { return uint32_t(v[at] | v[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        cluster_sectors = v[13];
        fat_start = u16(14);
        fats = v[16];
        uint32_t root_entries = u16(17);
        fat_sectors = u16(22) != 0 ? u16(22) : u32(36);
        uint32_t total = u16(19) != 0 ? u16(19) : u32(32);
        root_start = fat_start + fats * fat_sectors;
        root_sectors = (root_entries * 32 + 511) / 512;
        data_start = root_start + root_sectors;
        uint32_t clusters = (total - data_start) / cluster_sectors;
        fat_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
        root_cluster = fat_bits == 32 ? u32(44) : 0;
        fsinfo = fat_bits == 32 ? u16(48) : 0;
    }
    uint32_t cluster_start(uint32_t cluster) const { return data_start + (cluster - 2) * cluster_sectors; }
    bool in_fat(uint64_t s) const { return s >= fat_start && s < fat_start + fats * fat_sectors; }
    bool in_data(uint64_t s) const { return s >= data_start; }
    bool in_root(uint64_t s) const
    {
        return fat_bits == 32 ? s >= cluster_start(root_cluster) && s < cluster_start(root_cluster) + cluster_sectors
                              : s >= root_start && s < data_start;
    }
    // The FAT entry of a cluster in the first copy, and the sectors of that copy it lies in.
    uint32_t entry(const std::vector<uint8_t> &v, uint32_t cluster) const
    {
        size_t at = size_t(fat_start) * 512;
        if (fat_bits == 32) {
            at += cluster * 4;
            return (v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24) & 0x0FFFFFFF;
        }
        if (fat_bits == 16) {
            return v[at + cluster * 2] | v[at + cluster * 2 + 1] << 8;
        }
        at += cluster + cluster / 2;
        uint32_t pair = v[at] | v[at + 1] << 8;
        return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    std::vector<uint32_t> entry_sectors(uint32_t cluster) const
    {
        uint32_t first = fat_bits == 32 ? cluster * 4 : fat_bits == 16 ? cluster * 2 : cluster + cluster / 2;
        uint32_t last = first + (fat_bits == 32 ? 3 : 1);
        std::vector<uint32_t> sectors{fat_start + first / 512};
        if (last / 512 != first / 512) {
            sectors.push_back(fat_start + last / 512);
        }
        return sectors;
    }
    bool end_of_chain(uint32_t value) const
    {
        return value >= (fat_bits == 32 ? 0x0FFFFFF8u : fat_bits == 16 ? 0xFFF8u : 0xFF8u);
    }
    // The chain of the root directory's entry of this 11-byte name.
    std::vector<uint32_t> chain(const std::vector<uint8_t> &v, const char *name) const
    {
        uint32_t first = fat_bits == 32 ? cluster_start(root_cluster) : root_start;
        uint32_t sectors = fat_bits == 32 ? cluster_sectors : root_sectors;
        for (size_t at = size_t(first) * 512; at < size_t(first + sectors) * 512; at += 32) {
            if (std::equal(name, name + 11, v.begin() + at)) {
                uint32_t cluster = (v[at + 26] | v[at + 27] << 8) | uint32_t(v[at + 20] | v[at + 21] << 8) << 16;
                std::vector<uint32_t> clusters;
                while (cluster >= 2 && !end_of_chain(cluster) && clusters.size() < 1u << 20) {
                    clusters.push_back(cluster);
                    cluster = entry(v, cluster);
                }
                return clusters;
            }
        }
        return {};
    }
};

struct CostCase {
    const char *name;
    std::function<FatImage()> volume;
};

void PrintTo(const CostCase &c, std::ostream *out) { *out << c.name; }

class SavingCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(SavingCost, TheCardWritesLittleMoreThanTheFileAndReadsOnlyItsFatAndDirectory)
{
    FatImage before = GetParam().volume();
    auto memory = std::make_shared<sim::MemoryStore>(before.bytes);
    auto logged = std::make_shared<test_support::LoggingStore>(memory);
    Viewer v({.card = logged});
    v.tap(app_test::kFreeze);
    const sim::SdCard &card = *v.board.sd_slot().card();
    logged->reads.clear();
    logged->writes.clear();
    const size_t commands_before = card.commands().size();

    v.tap(app_test::kControlsSave);
    const sim::Time released = v.board.now() - sim::milliseconds(200);
    while (MessageText(v) != "Bitmap saved" && v.board.now() < released + sim::milliseconds(30000)) {
        v.run_ms(1);
    }
    ASSERT_EQ(MessageText(v), "Bitmap saved");
    const double save_ms = double(v.board.now() - released) / double(sim::milliseconds(1));
    EXPECT_TRUE(v.board.errors().empty()) << v.errors();

    const std::vector<uint8_t> &after = memory->bytes();
    const Layout layout(after);
    const std::vector<uint32_t> chain = layout.chain(after, "IMAGE000BMP");
    ASSERT_EQ(chain.size(), (app_test::kBmpSize + layout.cluster_sectors * 512 - 1) / (layout.cluster_sectors * 512));
    std::set<uint32_t> fat_sectors;
    for (uint32_t cluster : chain) {
        for (uint32_t sector : layout.entry_sectors(cluster)) {
            fat_sectors.insert(sector);
        }
    }
    const size_t data_blocks = (app_test::kBmpSize + 511) / 512;
    const size_t entry_writes = 2, fsinfo_writes = layout.fat_bits == 32 ? 1 : 0, directory_searched = 1;

    auto count = [](const std::vector<uint64_t> &blocks, auto in) {
        return size_t(std::count_if(blocks.begin(), blocks.end(), in));
    };
    auto fat = [&](uint64_t s) { return layout.in_fat(s); };
    auto root = [&](uint64_t s) { return layout.in_root(s); };
    auto data = [&](uint64_t s) { return layout.in_data(s) && !layout.in_root(s); };
    auto fsinfo = [&](uint64_t s) { return layout.fsinfo != 0 && s == layout.fsinfo; };
    std::map<unsigned, size_t> commands;
    for (size_t i = commands_before; i < card.commands().size(); i++) {
        commands[card.commands()[i].index]++;
    }
    std::cout << "save on " << GetParam().name << ": " << save_ms << " ms; writes " << logged->writes.size()
              << " (data " << count(logged->writes, data) << ", FAT " << count(logged->writes, fat) << ", directory "
              << count(logged->writes, root) << ", FSInfo " << count(logged->writes, fsinfo) << "), reads "
              << logged->reads.size() << " (FAT " << count(logged->reads, fat) << ", directory "
              << count(logged->reads, root) << ", data " << count(logged->reads, data) << "); FAT sectors spanned "
              << fat_sectors.size() << "; CMD24 " << commands[24] << ", CMD25 " << commands[25] << ", CMD17 "
              << commands[17] << ", CMD18 " << commands[18] << "\n";

    EXPECT_LE(logged->writes.size(), data_blocks + 2 * fat_sectors.size() + entry_writes + fsinfo_writes);
    EXPECT_EQ(count(logged->writes, data), data_blocks) << "each data block once";
    EXPECT_LE(logged->reads.size(), fat_sectors.size() + directory_searched);
    EXPECT_EQ(count(logged->reads, data), 0u) << "nothing of the file read back";

    FatImage volume;
    volume.bytes = after;
    test_support::CommandResult check = volume.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(volume.extract("/IMAGE000.BMP")->size(), app_test::kBmpSize);
}

// FAT32 with 512-byte clusters (the most clusters a picture can take), FAT16 with 2 KiB clusters,
// and FAT12, whose entries straddle FAT sectors.
INSTANTIATE_TEST_SUITE_P(
    Saving, SavingCost,
    ::testing::Values(CostCase{"fat32_512_byte_clusters", [] { return FatImage::format(32, test_support::kFat32Kib); }},
                      CostCase{"fat16_2_kib_clusters", [] { return FatImage::format(16, 16384, "-s 4"); }},
                      CostCase{"fat12_2_kib_clusters", [] { return FatImage::format(12, 4096, "-s 4"); }},
                      CostCase{"fat12_512_byte_clusters", [] { return FatImage::format(12, 1536, "-s 1"); }}),
    [](const ::testing::TestParamInfo<CostCase> &info) { return std::string(info.param.name); });

// camsim as a person runs it: a picture for the camera, a card image, a script that freezes and
// saves, and a screenshot at the end.
TEST(Camsim, AScriptedSaveLeavesThePictureOnTheCardImage)
{
    constexpr unsigned kLastShot = 12000;
    Scratch scratch;
    const sim::Image still = test_support::TestPicture();
    test_support::write_png(scratch / "camera.png", still);
    WriteFile(scratch / "card.img", FatImage::format(32, test_support::kFat32Kib).bytes);
    // The report shows for two seconds once the save is done: screenshots every 250 ms catch it.
    // The run ends at 12 s, with time to spare on either processor: on the Arm processor, whose
    // save takes longest, the report has cleared by 6.5 s. Every simulated second past that costs
    // the Arm processor about a second of host time.
    {
        std::ofstream script(scratch / "save.txt");
        script << "at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\nat 2100 release\n";
        for (unsigned ms = 2250; ms <= kLastShot; ms += 250) {
            script << "at " << ms << " screenshot " << scratch / ("screen" + std::to_string(ms) + ".png") << "\n";
        }
    }
    test_support::CommandResult run = test_support::run_command(
        std::string(CAMSIM) + test_support::CamsimProcessorOptions() + " --headless --camera " +
        scratch / "camera.png" + " --sd " + scratch / "card.img" + " --script " + scratch / "save.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::to_string(kLastShot) + " ms simulated"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos) << run.output;

    // The shots show "Writing image...", then "Bitmap saved", then the box cleared.
    const sim::Image writing_box =
        test_support::read_png(std::string(std::getenv("CAMERA_SOURCE_DIR")) + "/" + Reference("writing_box"));
    const sim::Image saved_box =
        test_support::read_png(std::string(std::getenv("CAMERA_SOURCE_DIR")) + "/" + Reference("saved_box"));
    std::vector<char> seen;
    for (unsigned ms = 2250; ms <= kLastShot; ms += 250) {
        sim::Image screen = test_support::read_png(scratch / ("screen" + std::to_string(ms) + ".png"));
        char what = Box(screen) == writing_box       ? 'w'
                    : Box(screen) == saved_box       ? 's'
                    : app_test::MessageShown(screen) ? '?'
                                                     : '-';
        if (seen.empty() || seen.back() != what) {
            seen.push_back(what);
        }
    }
    std::string order(seen.begin(), seen.end());
    if (order.front() == '-') {
        order.erase(0, 1); // a shot before the save began
    }
    EXPECT_EQ(order, "ws-") << "-: no message, w: writing, s: saved, ?: another";
    FatImage volume;
    volume.bytes = ReadFile(scratch / "card.img");
    std::optional<std::vector<uint8_t>> saved = volume.extract("/IMAGE000.BMP");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), app_test::kBmpSize);
    Decoded decoded = Decode(*saved);
    EXPECT_EQ(decoded.what, "BMP RGB 640 480\n");
    EXPECT_TRUE(decoded.rgb == DecodedFrame([&](unsigned x, unsigned y) { return sim::rgb565(still.at(x, y)); }))
        << "the decoder's pixels are the camera's picture";
    test_support::CommandResult check = volume.fsck();
    EXPECT_EQ(check.status, 0) << check.output;
}

} // namespace

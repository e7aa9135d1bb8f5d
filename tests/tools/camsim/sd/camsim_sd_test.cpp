// camsim --sd and --sd-type, and the image file behind the card: a user's image is never
// truncated, reformatted or written by two simulators at once; the default image, a card as one
// comes from a shop, is made once, and whatever is at its path already is left as it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/processor.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/card_image.h"

namespace {

using test_support::CommandResult;
using test_support::FatImage;
using test_support::run_command;
using test_support::shell_quote;

class CamsimSd : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    CommandResult camsim(const std::string &args, const std::string &env = "")
    {
        return run_command(env + " " + shell_quote(CAMSIM_PATH) + test_support::CamsimProcessorOptions() +
                           " --headless --run-ms 1500 " + args);
    }
    // Card images are written sparse and read in one read (tests/support/image_file.h).
    static void write(const std::string &file, const std::vector<uint8_t> &bytes)
    {
        test_support::write_image(file, bytes);
    }
    static std::vector<uint8_t> read(const std::string &file) { return test_support::read_image(file); }

    test_support::TempDir scratch_{"camsim-sd"};
    const std::filesystem::path &dir_ = scratch_.path();
};

// The default card is a card as one comes from a shop: 4 GiB SDHC, an MBR with one FAT32
// partition (type 0x0C) from 4 MiB to the end, 32 KiB clusters, the sectors before the partition
// in the volume's hidden sectors. It is a sparse file, so it takes about a megabyte of disk, and is
// made once. sfdisk and fsck.fat judge its layout.
TEST_F(CamsimSd, DefaultImageIsACardFromAShopMadeOnceAndSaidWhereItIs)
{
    std::string env = "XDG_CACHE_HOME=" + shell_quote(path("cache"));
    std::string image = path("cache/camsim/sdcard.img");
    CommandResult first = camsim("", env);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("camsim: SD card image " + image +
                                " (new, a 4 GiB SDHC card with one FAT32 partition at 4 MiB, 32 KiB clusters)\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("0 model error(s)"), std::string::npos) << first.output;
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(std::filesystem::file_size(image), 4ull << 30);
    EXPECT_LT(test_support::allocated_bytes(image), 8ull << 20) << "the image is sparse";
    EXPECT_EQ(std::vector<std::string>{"sdcard.img"}, [&] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(path("cache/camsim"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }()) << "nothing left beside it";

    CommandResult table = run_command("/usr/sbin/sfdisk --dump " + shell_quote(image));
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_NE(table.output.find("label: dos\n"), std::string::npos) << table.output;
    EXPECT_NE(table.output.find("sdcard.img1 : start=        8192, size=     8380416, type=c\n"), std::string::npos)
        << table.output;
    EXPECT_EQ(table.output.find("sdcard.img2"), std::string::npos) << "one partition: " << table.output;
    CommandResult check = test_support::fsck_file(image, 8192 * 512);
    EXPECT_EQ(check.status, 0) << check.output;
    std::string volume = path("volume.img");
    test_support::copy_image_range(image, 8192 * 512, UINT64_MAX, volume);
    CommandResult verbose = run_command("/usr/sbin/fsck.fat -n -v " + shell_quote(volume));
    std::filesystem::remove(volume);
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("32 bit entries"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("32768 bytes per cluster"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("8380416 sectors total"), std::string::npos)
        << "the volume fills the partition: " << verbose.output;
    std::vector<uint8_t> boot = test_support::read_image_range(image, 8192 * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(boot[28] | boot[29] << 8 | boot[30] << 16 | boot[31] << 24, 8192) << "hidden sectors";

    // Run again, it is used as it is. The first 8 MiB hold the table, the volume's reserved
    // sectors, both FATs and the root directory.
    const std::vector<uint8_t> before = test_support::read_image_range(image, 0, 8 << 20);
    CommandResult second = camsim("", env);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("camsim: SD card image " + image + "\n"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("(new"), std::string::npos) << "made again: " << second.output;
    EXPECT_EQ(second.output.find("camsim: it is"), std::string::npos)
        << "the default card is no other: " << second.output;
    EXPECT_TRUE(test_support::read_image_range(image, 0, 8 << 20) == before);

    // Without XDG_CACHE_HOME the image goes under the home directory.
    CommandResult home = camsim("", "env -u XDG_CACHE_HOME HOME=" + shell_quote(path("home")));
    ASSERT_EQ(home.status, 0) << home.output;
    EXPECT_TRUE(std::filesystem::exists(path("home/.cache/camsim/sdcard.img"))) << home.output;

    // A home directory named with a leading dash, relative to the current one: the tools take
    // the image's name as a file, not as an option.
    CommandResult dash = camsim("", "cd " + shell_quote(dir_.string()) + " && env -u XDG_CACHE_HOME HOME=-home");
    ASSERT_EQ(dash.status, 0) << dash.output;
    EXPECT_NE(dash.output.find("(new, a 4 GiB SDHC card"), std::string::npos) << dash.output;
    check = test_support::fsck_file(path("-home/.cache/camsim/sdcard.img"), 8192 * 512);
    EXPECT_EQ(check.status, 0) << check.output;
}

// The firmware mounts the default card's partition and saves on it; mtools reads the picture
// back at the partition's offset, and the image still takes little disk.
TEST_F(CamsimSd, ASaveOnTheDefaultCardIsReadBackAtThePartitionsOffset)
{
    std::string script = path("save.txt");
    std::ofstream(script) << "at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\nat 2100 release\n";
    std::string image = path("cache/camsim/sdcard.img");
    // The save is over by 4.5 s on either processor; a write still under way at the end would be
    // finished by camsim before it exits.
    CommandResult run =
        camsim("--run-ms 6000 --script " + shell_quote(script), "XDG_CACHE_HOME=" + shell_quote(path("cache")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos) << run.output;

    const uint64_t offset = 8192 * 512;
    CommandResult listing = test_support::mdir_file(image, offset);
    EXPECT_NE(listing.output.find("IMAGE000 BMP    921654"), std::string::npos) << listing.output;
    auto files = test_support::extract_file(image, offset, {"/IMAGE000.BMP"});
    ASSERT_TRUE(files["/IMAGE000.BMP"].has_value()) << listing.output;
    const std::vector<uint8_t> &bmp = *files["/IMAGE000.BMP"];
    ASSERT_EQ(bmp.size(), 921654u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    CommandResult check = test_support::fsck_file(image, offset);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_LT(test_support::allocated_bytes(image), 8ull << 20) << "a picture costs its own blocks only";
}

// A default card that cannot be made (here a file size limit below 4 GiB, SIGXFSZ ignored, as on
// a disk that takes no file that large) stops camsim before the run with the system's reason,
// and leaves nothing behind: no half-made image at the default path, no temporary file.
TEST_F(CamsimSd, ADefaultCardThatCannotBeMadeLeavesNothingBehind)
{
    RUNS_NO_FIRMWARE();
    std::string image = path("cache/camsim/sdcard.img");
    CommandResult run = camsim("", "trap '' XFSZ; ulimit -f 1024; XDG_CACHE_HOME=" + shell_quote(path("cache")));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("camsim: cannot make the default SD card image '" + image + "': File too large"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "nothing ran: " << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(path("cache/camsim"))) << "something was left behind";
}

// Whatever is at the default path already is the user's: an image an earlier camsim made there
// (64 MiB FAT32, 512-byte clusters, no partition table), one formatted some other way, or no
// card at all. It is used as it is, never written over or converted, and camsim says what it is
// and what it would make there instead.
TEST_F(CamsimSd, AnImageAlreadyAtTheDefaultPathIsLeftAsItIsAndSaidWhatItIs)
{
    // A 4 GiB card laid out as the default, but with 4 KiB clusters: not the default.
    auto other_clusters = [this] {
        std::string file = path("other.img");
        write(file, {});
        std::filesystem::resize_file(file, 4ull << 30);
        CommandResult made =
            run_command("printf 'label: dos\\nstart=8192, type=c\\n' | /usr/sbin/sfdisk --quiet " + shell_quote(file) +
                        " && /usr/sbin/mkfs.fat -F 32 -s 8 --offset 8192 " + shell_quote(file) + " 4190208");
        EXPECT_EQ(made.status, 0) << made.output;
        return file;
    };
    struct Case {
        const char *what;
        std::function<std::string()> make; // the image's file
        std::string says;
    };
    const Case cases[] = {
        {"the earlier default card",
         [this] {
             FatImage fat = FatImage::format(32, 65536);
             fat.put("/IMAGE000.BMP", test_support::pattern_bytes(3000, 7));
             write(path("old.img"), fat.bytes);
             return path("old.img");
         },
         "camsim: it is the default card of earlier camsim versions, a 64 MiB FAT32 volume with 512-byte clusters and "
         "no partition table: it is used as it is, never replaced or converted, since it may hold pictures\n"},
        {"a partitioned FAT16 card",
         [this] {
             write(path("fat16.img"), FatImage::format(16, 16384, "-s 4", 2048).bytes);
             return path("fat16.img");
         },
         "camsim: it is a 17 MiB card with a partition table, its first partition at 1 MiB holding a FAT16 volume with "
         "2 KiB clusters: it is used"},
        {"the default's layout with other clusters", other_clusters,
         "camsim: it is a 4 GiB card with a partition table, its first partition at 4 MiB holding a FAT32 volume with "
         "4 KiB clusters: it is used"},
        {"no card at all",
         [this] {
             write(path("zeros.img"), std::vector<uint8_t>(3000000, 0));
             return path("zeros.img");
         },
         "camsim: it is a 3000000-byte image holding no FAT volume and no partition table: it is used"},
    };
    std::string image = path("cache/camsim/sdcard.img");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("cache"));
        std::filesystem::create_directories(path("cache/camsim"));
        std::filesystem::rename(c.make(), image);
        const uintmax_t size = std::filesystem::file_size(image);
        const std::vector<uint8_t> before = test_support::read_image_range(image, 0, 8 << 20);
        CommandResult run = camsim("", "XDG_CACHE_HOME=" + shell_quote(path("cache")));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("camsim: SD card image " + image + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("camsim: the default card camsim makes now is a 4 GiB SDHC card with one FAT32 "
                                  "partition at 4 MiB, 32 KiB clusters: move this image away and camsim makes one "
                                  "there\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("(new"), std::string::npos) << run.output;
        EXPECT_EQ(std::filesystem::file_size(image), size);
        EXPECT_TRUE(test_support::read_image_range(image, 0, 8 << 20) == before) << "the image was written";
    }
}

TEST_F(CamsimSd, AUsersImageIsUsedAsItIs)
{
    FatImage fat = FatImage::format(16, 16384);
    std::vector<uint8_t> data = test_support::pattern_bytes(5000, 1);
    fat.put("/KEEP.DAT", data);
    // A size that is not a whole number of blocks: its tail must survive too.
    fat.bytes.insert(fat.bytes.end(), 100, 0x77);
    std::string image = path("mine.img");
    write(image, fat.bytes);
    for (const char *type : {"sdhc", "sdsc", "sdv1", "mmc"}) {
        SCOPED_TRACE(type);
        CommandResult run = camsim("--sd " + shell_quote(image) + " --sd-type " + type);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos) << run.output;
        EXPECT_EQ(read(image), fat.bytes) << "start-up only reads the card";
    }
    CommandResult empty = camsim("--sd none");
    EXPECT_EQ(empty.status, 0) << empty.output;
}

TEST_F(CamsimSd, RefusedImagesAndOptions)
{
    std::string locked = path("locked.img");
    write(locked, FatImage::format(12, 1024).bytes);
    int holder = open(locked.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::string tiny = path("tiny.img");
    write(tiny, std::vector<uint8_t>(100, 0));
    struct Case {
        const char *what;
        std::string args;
        const char *says;
    };
    const Case cases[] = {
        {"missing image", "--sd " + shell_quote(path("missing.img")), "cannot open the SD card image"},
        {"a directory", "--sd " + shell_quote(dir_.string()), "cannot open the SD card image"},
        {"less than a block", "--sd " + shell_quote(tiny), "less than one 512-byte block"},
        {"in use by another simulator", "--sd " + shell_quote(locked), "in use by another program"},
        {"unknown card kind", "--sd-type sdxc", "--sd-type takes sdhc, sdsc, sdv1 or mmc"},
        {"no value", "--sd", "--sd needs a value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    close(holder);
    EXPECT_EQ(std::filesystem::file_size(tiny), 100u) << "a refused image is left alone";
}

// A card of a kind holds only so much: an 8 GiB image taken as a standard-capacity card once
// had its byte addresses wrap at 4 GiB and a save write over an earlier file. The images are
// sparse files: their size costs no disk.
TEST_F(CamsimSd, ImagesLargerThanTheirKindOfCardAreRefused)
{
    constexpr uintmax_t kGiB = 1ull << 30;
    struct Case {
        const char *type;
        uintmax_t size;
        bool taken;
        const char *says;
    };
    const Case cases[] = {
        {"sdsc", 2 * kGiB, true, ""},
        {"sdsc", 2 * kGiB + 512, false, "holds 2147484160 bytes: an SDSC card holds at most 2 GiB (2147483648 bytes)"},
        {"sdsc", 8 * kGiB, false, "holds 8589934592 bytes: an SDSC card holds at most 2 GiB"},
        {"sdv1", 2 * kGiB, true, ""},
        {"sdv1", 8 * kGiB, false, "an SD version 1 card holds at most 2 GiB"},
        {"mmc", 2 * kGiB, true, ""},
        {"mmc", 8 * kGiB, false, "an MMC card holds at most 2 GiB"},
        {"sdhc", 8 * kGiB, true, ""},
        {"sdhc", 32 * kGiB, true, ""},
        {"sdhc", 32 * kGiB + 512, false,
         "an SDHC card holds at most 32 GiB (34359738368 bytes); larger cards are not simulated"},
    };
    std::string image = path("large.img");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + std::to_string(c.size) + " bytes");
        write(image, {});
        std::filesystem::resize_file(image, c.size);
        CommandResult run = camsim("--sd " + shell_quote(image) + " --sd-type " + c.type);
        if (c.taken) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_NE(run.output.find("camsim: the SD card image '" + image + "' holds "), std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "nothing ran: " << run.output;
        }
        EXPECT_EQ(std::filesystem::file_size(image), c.size);
    }
}

// A save on a card image camsim may not write, or cannot: the image stays as it was, and camsim
// says why. One without write permission is a write-protected card, for root too (root once
// wrote it anyway); a disk that refuses the writes (here every write past 0 bytes fails with
// EFBIG, SIGXFSZ ignored) is reported with the system's reason.
TEST_F(CamsimSd, ASaveOnAnImageThatMayNotOrCannotBeWrittenLeavesItAsItWas)
{
    // Freeze, then save; the save is over well before 8 s.
    std::string script = path("save.txt");
    std::ofstream(script) << "at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\nat 2100 release\n";
    std::string image = path("card.img");
    struct Case {
        const char *what;
        bool write_protected;
        std::string before;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"no write permission", true, "", 0,
         "camsim: the SD card image '" + image + "' may not be written: the card is write-protected, its writes fail"},
        {"a full disk", false, "trap '' XFSZ; ulimit -f 0;", 1,
         "camsim: writing the SD card image '" + image + "' failed: block "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(image);
        FatImage fat = FatImage::format(16, 16384);
        write(image, fat.bytes);
        chmod(image.c_str(), c.write_protected ? 0444 : 0644);
        CommandResult run = run_command(c.before + " " + shell_quote(CAMSIM_PATH) + " --headless --run-ms 8000 --sd " +
                                        shell_quote(image) + " --script " + shell_quote(script));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        if (!c.write_protected) {
            EXPECT_NE(run.output.find(": File too large"), std::string::npos) << "the system's reason: " << run.output;
        }
        EXPECT_NE(run.output.find("8000 ms simulated"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos)
            << "a locked card is no protocol error: " << run.output;
        EXPECT_TRUE(read(image) == fat.bytes) << "the image was written";
        struct stat st;
        ASSERT_EQ(stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.write_protected ? 0444u : 0644u);
    }
    // With write permission the same save lands on the card.
    chmod(image.c_str(), 0644);
    write(image, FatImage::format(16, 16384).bytes);
    CommandResult run = camsim("--run-ms 8000 --sd " + shell_quote(image) + " --script " + shell_quote(script));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("write-protected"), std::string::npos) << run.output;
    FatImage saved;
    saved.bytes = read(image);
    EXPECT_TRUE(saved.extract("/IMAGE000.BMP").has_value()) << saved.mdir().output;
}

TEST_F(CamsimSd, AnImageWithoutWritePermissionIsOpenedForReadingOnly)
{
    std::string file = path("locked.img");
    const std::vector<uint8_t> content(8 * 512, 0x5A);
    write(file, content);
    chmod(file.c_str(), 0444);
    std::string error;
    std::unique_ptr<camsim::CardImage> image = camsim::CardImage::open(file, error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_TRUE(image->read_only());
    std::vector<uint8_t> block(512, 0xC3), back(512);
    EXPECT_FALSE(image->write(3, block.data())) << "written as root would";
    ASSERT_TRUE(image->read(3, back.data()));
    EXPECT_EQ(back, std::vector<uint8_t>(512, 0x5A));
    EXPECT_TRUE(image->flush());
    EXPECT_TRUE(image->failure().empty()) << image->failure();
    // Readers share it; one that writes would have to have it alone.
    std::unique_ptr<camsim::CardImage> second = camsim::CardImage::open(file, error);
    EXPECT_NE(second, nullptr) << error;
    image.reset();
    second.reset();
    EXPECT_TRUE(read(file) == content);

    chmod(file.c_str(), 0644);
    std::unique_ptr<camsim::CardImage> writer = camsim::CardImage::open(file, error);
    ASSERT_NE(writer, nullptr) << error;
    EXPECT_FALSE(writer->read_only());
    chmod(file.c_str(), 0444);
    EXPECT_EQ(camsim::CardImage::open(file, error), nullptr);
    EXPECT_NE(error.find("is in use by another program"), std::string::npos) << error;
}

TEST_F(CamsimSd, ImageFileIsWrittenThroughAtEachBlock)
{
    RUNS_NO_FIRMWARE();
    std::string file = path("card.img");
    write(file, std::vector<uint8_t>(8 * 512 + 10, 0));
    std::string error;
    std::unique_ptr<camsim::CardImage> image = camsim::CardImage::open(file, error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->blocks(), 8u);
    std::vector<uint8_t> block(512, 0xC3), back(512);
    ASSERT_TRUE(image->write(3, block.data()));
    // Another reader sees it at once, before any flush.
    std::vector<uint8_t> now = read(file);
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 3 * 512, now.begin() + 4 * 512), block);
    ASSERT_TRUE(image->read(3, back.data()));
    EXPECT_EQ(back, block);
    EXPECT_FALSE(image->read(8, back.data()));
    EXPECT_FALSE(image->write(8, block.data())) << "the partial tail is not a block";
    EXPECT_TRUE(image->flush());
    EXPECT_EQ(std::filesystem::file_size(file), 8u * 512 + 10);
}

} // namespace

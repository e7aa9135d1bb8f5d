// camsim --sd and --sd-type, and the image file behind the card: a user's image is never
// truncated, reformatted or written by two simulators at once; the default image is made once.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/processor.h"
#include "tools/camsim/card_image.h"

namespace {

using test_support::CommandResult;
using test_support::FatImage;
using test_support::run_command;
using test_support::shell_quote;

// Runs the camsim program as a child process against image files in a private scratch directory,
// and checks its exit status, its output and the bytes left on disk. Each test builds its images
// there, starts the simulator through one helper that puts the test's options last, then reads the
// files back to compare. The last test skips the program and calls the card image class directly.
// Setup creates the directory and teardown removes it with everything in it, so no image outlives
// its test.
class CamsimSd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() / ("camsim-sd-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    CommandResult camsim(const std::string &args, const std::string &env = "")
    {
        // The env text is a shell prefix, either a plain assignment or an `env -u ...` command, so
        // it has to come before the program's path.
        return run_command(env + " " + shell_quote(CAMSIM_PATH) + test_support::CamsimProcessorOptions() +
                           " --headless --run-ms 1500 " + args);
    }
    static void write(const std::string &file, const std::vector<uint8_t> &bytes)
    {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before a simulator or a lock touches it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> read(const std::string &file)
    {
        // Opening at the end makes tellg() give the size; the seek back to 0 must come before the
        // read. The file has to exist, since a failed open gives -1 as its size.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    std::filesystem::path dir_;
};

TEST_F(CamsimSd, DefaultImageIsMadeOnceAndSaidWhereItIs)
{
    std::string env = "XDG_CACHE_HOME=" + shell_quote(path("cache"));
    std::string image = path("cache/camsim/sdcard.img");
    CommandResult first = camsim("", env);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(image + " (new"), std::string::npos) << first.output;
    // This one must stop the test, because file_size throws on a missing file.
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(std::filesystem::file_size(image), 64u * 1024 * 1024);
    // With -n fsck.fat only reads, so the check cannot alter the image that the second run is
    // compared with. The verbose output names the width of the FAT entries, which shows that the
    // volume is FAT32.
    CommandResult check = run_command("/usr/sbin/fsck.fat -n -v " + shell_quote(image));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("32 bit entries"), std::string::npos) << check.output;

    std::vector<uint8_t> before = read(image);
    CommandResult second = camsim("", env);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find(image), std::string::npos);
    EXPECT_EQ(second.output.find("(new"), std::string::npos) << "made again";
    EXPECT_EQ(read(image), before);

    // Without XDG_CACHE_HOME the image goes under the home directory.
    CommandResult home = camsim("", "env -u XDG_CACHE_HOME HOME=" + shell_quote(path("home")));
    ASSERT_EQ(home.status, 0) << home.output;
    EXPECT_TRUE(std::filesystem::exists(path("home/.cache/camsim/sdcard.img"))) << home.output;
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
    // The image is not rewritten between kinds, so a change made under one of them would still
    // show in the comparison.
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
    // A flock belongs to one open of the file, so the simulator's own open conflicts with it even
    // though this process started the simulator. The descriptor must stay open until the loop is
    // done.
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
    // The helper appends these arguments at the very end, so a bare --sd really has nothing after
    // it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    close(holder);
    EXPECT_EQ(std::filesystem::file_size(tiny), 100u) << "a refused image is left alone";
}

TEST_F(CamsimSd, ImageFileIsWrittenThroughAtEachBlock)
{
    RUNS_NO_FIRMWARE();
    std::string file = path("card.img");
    // 4106 bytes make eight whole blocks, numbered 0 to 7, and a tail of 10 bytes.
    write(file, std::vector<uint8_t>(8 * 512 + 10, 0));
    std::string error;
    std::unique_ptr<camsim::CardImage> image = camsim::CardImage::open(file, error);
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->blocks(), 8u);
    std::vector<uint8_t> block(512, 0xC3), back(512);
    ASSERT_TRUE(image->write(3, block.data()));
    // Another reader sees it at once, before any flush.
    std::vector<uint8_t> now = read(file);
    // Block 3 covers bytes 1536 to 2047. The file began as zeros, so 0xC3 there can only come from
    // the write.
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 3 * 512, now.begin() + 4 * 512), block);
    ASSERT_TRUE(image->read(3, back.data()));
    EXPECT_EQ(back, block);
    // Block 8 would start at byte 4096, where only the 10 tail bytes are left.
    EXPECT_FALSE(image->read(8, back.data()));
    EXPECT_FALSE(image->write(8, block.data())) << "the partial tail is not a block";
    EXPECT_TRUE(image->flush());
    // Still 4106 bytes: the refused write neither padded the tail to a block nor cut it off.
    EXPECT_EQ(std::filesystem::file_size(file), 8u * 512 + 10);
}

} // namespace

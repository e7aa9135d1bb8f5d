// camsim's files as a user meets them: no output option or script command ever writes over the
// card image, the camera picture or the script; a failed write keeps what was at its path and
// removes nothing; inputs that cannot be read, times the simulated clock cannot hold and
// pictures past the size limit stop camsim before the run with exit code 2; an offending word
// comes back quoted and short.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/png_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/default_card.h"
#include "tools/imageio/png_file.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::FatImage;
using test_support::run_command;
using test_support::shell_quote;

class CamsimFiles : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // camsim run headless in the test's directory; `before` goes first in the same shell. None
    // of these runs takes long: one that would (a time that is not refused) is stopped.
    CommandResult camsim(const std::string &args, const std::string &before = "")
    {
        return run_command("cd " + shell_quote(dir_.string()) + " && " + before + " timeout 120 " +
                           shell_quote(CAMSIM) + " --headless " + args);
    }
    // The same with every write to a file failing (EFBIG), as on a disk that is full: it fails
    // for root too. SIGXFSZ is ignored, so that camsim sees the failure.
    CommandResult camsim_on_full_disk(const std::string &args) { return camsim(args, "trap '' XFSZ; ulimit -f 0;"); }
    static void put(const std::string &file, const std::string &bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The whole file in one read; empty when it cannot be read.
    static std::string get(const std::string &file)
    {
        try {
            std::vector<uint8_t> bytes = test_support::read_image(file);
            return std::string(bytes.begin(), bytes.end());
        } catch (const std::runtime_error &) {
            return {};
        }
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    void make_card_and_camera()
    {
        std::vector<uint8_t> card = FatImage::format(12, 1024).bytes;
        put(path("card.img"), std::string(card.begin(), card.end()));
        std::string error;
        ASSERT_TRUE(imageio::write_png(path("camera.png"), sim::Image(64, 48, 0x336699), error)) << error;
    }

    test_support::TempDir scratch_{"camsim-files"};
    const fs::path &dir_ = scratch_.path();
};

TEST_F(CamsimFiles, NoOutputMayBeAnInput)
{
    make_card_and_camera();
    put(path("status.txt"), "at 100 status\n");
    put(path("shoots_card.txt"), "at 100 status\nat 200 screenshot card.img\n");
    put(path("shoots_itself.txt"), "at 100 screenshot shoots_itself.txt\n");
    fs::create_symlink("card.img", path("link.img"));
    fs::create_hard_link(path("card.img"), path("hard.img"));
    const std::string inputs = "--sd card.img --camera camera.png ";
    struct Case {
        const char *what;
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"screenshot on the card image", inputs + "--run-ms 500 --screenshot card.img",
         "camsim: --screenshot: 'card.img' is the SD card image: camsim never writes over a file it reads"},
        {"screenshot on a link to it", inputs + "--run-ms 500 --screenshot link.img",
         "camsim: --screenshot: 'link.img' is the SD card image 'card.img'"},
        {"stats on a hard link to it", inputs + "--run-ms 500 --stats hard.img",
         "camsim: --stats: 'hard.img' is the SD card image 'card.img'"},
        {"stats on the camera picture", inputs + "--run-ms 500 --stats camera.png",
         "camsim: --stats: 'camera.png' is the camera picture"},
        {"screenshot on the script", inputs + "--script status.txt --screenshot status.txt",
         "camsim: --screenshot: 'status.txt' is the script"},
        {"the script's screenshot on the card image", inputs + "--script shoots_card.txt",
         "camsim: shoots_card.txt:2: screenshot: 'card.img' is the SD card image"},
        {"the script's screenshot on the script", inputs + "--script shoots_itself.txt",
         "camsim: shoots_itself.txt:1: screenshot: 'shoots_itself.txt' is the script"},
        {"screenshot on the default card image",
         "--run-ms 500 --screenshot " + shell_quote(path("cache/camsim/sdcard.img")),
         "camsim: --screenshot: '" + path("cache/camsim/sdcard.img") + "' is the SD card image:"},
    };
    const std::string card = get(path("card.img")), camera = get(path("camera.png"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = camsim(c.args, "XDG_CACHE_HOME=" + shell_quote(path("cache")));
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("simulated"), std::string::npos) << "refused before the run: " << run.output;
        // Compared whole, not printed: a megabyte of image in a failure message helps nobody.
        EXPECT_TRUE(get(path("card.img")) == card) << "the card image was written";
        EXPECT_TRUE(get(path("camera.png")) == camera) << "the camera picture was written";
        EXPECT_EQ(get(path("status.txt")), "at 100 status\n");
        EXPECT_EQ(get(path("shoots_itself.txt")), "at 100 screenshot shoots_itself.txt\n");
    }
    CommandResult check =
        test_support::fsck_file(path("cache/camsim/sdcard.img"), camsim::kDefaultPartitionStart * 512ull);
    EXPECT_EQ(check.status, 0) << "the default image still holds its FAT volume: " << check.output;
}

TEST_F(CamsimFiles, AFailedWriteKeepsWhatWasThereAndRemovesNothing)
{
    put(path("old.png"), "old picture");
    put(path("target.png"), "old target");
    fs::create_symlink("target.png", path("link.png"));
    put(path("old.json"), "old stats");
    put(path("shoot.txt"), "at 100 screenshot old.png\n");
    // A full device: a node of our own standing for /dev/full where the system lets us make one
    // (root, who could also remove /dev/full itself: the PNG writer once removed the path it
    // could not write, device nodes included), else /dev/full, which this account cannot remove.
    const bool own_full = mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    const std::string full = own_full ? std::string("full") : std::string("/dev/full");
    struct Case {
        const char *what;
        std::string args;
        bool full_disk;
        std::string says;
    };
    std::vector<Case> cases = {
        {"screenshot over a file", "--sd none --run-ms 300 --screenshot old.png", true,
         "camsim: --screenshot: cannot write 'old.png': File too large"},
        {"screenshot through a link", "--sd none --run-ms 300 --screenshot link.png", true,
         "camsim: --screenshot: cannot write 'link.png': File too large"},
        {"the script's screenshot", "--sd none --script shoot.txt", true,
         "camsim: shoot.txt:1: cannot write 'old.png': File too large"},
        {"stats over a file", "--sd none --run-ms 300 --stats old.json", true,
         "camsim: --stats: cannot write 'old.json': File too large"},
        // The stream was once checked before it was flushed: exit code 0.
        {"stats to a full device", "--sd none --run-ms 300 --stats " + full, false,
         "camsim: --stats: cannot write '" + full + "': No space left on device"},
        {"screenshot to a full device", "--sd none --run-ms 300 --screenshot " + full, false,
         "camsim: --screenshot: cannot write '" + full + "': No space left on device"},
    };
    const std::vector<std::string> before = names();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = c.full_disk ? camsim_on_full_disk(c.args) : camsim(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(get(path("old.png")), "old picture");
        EXPECT_EQ(get(path("target.png")), "old target");
        EXPECT_TRUE(fs::is_symlink(path("link.png")));
        EXPECT_EQ(get(path("old.json")), "old stats");
        EXPECT_EQ(names(), before) << "nothing removed, nothing half-made left";
        EXPECT_TRUE(fs::is_character_file(own_full ? path("full") : full));
    }
    // With room on the disk the same outputs are written, the link kept.
    CommandResult run = camsim("--sd none --run-ms 300 --screenshot link.png --stats old.json");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(path("link.png")));
    sim::Image shot;
    std::string error;
    EXPECT_TRUE(imageio::read_png(path("target.png"), shot, error)) << error;
    EXPECT_NE(get(path("old.json")).find("\"sim_ms\": 300.000"), std::string::npos) << get(path("old.json"));
}

TEST_F(CamsimFiles, TimesTheSimulatedClockCannotHoldAreRefused)
{
    put(path("late.txt"), "at 100 status\nat 18446744074 status\n");
    struct Case {
        std::string args;
        std::string says;
    };
    const std::string limit = "at most 17280000000 ms (200 days), what the simulated clock can hold";
    const Case cases[] = {
        // 18446744074 ms is just past 2^64 ps: it wrapped to a run of 0 ms.
        {"--run-ms 18446744074", "camsim: --run-ms takes " + limit + ", not '18446744074'"},
        {"--run-ms 17280000001", "camsim: --run-ms takes " + limit + ", not '17280000001'"},
        {"--run-ms 999999999999999999999999", "camsim: --run-ms takes " + limit},
        {"--script late.txt", "camsim: late.txt:2: expected a time of " + limit + ", not '18446744074'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult run = camsim("--sd none " + c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("simulated at"), std::string::npos) << "nothing ran: " << run.output;
    }
}

TEST_F(CamsimFiles, InputsThatCannotBeReadAreRefusedNamingTheFile)
{
    fs::create_directory(path("folder"));
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        // A directory opens like a file; read as a stream it once passed for an empty script.
        {"--sd none --script folder", "camsim: cannot read the script 'folder': Is a directory"},
        {"--sd none --run-ms 100 --camera folder", "camsim: --camera: cannot read 'folder': Is a directory"},
        {"--sd folder --run-ms 100", "camsim: cannot open the SD card image 'folder': Is a directory"},
        {"--sd none --script missing.txt", "camsim: cannot read the script 'missing.txt': No such file or directory"},
        {"--sd none --run-ms 100 --camera missing.png",
         "camsim: --camera: cannot read 'missing.png': No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("simulated at"), std::string::npos) << "nothing ran: " << run.output;
    }
}

// A PNG file of a few dozen bytes whose header claims width x height, with a scrap of pixel data.
std::string png_claiming(uint32_t width, uint32_t height)
{
    return test_support::png_bytes(width, height, test_support::kPngRgb, std::string(10, '\0'));
}

TEST_F(CamsimFiles, PicturesPastTheSizeLimitAreRefusedBeforeTheirPixels)
{
    struct Case {
        uint32_t width, height;
    };
    // 30000 x 30000 once took 2.7 GB before its missing data was noticed.
    const Case cases[] = {{30000, 30000}, {8193, 1}, {1, 8193}};
    for (const Case &c : cases) {
        std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        put(path("huge.png"), png_claiming(c.width, c.height));
        ASSERT_LT(get(path("huge.png")).size(), 80u);
        CommandResult run = camsim("--sd none --run-ms 100 --camera huge.png");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("camsim: --camera: cannot read 'huge.png': the picture is " + size +
                                  " pixels, more than the 8192 x 8192 taken"),
                  std::string::npos)
            << run.output;
    }
    // Within the limit such a file is read and found short of its data.
    put(path("short.png"), png_claiming(64, 48));
    CommandResult run = camsim("--sd none --run-ms 100 --camera short.png");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("camsim: --camera: cannot read 'short.png': "), std::string::npos) << run.output;
}

TEST_F(CamsimFiles, AnOffendingWordIsQuotedAndShort)
{
    std::string huge(100'000, 'z'); // as long as one argument may be
    put(path("words.txt"), "at 10 press 5 " + std::string(5'000'000, '7') + "\n");
    put(path("nul.txt"), std::string("at 10 ta\0p\n", 11));
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"--zoom " + huge,
         "camsim: --zoom needs a whole number from 1 to 16, not '" + std::string(64, 'z') + "...' (100000 bytes)"},
        {"--run-ms " + shell_quote("1\x1b[2J"),
         "camsim: --run-ms needs a whole number of milliseconds above 0, not '1\\x1B[2J'"},
        {"--sd-type " + shell_quote("sd\nxc"), "camsim: --sd-type takes sdhc, sdsc, sdv1 or mmc, not 'sd\\nxc'"},
        {shell_quote("--\x07"), "camsim: unknown option '--\\x07'"},
        {"--sd none --script words.txt", "camsim: words.txt:1: expected Y as a whole number from 0 to 239, not '" +
                                             std::string(64, '7') + "...' (5000000 bytes)"},
        {"--sd none --script nul.txt", "not 'ta\\x00p'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, 2) << run.output.substr(0, 1000);
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output.substr(0, 1000);
        EXPECT_LT(run.output.size(), 8000u) << "the message and the usage, no more";
        EXPECT_EQ(std::count_if(run.output.begin(), run.output.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20 && ch != '\n'; }),
                  0)
            << "control bytes printed as they are";
    }
}

} // namespace

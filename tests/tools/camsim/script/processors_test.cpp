// camsim runs one script on both processors, the PC build of the firmware and the board image on
// the Arm processor, in one test: a person freezes the camera's picture and saves it to a fresh
// card. What comes out, every picture the panel holds and the card with the saved file, must be
// the same byte for byte; only when each picture comes may differ (the Arm processor spends
// simulated time on its instructions, so its save takes longer).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tests/support/viewer/bmp.h"
#include "tests/support/viewer/viewer.h"

namespace {

using test_support::CommandResult;
using test_support::FatImage;
using test_support::shell_quote;

// The board build whose camera.elf the Arm run executes: CAMERA_ARM_DIR when set, as for the
// scenario tests' Arm runs, else the one this build was configured with.
std::string ArmDir()
{
    const char *dir = std::getenv("CAMERA_ARM_DIR");
    return dir != nullptr && *dir != 0 ? dir : CAMERA_ARM_BUILD;
}

struct Scratch : test_support::TempDir {
    Scratch() : TempDir("camsim-processors") {}
};

std::vector<uint8_t> ReadFile(const std::string &path) { return test_support::read_image(path); }

// Card images and pictures are written sparse and read in one read (tests/support/image_file.h).
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) { test_support::write_image(path, bytes); }

// Screenshots every 200 ms from the end of start-up to the end of the run: long enough for the
// save and its two-second report on either processor, with time to spare. Freeze is touched at
// 1600 ms, Save at 2600 ms: each picture before them is held for several shots.
constexpr unsigned kFirstShot = 1000, kShotEvery = 200, kLastShot = 12000;

std::string ShotName(unsigned ms) { return "shot" + std::to_string(ms) + ".png"; }

// What the panel showed, as the run of screenshots gives it: each picture the panel held, in
// order, with the time it was first taken.
struct Shown {
    std::vector<uint8_t> png; // the screenshot's file
    unsigned from_ms;
};

// A picture taken once only, between two others, is the panel caught while it was painting; when
// such an instant falls differs between processors, so only pictures the panel held for two shots
// or more are compared.
std::vector<Shown> HeldPictures(const std::string &dir)
{
    std::vector<Shown> held;
    std::vector<uint8_t> last;
    unsigned run = 0, since = 0;
    for (unsigned ms = kFirstShot; ms <= kLastShot + kShotEvery; ms += kShotEvery) {
        std::vector<uint8_t> png = ms <= kLastShot ? ReadFile(dir + "/" + ShotName(ms)) : std::vector<uint8_t>{};
        if (ms <= kLastShot && png == last) {
            ++run;
            continue;
        }
        if (run >= 2 && (held.empty() || held.back().png != last)) {
            held.push_back({last, since});
        }
        last = png;
        run = 1;
        since = ms;
    }
    return held;
}

TEST(CamsimOnBothProcessors, AFreezeAndSaveShowTheSamePicturesAndLeaveTheSameCard)
{
    const std::string elf = ArmDir() + "/camera.elf";
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf
                                              << " is missing: build the board first (cmake --preset arm && "
                                                 "cmake --build --preset arm)";
    Scratch scratch;
    const sim::Image still = test_support::TestPicture();
    test_support::write_png(scratch / "camera.png", still);
    // One fresh volume, copied for each run, so that the cards start the same to the byte.
    const std::vector<uint8_t> fresh = FatImage::format(32, test_support::kFat32Kib).bytes;
    // Freeze, then save; the shots are named by their time and written to the run's folder.
    {
        // In time order; at equal times the touch comes first.
        std::multimap<unsigned, std::string> commands = {
            {1600, "press 260 115"}, {1700, "release"}, {2600, "press 260 155"}, {2700, "release"}};
        for (unsigned ms = kFirstShot; ms <= kLastShot; ms += kShotEvery) {
            commands.emplace(ms, "screenshot " + ShotName(ms));
        }
        std::ofstream script(scratch / "save.txt");
        for (const auto &[ms, command] : commands) {
            script << "at " << ms << " " << command << "\n";
        }
    }
    struct Processor {
        const char *name;
        std::string options;
    };
    const Processor processors[] = {{"pc", ""}, {"arm", " --elf " + shell_quote(elf)}};
    for (const Processor &p : processors) {
        SCOPED_TRACE(p.name);
        std::filesystem::create_directories(scratch / p.name);
        WriteFile(scratch / (std::string(p.name) + "/card.img"), fresh);
        CommandResult run = test_support::run_command(
            "cd " + shell_quote(scratch / p.name) + " && " + shell_quote(CAMSIM) + p.options + " --headless --camera " +
            shell_quote(scratch / "camera.png") + " --sd card.img --script " + shell_quote(scratch / "save.txt"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::to_string(kLastShot) + " ms simulated"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("0 model error(s)"), std::string::npos) << run.output;
    }

    // The pictures: live, frozen, the report while writing, the report of the saved file, and
    // frozen again once it has cleared.
    const std::vector<Shown> pc = HeldPictures(scratch / "pc"), arm = HeldPictures(scratch / "arm");
    ASSERT_EQ(pc.size(), 5u) << "pictures held on the PC processor";
    ASSERT_EQ(arm.size(), pc.size()) << "pictures held on the Arm processor";
    const char *what[] = {"live", "frozen", "writing", "saved", "cleared"};
    for (size_t i = 0; i < pc.size(); ++i) {
        SCOPED_TRACE(testing::Message() << what[i] << ": from " << pc[i].from_ms << " ms on the PC processor, "
                                        << arm[i].from_ms << " ms on the Arm processor");
        EXPECT_TRUE(pc[i].png == arm[i].png) << "the screenshots differ";
        std::string name = scratch / (std::string("held-") + what[i] + ".png");
        WriteFile(name, pc[i].png);
        EXPECT_EQ(app_test::MessageShown(test_support::read_png(name)), i == 2 || i == 3);
    }
    EXPECT_TRUE(pc[4].png == pc[1].png) << "the report cleared leaves the frozen picture";

    // The cards: the same to the byte, holding the picture the camera saw.
    const std::vector<uint8_t> pc_card = ReadFile(scratch / "pc/card.img"),
                               arm_card = ReadFile(scratch / "arm/card.img");
    EXPECT_TRUE(pc_card == arm_card) << "the card images differ";
    FatImage pc_volume, arm_volume;
    pc_volume.bytes = pc_card;
    arm_volume.bytes = arm_card;
    std::optional<std::vector<uint8_t>> pc_file = pc_volume.extract("/IMAGE000.BMP");
    std::optional<std::vector<uint8_t>> arm_file = arm_volume.extract("/IMAGE000.BMP");
    ASSERT_TRUE(pc_file) << "no IMAGE000.BMP on the PC processor's card";
    ASSERT_TRUE(arm_file) << "no IMAGE000.BMP on the Arm processor's card";
    EXPECT_TRUE(*pc_file == *arm_file) << "the saved files differ";
    EXPECT_TRUE(*pc_file == app_test::ExpectedBmp([&](unsigned x, unsigned y) {
        return app_test::Widened565(sim::rgb565(still.at(x, y)));
    })) << "the file is the camera's picture";
}

// Two runs of one script on the PC processor, a freeze and a save on a fresh card, come out the
// same: every count in --stats (all but the host's own times), the picture at the end and the
// card to the byte. Simulated time must never depend on the host: not on how fast it runs, nor on
// how the firmware's context and the models hand over to each other.
TEST(CamsimOnThePcProcessor, TwoRunsOfOneScriptAreTheSameToTheCount)
{
    Scratch scratch;
    const std::vector<uint8_t> fresh = FatImage::format(32, 65536).bytes;
    // A touch on the picture, then Freeze and Save.
    std::ofstream(scratch / "save.txt") << "at 1000 press 100 100\nat 1050 move 140 120\nat 1100 release\n"
                                           "at 1600 press 260 115\nat 1700 release\nat 2000 press 260 155\n"
                                           "at 2100 release\nat 4500 status\n";
    std::string counts[2];
    std::vector<uint8_t> pictures[2], cards[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string dir = scratch / ("run" + std::to_string(run));
        std::filesystem::create_directories(dir);
        WriteFile(dir + "/card.img", fresh);
        CommandResult result = test_support::run_command(
            "cd " + shell_quote(dir) + " && " + shell_quote(CAMSIM) + " --headless --sd card.img --script " +
            shell_quote(scratch / "save.txt") + " --stats stats.json --screenshot end.png");
        ASSERT_EQ(result.status, 0) << result.output;
        std::ifstream stats(dir + "/stats.json");
        for (std::string line; std::getline(stats, line);) {
            if (line.find("\"host_seconds") == std::string::npos) {
                counts[run] += line + "\n";
            }
        }
        pictures[run] = ReadFile(dir + "/end.png");
        cards[run] = ReadFile(dir + "/card.img");
    }
    EXPECT_NE(counts[0].find("\"register_accesses\""), std::string::npos) << counts[0];
    EXPECT_NE(counts[0].find("\"fast_forwards\""), std::string::npos) << counts[0];
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_FALSE(pictures[0].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the pictures at the end differ";
    EXPECT_TRUE(cards[0] != fresh) << "nothing was saved";
    EXPECT_TRUE(cards[0] == cards[1]) << "the cards differ";
}

} // namespace

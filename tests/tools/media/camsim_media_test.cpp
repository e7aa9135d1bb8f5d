// camsim with a clip as the camera and --record, run as a user runs it, on this run's
// processor: a lossless recording of a script decodes to the screenshots taken at the same
// simulated times and has the frames its length and rate say; the frozen frame saved to the card
// is the clip's frame FFmpeg decodes; what cannot be had is refused before the run; a disk that
// fills ends the run with exit 1 and leaves a recording that plays.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/processor.h"
#include "tests/tools/media/clip_kit.h"
#include "tools/imageio/png_file.h"
#include "tools/media/video_input.h"
#include "tools/media/webcam_source.h"

namespace {

using test_support::CommandResult;
using test_support::shell_quote;

CommandResult Camsim(const std::string &arguments, const std::string &before = "")
{
    return test_support::run_command(before + " " + shell_quote(CAMSIM) + test_support::CamsimProcessorOptions() +
                                     " --headless " + arguments + " 2>&1");
}

void WriteScript(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

sim::Image Png(const std::string &path)
{
    sim::Image picture;
    std::string error;
    EXPECT_TRUE(imageio::read_png(path, picture, error)) << error;
    return picture;
}

std::vector<sim::Image> Decode(const std::string &path)
{
    std::string error;
    std::unique_ptr<media::VideoInput> input = media::VideoInput::open(path, nullptr, error);
    EXPECT_TRUE(input) << path << ": " << error;
    std::vector<sim::Image> frames;
    sim::Image picture;
    int64_t time_us = 0;
    while (input && input->next(picture, time_us, error) == media::VideoInput::Next::frame) {
        frames.push_back(picture);
    }
    return frames;
}

// The panel recorded at 30 and at 10 frames a second: frame k is the panel at start + k / fps,
// exactly as the screenshot at that time; the whole run and the scripted span have the frames
// their lengths say. Between the screenshots the finger freezes the video and the clip moves.
TEST(CamsimRecord, ALosslessRecordingHoldsTheScreenshotsAtTheirTimesAndItsLengthInFrames)
{
    clip_kit::Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p");
    WriteScript(scratch / "run.txt", "at 1000 record start " + scratch / "span.mkv" +
                                         "\n"
                                         "at 1500 screenshot " +
                                         scratch / "at1500.png" +
                                         "\n"
                                         "at 1600 press 260 115\n"
                                         "at 1700 release\n"
                                         "at 1800 screenshot " +
                                         scratch / "at1800.png" +
                                         "\n"
                                         "at 2000 record stop\n"
                                         "at 2100 screenshot " +
                                         scratch / "at2100.png" + "\n");
    CommandResult run = Camsim("--sd none --run-ms 2400 --camera " + scratch / "clip.mp4" + " --script " +
                               scratch / "run.txt" + " --record " + scratch / "whole.mkv" + " --record-fps 30");
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<sim::Image> whole = Decode(scratch / "whole.mkv");
    EXPECT_EQ(whole.size(), 2400u * 30 / 1000);
    std::vector<sim::Image> span = Decode(scratch / "span.mkv");
    EXPECT_EQ(span.size(), 1000u * 30 / 1000);
    struct Shot {
        const char *file;
        unsigned ms;
    };
    for (const Shot &shot : {Shot{"at1500.png", 1500}, Shot{"at1800.png", 1800}, Shot{"at2100.png", 2100}}) {
        SCOPED_TRACE(shot.file);
        sim::Image picture = Png(scratch / shot.file);
        ASSERT_LT(shot.ms * 30 / 1000, whole.size());
        EXPECT_TRUE(whole[shot.ms * 30 / 1000] == picture);
        if (shot.ms >= 1000 && shot.ms < 2000) {
            EXPECT_TRUE(span[(shot.ms - 1000) * 30 / 1000] == picture);
        }
    }
    EXPECT_FALSE(whole[1500 * 30 / 1000] == whole[1800 * 30 / 1000]) << "the recording shows the run going on";
}

// The same run with a clip twice, round its loop and through a freeze: the same recording, byte
// for byte (decoding follows simulated time, never the host's).
TEST(CamsimRecord, TheSameRunWithAClipRecordsTheSameBytes)
{
    clip_kit::Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p", 20);
    WriteScript(scratch / "run.txt",
                "at 2500 press 260 115\nat 2600 release\nat 3200 press 260 115\nat 3300 release\n");
    std::string bytes[2];
    for (int i = 0; i < 2; ++i) {
        std::string file = scratch / ("run" + std::to_string(i) + ".mkv");
        CommandResult run = Camsim("--sd none --run-ms 4000 --camera " + scratch / "clip.mp4" + " --script " +
                                   scratch / "run.txt" + " --record " + file);
        ASSERT_EQ(run.status, 0) << run.output;
        std::ifstream in(file, std::ios::binary);
        bytes[i].assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    EXPECT_GT(bytes[0].size(), 100000u);
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the two recordings differ";
}

// A BMP file as the firmware saves it: 24 bits, rows from the bottom.
sim::Image Bmp(const std::vector<uint8_t> &bytes)
{
    auto word = [&](size_t at) {
        return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    uint32_t offset = word(10), width = word(18), height = word(22);
    sim::Image picture(width, height);
    size_t stride = (width * 3 + 3) / 4 * 4;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = &bytes[offset + (height - 1 - y) * stride + x * 3];
            picture.at(x, y) = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    return picture;
}

// Frozen, then saved: the file on the card holds the frame the panel shows, and that frame is
// FFmpeg's decode of the clip's frame through the sensor's colour conversion.
TEST(CamsimRecord, TheSavedFrameIsTheClipsFrameTheFreezeCaught)
{
    clip_kit::Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p");
    test_support::FatImage card = test_support::FatImage::format(32, test_support::kFat32Kib);
    test_support::write_image(scratch / "card.img", card.bytes);
    WriteScript(scratch / "save.txt", "at 1600 press 260 115\nat 1700 release\nat 1800 screenshot " +
                                          scratch / "frozen.png" + "\nat 2000 press 260 155\nat 2100 release\n");
    CommandResult run = Camsim("--run-ms 6000 --sd " + scratch / "card.img" + " --camera " + scratch / "clip.mp4" +
                               " --script " + scratch / "save.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    auto files = test_support::extract_file(scratch / "card.img", 0, {"/IMAGE000.BMP"});
    ASSERT_TRUE(files["/IMAGE000.BMP"].has_value()) << run.output;
    sim::Image saved = Bmp(*files["/IMAGE000.BMP"]);
    ASSERT_EQ(saved.width, 640u);
    ASSERT_EQ(saved.height, 480u);
    unsigned k = clip_kit::NumberIn(Png(scratch / "frozen.png"));
    EXPECT_EQ(clip_kit::NumberIn(saved), k);
    // The sensor's RGB565 loses up to 7 levels of a component, over the level or two by which
    // two conversions of the frame differ.
    EXPECT_LE(clip_kit::LargestDifference(saved, clip_kit::FfmpegFrame(scratch / "clip.mp4", k), 0, 0, 640, 480), 10);
}

// What cannot be the camera, or a recording, stops camsim before the run: exit 2, the file and
// the reason named.
TEST(CamsimRecord, WhatCannotBeHadIsRefusedBeforeTheRun)
{
    RUNS_NO_FIRMWARE();
    clip_kit::Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "whole.mp4", "-c:v libx264 -pix_fmt yuv420p", 10);
    {
        std::ifstream in(scratch / "whole.mp4", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(scratch / "truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::ofstream(scratch / "notes.mkv") << "not a clip\n";
        std::ofstream(scratch / "run.txt") << "at 100 status\n";
    }
    struct Case {
        std::string arguments;
        std::string said;
    };
    const Case cases[] = {
        {"--camera " + scratch / "truncated.mp4",
         "camsim: --camera: cannot read '" + scratch / "truncated.mp4" + "': Invalid data found when processing input"},
        {"--camera " + scratch / "notes.mkv",
         "camsim: --camera: cannot read '" + scratch / "notes.mkv" + "': Invalid data"},
        {"--camera " + scratch / "missing.webm", "'" + scratch / "missing.webm" + "': No such file or directory"},
        {"--camera /dev/video-none", "camsim: --camera: cannot use the capture device '/dev/video-none'"},
        {"--record " + scratch / "run.txt", "--record needs a .mp4, .mkv or .gif file"},
        {"--camera-once", "--camera-once goes with a clip"},
        {"--record-fps 0", "--record-fps needs a whole number from 1 to 60"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult run = Camsim("--sd none --run-ms 200 --script " + scratch / "run.txt" + " " + c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "nothing ran: " << run.output;
    }
    // A recording onto an input, by another name: refused, the input kept.
    std::filesystem::create_symlink(scratch / "whole.mp4", scratch / "link.mp4");
    uintmax_t size = std::filesystem::file_size(scratch / "whole.mp4");
    CommandResult run =
        Camsim("--sd none --run-ms 200 --camera " + scratch / "whole.mp4" + " --record " + scratch / "link.mp4");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("camsim never writes over a file it reads"), std::string::npos) << run.output;
    EXPECT_EQ(std::filesystem::file_size(scratch / "whole.mp4"), size);
}

// A disk that fills during the run (a file size limit, SIGXFSZ ignored) ends it with exit 1 and
// the reason; the recording so far decodes, frame for frame the panel of its times.
TEST(CamsimRecord, ADiskThatFillsEndsTheRunAndTheRecordingSoFarPlays)
{
    clip_kit::Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p");
    CommandResult run =
        Camsim("--sd none --run-ms 20000 --camera " + scratch / "clip.mp4" + " --record " + scratch / "cut.mkv",
               "trap '' XFSZ; ulimit -f 4096;");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("camsim: recording '" + scratch / "cut.mkv" + "' failed: File too large"),
              std::string::npos)
        << run.output;
    std::vector<sim::Image> frames = Decode(scratch / "cut.mkv");
    EXPECT_GT(frames.size(), 30u);
    EXPECT_LT(frames.size(), 20000u * 30 / 1000);
}

} // namespace

namespace {

// A webcam: the run shows it live and says it cannot be repeated. Needs a V4L2 capture device.
TEST(CamsimWebcam, AWebcamRunShowsTheDeviceAndSaysItCannotBeRepeated)
{
    std::string device = media::first_video_device();
    if (device.empty()) {
        GTEST_SKIP() << "no V4L2 capture device (/dev/video0 to /dev/video63) on this machine";
    }
    clip_kit::Scratch scratch;
    CommandResult run = Camsim("--sd none --run-ms 2000 --camera webcam --screenshot " + scratch / "live.png");
    if (run.status == 2 && run.output.find("cannot use the capture device") != std::string::npos) {
        GTEST_SKIP() << "the device cannot be used here: " << run.output; // in use by another program, say
    }
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(
        run.output.find("camsim: the camera is the live device " + device + ": this run's pictures cannot be repeated"),
        std::string::npos)
        << run.output;
    EXPECT_TRUE(std::filesystem::exists(scratch / "live.png"));
}

// Without a device, --camera webcam stops camsim before the run and says why.
TEST(CamsimWebcam, WithoutADeviceAWebcamIsRefusedBeforeTheRun)
{
    RUNS_NO_FIRMWARE();
    if (!media::first_video_device().empty()) {
        GTEST_SKIP() << "this machine has a V4L2 capture device: " << media::first_video_device();
    }
    CommandResult run = Camsim("--sd none --run-ms 200 --camera webcam");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("camsim: --camera webcam: there is no video capture device"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("ms simulated"), std::string::npos) << "nothing ran: " << run.output;
}

} // namespace

// The recorder on its own: what it writes decodes (by FFmpeg) to the pictures it was handed,
// exactly for the lossless kind and for GIF pictures of few colours; a full disk stops it with
// the system's reason and what was written plays; a file it may not write is left as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/media/clip_kit.h"
#include "tools/media/recorder.h"
#include "tools/media/video_input.h"

namespace {

using clip_kit::Scratch;
using media::Recorder;

// Panel pictures: RGB565 colours widened, as the panel model shows them. `many` gives every
// pixel a colour of its own (video under the controls), otherwise a few flat colours (the
// controls alone); both change from one frame to the next.
sim::Image PanelPicture(unsigned frame, bool many)
{
    sim::Image picture(320, 240);
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            uint32_t rgb = many ? ((x * 7 + frame * 13) & 0xFF) << 16 | ((y + frame * 5) & 0xFF) << 8 | ((x + y) & 0xFF)
                                : ((x / 40 + y / 60 + frame) % 5) * 0x3F1F3F;
            picture.at(x, y) = sim::rgb888(sim::rgb565(rgb));
        }
    }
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

double MeanDifference(const sim::Image &a, const sim::Image &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            sum += std::abs(int(a.pixels[i] >> shift & 0xFF) - int(b.pixels[i] >> shift & 0xFF));
        }
    }
    return sum / double(a.pixels.size() * 3);
}

// A lossy frame is nearer the picture it was made from than to its neighbours: no frame is
// dropped, doubled or moved.
void ExpectClosestToItsOwn(const std::vector<sim::Image> &decoded, const std::vector<sim::Image> &pictures, size_t i)
{
    double own = MeanDifference(decoded[i], pictures[i]);
    if (i > 0) {
        EXPECT_LT(own, MeanDifference(decoded[i], pictures[i - 1])) << "frame " << i;
    }
    if (i + 1 < pictures.size()) {
        EXPECT_LT(own, MeanDifference(decoded[i], pictures[i + 1])) << "frame " << i;
    }
}

struct Kind {
    const char *file;
    bool many_colours;
    int largest; // the largest difference of a component allowed, -1: none
    double mean; // the mean difference allowed
};

// What each kind of recording gives back, frame by frame.
TEST(Recorder, EachKindDecodesToThePicturesHandedIn)
{
    Scratch scratch;
    const Kind kinds[] = {
        {"lossless.mkv", true, 0, 0},
        {"few.gif", false, 0, 0},
        {"many.gif", true, -1, 12.0},
        {"video.mp4", true, -1, 8.0},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.file);
        std::string error;
        std::unique_ptr<Recorder> recorder = Recorder::open(scratch / kind.file, 320, 240, 30, {}, error);
        ASSERT_TRUE(recorder) << error;
        std::vector<sim::Image> pictures;
        for (unsigned frame = 0; frame < 45; ++frame) {
            pictures.push_back(PanelPicture(frame, kind.many_colours));
            ASSERT_TRUE(recorder->add(pictures.back()));
        }
        ASSERT_TRUE(recorder->finish(error)) << error;
        std::vector<sim::Image> decoded = Decode(scratch / kind.file);
        ASSERT_EQ(decoded.size(), pictures.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            if (kind.largest >= 0) {
                ASSERT_EQ(clip_kit::LargestDifference(decoded[i], pictures[i], 0, 0, 320, 240), kind.largest)
                    << "frame " << i;
            }
            ASSERT_LE(MeanDifference(decoded[i], pictures[i]), kind.mean) << "frame " << i;
            ExpectClosestToItsOwn(decoded, pictures, i);
        }
    }
}

// A panel at rest: pictures repeated, in runs of one to four, still give one frame each, every
// one the picture of its time (the lossless and GIF kinds repeat the frame's data, H.264 encodes
// it again).
TEST(Recorder, RepeatedPicturesAreEachAFrameOfTheirOwn)
{
    Scratch scratch;
    const std::pair<const char *, double> kinds[] = {{"rest.mkv", 0.0}, {"rest.gif", 0.0}, {"rest.mp4", 8.0}};
    for (const auto &[file, mean] : kinds) {
        SCOPED_TRACE(file);
        std::string error;
        std::unique_ptr<Recorder> recorder = Recorder::open(scratch / file, 320, 240, 30, {}, error);
        ASSERT_TRUE(recorder) << error;
        std::vector<sim::Image> pictures;
        for (unsigned run = 0; run < 12; ++run) {
            for (unsigned i = 0; i <= run % 4; ++i) {
                pictures.push_back(PanelPicture(run, mean > 0));
                ASSERT_TRUE(recorder->add(pictures.back()));
            }
        }
        ASSERT_TRUE(recorder->finish(error)) << error;
        std::vector<sim::Image> decoded = Decode(scratch / file);
        ASSERT_EQ(decoded.size(), pictures.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            ASSERT_LE(MeanDifference(decoded[i], pictures[i]), mean) << "frame " << i;
        }
    }
}

// A disk that fills (a file size limit, SIGXFSZ ignored, as a full disk refuses the write) stops
// the recording with the system's reason, and what was written so far decodes to the first of
// the frames handed in.
TEST(Recorder, AFullDiskStopsItWithTheReasonAndTheFileSoFarPlays)
{
    Scratch scratch;
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = 2 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::pair<const char *, double> kinds[] = {{"cut.mkv", 0.0}, {"cut.mp4", 8.0}};
    for (const auto &[file, mean] : kinds) {
        SCOPED_TRACE(file);
        std::string error;
        std::unique_ptr<Recorder> recorder = Recorder::open(scratch / file, 320, 240, 30, {}, error);
        ASSERT_TRUE(recorder) << error;
        std::vector<sim::Image> pictures;
        for (unsigned frame = 0; frame < 2000 && recorder->add(PanelPicture(frame, true)); ++frame) {
            pictures.push_back(PanelPicture(frame, true));
        }
        EXPECT_FALSE(recorder->finish(error));
        EXPECT_EQ(error, "File too large");
        std::vector<sim::Image> decoded = Decode(scratch / file);
        EXPECT_GT(decoded.size(), 10u) << "of " << pictures.size();
        ASSERT_LT(decoded.size(), pictures.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            ASSERT_LE(MeanDifference(decoded[i], pictures[i]), mean) << "frame " << i;
            ExpectClosestToItsOwn(decoded, pictures, i);
        }
    }
}

// /dev/full takes no byte: the reason is the device's.
TEST(Recorder, ADeviceThatTakesNothingGivesItsReason)
{
    Scratch scratch;
    std::filesystem::create_symlink("/dev/full", scratch / "full.mkv");
    std::string error;
    std::unique_ptr<Recorder> recorder = Recorder::open(scratch / "full.mkv", 320, 240, 30, {}, error);
    if (recorder) {
        for (unsigned frame = 0; frame < 200 && recorder->add(PanelPicture(frame, true)); ++frame) {}
        EXPECT_FALSE(recorder->finish(error));
    }
    EXPECT_EQ(error, "No space left on device");
}

// A file the caller refuses (camsim's inputs) keeps every byte; a name with another extension
// is not taken at all.
TEST(Recorder, AFileItMayNotWriteIsLeftAsItWas)
{
    Scratch scratch;
    std::ofstream(scratch / "card.mkv") << "the user's own bytes";
    std::string error;
    auto refuse = [](dev_t, ino_t) { return std::string("it is the SD card image"); };
    EXPECT_FALSE(Recorder::open(scratch / "card.mkv", 320, 240, 30, refuse, error));
    EXPECT_EQ(error, "it is the SD card image");
    std::ifstream in(scratch / "card.mkv");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the user's own bytes");

    EXPECT_FALSE(Recorder::open(scratch / "clip.avi", 320, 240, 30, {}, error));
    EXPECT_NE(error.find(".mp4, .mkv or .gif"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(scratch / "clip.avi"));
}

} // namespace

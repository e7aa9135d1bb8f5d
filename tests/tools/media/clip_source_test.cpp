// Clips as the camera's frame source, on their own: every container the viewer promises opens,
// the sensor's frame n shows the clip's frame at n / 30 s, looping or held, with FFmpeg's own
// pixels, in any order it is asked; what cannot be a camera is refused with a reason; a clip
// that breaks during a run keeps its last good frame and says so once.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "sim/parts/camera_sensor.h"
#include "tests/tools/media/clip_kit.h"
#include "tools/media/clip_source.h"

namespace {

using clip_kit::Scratch;
using media::ClipSource;

constexpr unsigned kSensorFps = sim::CameraSensor::kFramesPerSecond;

std::shared_ptr<ClipSource> Open(const std::string &path, ClipSource::AtEnd at_end = ClipSource::AtEnd::loop)
{
    std::string error;
    std::shared_ptr<ClipSource> clip = ClipSource::open(path, kSensorFps, at_end, error);
    EXPECT_TRUE(clip) << path << ": " << error;
    return clip;
}

struct Format {
    const char *name;
    const char *file;    // in the scratch folder
    const char *options; // ffmpeg's output options
    unsigned fps;        // the rate the clip plays at
};

// Every kind of clip --camera promises, each with its frames and their times.
TEST(ClipSource, EveryPromisedFormatOpensWithItsFramesAndLength)
{
    Scratch scratch;
    const Format formats[] = {
        {"MP4 (H.264)", "clip.mp4", "-c:v libx264 -pix_fmt yuv420p", 10},
        {"MKV (FFV1)", "clip.mkv", "-c:v ffv1", 10},
        {"WebM (VP8)", "clip.webm", "-c:v libvpx -b:v 1M", 10},
        {"AVI (MJPEG)", "clip.avi", "-c:v mjpeg -q:v 3", 10},
        {"Y4M", "clip.y4m", "-pix_fmt yuv420p", 10},
        {"animated GIF", "clip.gif", "", 10},
        // A picture sequence has no rate of its own: FFmpeg plays it at 25 a second.
        {"PNG sequence", "seq_%04d.png", "", 25},
    };
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        clip_kit::MakeNumberedClip(scratch / format.file, format.options, 20);
        std::shared_ptr<ClipSource> clip = Open(scratch / format.file);
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->frames(), 20u);
        EXPECT_EQ(clip->length_us(), 20 * 1000000 / format.fps);
        EXPECT_EQ(clip->width(), 640u);
        EXPECT_EQ(clip->height(), 480u);
        // The first sensor frame at or after k / fps s shows the clip's frame k, its number.
        for (unsigned k : {0u, 7u, 19u}) {
            uint64_t n = (uint64_t(k) * kSensorFps + format.fps - 1) / format.fps;
            EXPECT_EQ(clip->frame_for(n), k);
            sim::Image picture;
            clip->render(n, 640, 480, picture);
            EXPECT_EQ(clip_kit::NumberIn(picture), k);
        }
    }
}

// Sensor frame n (30 a second) against the 10 frames a second clip of 40 frames (4 s).
TEST(ClipSource, SensorFramesMapToTheClipsTimeLoopingOrHeld)
{
    Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mkv", "-c:v ffv1");
    std::shared_ptr<ClipSource> looping = Open(scratch / "clip.mkv");
    std::shared_ptr<ClipSource> held = Open(scratch / "clip.mkv", ClipSource::AtEnd::hold);
    ASSERT_TRUE(looping && held);
    struct Case {
        uint64_t sensor_frame;
        size_t looping, held;
    };
    const Case cases[] = {
        {0, 0, 0},    {1, 0, 0},    {2, 0, 0},    {3, 1, 1},     {29, 9, 9},   {119, 39, 39},
        {120, 0, 39}, {121, 0, 39}, {123, 1, 39}, {239, 39, 39}, {240, 0, 39}, {3600 * 30 + 4, 1, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sensor_frame);
        EXPECT_EQ(looping->frame_for(c.sensor_frame), c.looping);
        EXPECT_EQ(held->frame_for(c.sensor_frame), c.held);
    }
    // Looped round, the picture is the first frame's again, decoded afresh.
    sim::Image first, again;
    looping->render(0, 640, 480, first);
    looping->render(100, 640, 480, again);
    looping->render(121, 640, 480, again);
    EXPECT_EQ(first, again);
}

// The pictures are FFmpeg's decode of the clip's frames, to within a level or two of colour
// conversion, and the same whatever order the frames are asked in.
TEST(ClipSource, PicturesAreFfmpegsFramesInAnyOrder)
{
    Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p");
    std::shared_ptr<ClipSource> forward = Open(scratch / "clip.mp4");
    std::shared_ptr<ClipSource> backward = Open(scratch / "clip.mp4");
    ASSERT_TRUE(forward && backward);
    std::vector<sim::Image> in_order;
    for (unsigned k = 0; k < 12; ++k) {
        sim::Image picture;
        forward->render(3 * k, 640, 480, picture);
        in_order.push_back(picture);
    }
    for (unsigned k = 12; k-- > 0;) {
        sim::Image picture;
        backward->render(3 * k, 640, 480, picture);
        EXPECT_EQ(picture, in_order[k]) << "frame " << k << " asked for going back";
    }
    for (unsigned k : {0u, 5u, 11u}) {
        SCOPED_TRACE(k);
        sim::Image reference = clip_kit::FfmpegFrame(scratch / "clip.mp4", k);
        EXPECT_LE(clip_kit::LargestDifference(in_order[k], reference, 0, 0, 640, 480), 3);
    }
}

// Another size than the clip's is scaled as a still picture is: 320 x 240 is the mean of
// each 2 x 2 block.
TEST(ClipSource, AnotherSizeIsScaledAsAStillPictureIs)
{
    Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.mkv", "-c:v ffv1", 4);
    std::shared_ptr<ClipSource> clip = Open(scratch / "clip.mkv");
    ASSERT_TRUE(clip);
    sim::Image full, half;
    clip->render(6, 640, 480, full);
    clip->render(6, 320, 240, half);
    EXPECT_EQ(half, sim::scale_to_fit(full, 320, 240));
}

// What cannot be the camera is refused, with FFmpeg's reason or ours.
TEST(ClipSource, WhatCannotBeACameraIsRefusedWithTheReason)
{
    Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "whole.mp4", "-c:v libx264 -pix_fmt yuv420p");
    {
        // The first half of an MP4 file: its index, at the end, is gone.
        std::ifstream in(scratch / "whole.mp4", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(scratch / "truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::ofstream(scratch / "notes.mkv") << "not a clip at all\n";
        std::ofstream(scratch / "empty.avi");
    }
    clip_kit::Ffmpeg("-f lavfi -i sine=duration=1 " + scratch / "sound.wav");
    struct Case {
        const char *file;
        const char *reason;
    };
    const Case cases[] = {
        {"truncated.mp4", "Invalid data found when processing input"},
        {"notes.mkv", "Invalid data found when processing input"},
        {"empty.avi", "Invalid data found when processing input"},
        {"missing.mp4", "No such file or directory"},
        {"sound.wav", "it holds no video stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        EXPECT_FALSE(ClipSource::open(scratch / c.file, kSensorFps, ClipSource::AtEnd::loop, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A clip names local files only: a playlist that points at the network is refused without a
// connection being tried (a listener on a free port sees none).
TEST(ClipSource, APlaylistThatReachesTheNetworkIsRefusedWithoutConnecting)
{
    Scratch scratch;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.ts";
    std::ofstream(scratch / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                         << url << "\n#EXT-X-ENDLIST\n";
    for (const std::string &camera : {scratch / "list.m3u8", url}) {
        SCOPED_TRACE(camera);
        std::string error;
        auto opening = std::async(std::launch::async, [&] {
            return ClipSource::open(camera, kSensorFps, ClipSource::AtEnd::loop, error) != nullptr;
        });
        // A connection that comes is closed at once, so that the open ends instead of waiting
        // for an answer.
        bool connected = false;
        while (opening.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                connected = true;
                ::close(connection);
            }
        }
        EXPECT_FALSE(opening.get());
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(connected) << "FFmpeg connected to " << url;
    }
    ::close(listener);
}

// A clip cut short while it is the camera (here its file is truncated after opening) holds its
// last good frame and says so once.
TEST(ClipSource, AClipThatBreaksHoldsItsLastGoodFrameAndSaysSoOnce)
{
    Scratch scratch;
    clip_kit::MakeNumberedClip(scratch / "clip.y4m", "-pix_fmt yuv420p");
    std::shared_ptr<ClipSource> clip = Open(scratch / "clip.y4m");
    ASSERT_TRUE(clip);
    std::vector<std::string> told;
    clip->on_break([&](const std::string &message) { told.push_back(message); });
    sim::Image picture;
    clip->render(3 * 5, 640, 480, picture);
    ASSERT_EQ(clip_kit::NumberIn(picture), 5u);
    // Ten frames left of the forty: the clip ends early as it is decoded again from the top.
    uintmax_t frame_bytes = std::filesystem::file_size(scratch / "clip.y4m") / 40;
    std::filesystem::resize_file(scratch / "clip.y4m", frame_bytes * 10);
    clip->render(3 * 2, 640, 480, picture); // going back: decoded again from the start
    EXPECT_EQ(clip_kit::NumberIn(picture), 2u);
    clip->render(3 * 30, 640, 480, picture);
    unsigned held = clip_kit::NumberIn(picture);
    EXPECT_LT(held, 10u) << "the last good frame";
    clip->render(3 * 35, 640, 480, picture);
    EXPECT_EQ(clip_kit::NumberIn(picture), held);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(scratch / "clip.y4m"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("last good frame"), std::string::npos) << told[0];
}

} // namespace

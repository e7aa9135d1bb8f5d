// Clips for the camera's tests, made by the ffmpeg program from its own test sources, and
// FFmpeg's own decode of their frames as the reference a picture is held against.
//
// The numbered clip: 640 x 480 at 10 frames a second, 40 frames, each with its frame number
// drawn in binary as six blocks of 30 x 40 pixels (block b at columns 40 + 30 b, rows 80 to 119,
// white for a 1, black for a 0: where the viewer's 1:1 view shows it, clear of the controls),
// the rest a coloured gradient that shifts 16 levels a frame so that neighbouring frames differ
// everywhere.
#pragma once

#include <string>

#include "sim/core/image.h"
#include "tests/support/temp_dir.h"

namespace clip_kit {

constexpr unsigned kClipFps = 10;
constexpr unsigned kClipFrames = 40;
constexpr unsigned kBits = 6;

// A scratch folder for one test, removed after it.
struct Scratch : test_support::TempDir {
    Scratch() : TempDir("media-clips") {}
};

// Runs ffmpeg with `arguments` (after -y -v error); fails the test when it fails.
void Ffmpeg(const std::string &arguments);
// Makes the numbered clip at `path`, its container and codec by `codec_options` ("-c:v libx264
// -pix_fmt yuv420p"), `frames` long.
void MakeNumberedClip(const std::string &path, const std::string &codec_options, unsigned frames = kClipFrames);
// Frame `index` of the clip at `path` as the ffmpeg program decodes it (RGB, 8 bits each),
// chroma interpolated at full resolution, as camsim converts it too.
sim::Image FfmpegFrame(const std::string &path, unsigned index);
// The frame number drawn in a picture whose pixel (x, y) shows the clip's (x + dx, y + dy).
unsigned NumberIn(const sim::Image &picture, int dx = 0, int dy = 0);
// The largest difference of any component between two pictures of the same size over the
// rectangle [x0, x1) x [y0, y1), picture `a` at (x, y) against `b` at (x + dx, y + dy).
int LargestDifference(const sim::Image &a, const sim::Image &b, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                      int dx = 0, int dy = 0);

} // namespace clip_kit

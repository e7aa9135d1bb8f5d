/*
 * Builds test clips by running ffmpeg through the shell and reads them back for comparison.
 * MakeNumberedClip and FfmpegFrame both go through Ffmpeg, which records a test failure on a
 * non-zero exit status. NumberIn decodes the blocks that MakeNumberedClip draws, so their
 * coordinates must change together.
 */
#include "tests/tools/media/clip_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/fat_image.h"
#include "tools/imageio/png_file.h"

namespace clip_kit {

void Ffmpeg(const std::string &arguments)
{
    test_support::CommandResult run = test_support::run_command("ffmpeg -nostdin -y -v error " + arguments + " 2>&1");
    // A fatal assertion returns only from this function, so the caller carries on after a failed
    // run.
    ASSERT_EQ(run.status, 0) << "ffmpeg " << arguments << "\n" << run.output;
}

void MakeNumberedClip(const std::string &path, const std::string &codec_options, unsigned frames)
{
    // geq draws each pixel from its position and the frame number N.
    const std::string bits = "between(Y,80,119)*between(X,40,219)";
    // Block b shows bit b of N, lowest bit leftmost: at N = 5, X = 100 gives block 2, and
    // floor(5/4) mod 2 = 1 draws white.
    const std::string bit = "255*mod(floor(N/pow(2,floor((X-40)/30))),2)";
    std::string graph = "geq=lum='if(" + bits + "," + bit + ",mod(X+Y+16*N,200)+28)'" + ":cb='if(" + bits +
                        ",128,mod(X/2+8*N,256))'" + ":cr='if(" + bits + ",128,mod(Y/2+4*N,256))'";
    Ffmpeg("-f lavfi -i \"nullsrc=size=640x480:rate=" + std::to_string(kClipFps) + ",format=yuv444p," + graph +
           "\" -frames:v " + std::to_string(frames) + " " + codec_options + " " + test_support::shell_quote(path));
}

sim::Image FfmpegFrame(const std::string &path, unsigned index)
{
    std::string png = path + ".frame" + std::to_string(index) + ".png";
    // The comma is escaped because a bare one would end the select filter.
    Ffmpeg("-i " + test_support::shell_quote(path) + " -vf \"select=eq(n\\," + std::to_string(index) +
           ")\" -frames:v 1 -pix_fmt rgb24 -sws_flags bilinear+accurate_rnd+full_chroma_int " +
           test_support::shell_quote(png));
    sim::Image picture;
    std::string error;
    EXPECT_TRUE(imageio::read_png(png, picture, error)) << error;
    std::filesystem::remove(png);
    return picture;
}

unsigned NumberIn(const sim::Image &picture, int dx, int dy)
{
    unsigned number = 0;
    for (unsigned b = 0; b < kBits; ++b) {
        // Samples each block's centre, away from edges that lossy codecs blur: block 2 spans
        // columns 100 to 129, so x is 115 before the shift.
        int x = 55 + 30 * static_cast<int>(b) - dx, y = 100 - dy;
        if (x < 0 || y < 0 || unsigned(x) >= picture.width || unsigned(y) >= picture.height) {
            ADD_FAILURE() << "the frame number lies outside the picture";
            // Six bits reach at most 63, so this cannot pass for a frame number.
            return ~0u;
        }
        uint32_t pixel = picture.at(unsigned(x), unsigned(y));
        number |= ((pixel >> 8 & 0xFF) > 128 ? 1u : 0u) << b;
    }
    return number;
}

int LargestDifference(const sim::Image &a, const sim::Image &b, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                      int dx, int dy)
{
    int largest = 0;
    for (unsigned y = y0; y < y1; ++y) {
        for (unsigned x = x0; x < x1; ++x) {
            // The rectangle must lie inside a and, once shifted, inside b.
            uint32_t p = a.at(x, y), q = b.at(unsigned(int(x) + dx), unsigned(int(y) + dy));
            for (int shift = 0; shift <= 16; shift += 8) {
                largest = std::max(largest, std::abs(int(p >> shift & 0xFF) - int(q >> shift & 0xFF)));
            }
        }
    }
    return largest;
}

} // namespace clip_kit

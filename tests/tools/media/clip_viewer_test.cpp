// The whole firmware with a clip as the camera, on this run's processor: the viewer shows the
// clip's frame that the sensor's frame stands for, at its time and round the loop, and a freeze
// keeps the frame it caught while the clip goes on.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/fpga.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/processor.h"
#include "tests/tools/media/clip_kit.h"
#include "tools/media/clip_source.h"

namespace {

// The 1:1 view after start-up shows the frame's top-left corner.
constexpr int kViewX = 0, kViewY = 0;
// Where the panel shows video on screen 0 whatever the controls and the card's message: left of
// the buttons, below the title, above the message box.
constexpr unsigned kVideoX0 = 0, kVideoY0 = 44, kVideoX1 = 210, kVideoY1 = 118;
// The sensor's RGB565 keeps the top 5 or 6 bits of a component (up to 7 levels lost), over the
// level or two by which two colour conversions of the same frame differ.
constexpr int kConversion = 7 + 3;

struct ClipViewer {
    clip_kit::Scratch scratch;
    std::shared_ptr<media::ClipSource> clip;
    std::unique_ptr<sim::Board> board;

    ClipViewer()
    {
        clip_kit::MakeNumberedClip(scratch / "clip.mp4", "-c:v libx264 -pix_fmt yuv420p");
        std::string error;
        clip = media::ClipSource::open(scratch / "clip.mp4", sim::CameraSensor::kFramesPerSecond,
                                       media::ClipSource::AtEnd::loop, error);
        EXPECT_TRUE(clip) << error;
        sim::BoardConfig config;
        config.camera_source = clip;
        rom::install();
        board = test_support::MakeBoard(config);
        board->start(__vector_table);
    }
    void run_to(sim::Time when)
    {
        if (board->now() < when) {
            board->run_for(when - board->now());
        }
    }
    sim::Image screen() const
    {
        sim::Image image;
        board->fpga()->panel()->render(image);
        return image;
    }
    sim::CameraSensor &camera() { return *board->fpga()->camera(); }
};

// At each time the panel shows the clip's frame for the sensor's last frame, FFmpeg's pixels
// through the sensor's colour conversion; past 4 s the clip has started again.
TEST(ClipViewer, ThePanelShowsTheClipsFrameForTheSensorsFrameRoundTheLoop)
{
    ClipViewer v;
    ASSERT_TRUE(v.clip);
    uint64_t first_ms = 0, first_n = 0;
    for (uint64_t ms : {1500, 1550, 2234, 3001, 4700}) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        v.run_to(sim::milliseconds(ms));
        ASSERT_FALSE(v.board->halted()) << v.board->halt_reason();
        uint64_t n = v.camera().frame().number;
        // Frames end 1/30 s apart from when the FPGA started the sensor's clock.
        if (first_ms == 0) {
            first_ms = ms;
            first_n = n;
        }
        EXPECT_NEAR(double(n - first_n), double(ms - first_ms) * 30 / 1000, 1.0);
        size_t k = v.clip->frame_for(n);
        EXPECT_EQ(k, (n / 3) % clip_kit::kClipFrames);
        sim::Image shown = v.screen();
        ASSERT_EQ(clip_kit::NumberIn(shown, kViewX, kViewY), k);
        sim::Image reference = clip_kit::FfmpegFrame(v.scratch / "clip.mp4", static_cast<unsigned>(k));
        EXPECT_LE(clip_kit::LargestDifference(shown, reference, kVideoX0, kVideoY0, kVideoX1, kVideoY1, kViewX, kViewY),
                  kConversion);
    }
    EXPECT_GT(v.camera().frame().number, 120u) << "the clip has looped";
    EXPECT_TRUE(v.board->errors().empty()) << v.board->errors().messages()[0];
}

// Freezing keeps the frame the freeze caught, however far the clip goes on; live again, the
// panel follows the clip.
TEST(ClipViewer, AFreezeKeepsTheFrameItCaughtWhileTheClipGoesOn)
{
    ClipViewer v;
    ASSERT_TRUE(v.clip);
    v.run_to(sim::milliseconds(1500));
    sim::TouchPanel &finger = v.board->touch_panel();
    finger.press(260, 115); // Freeze
    v.run_to(sim::milliseconds(1600));
    finger.release();
    v.run_to(sim::milliseconds(1800));
    ASSERT_EQ(v.board->fpga()->ctrl() & sim::Fpga::kCapture, 0u) << "frozen";
    const sim::Image caught = v.screen();
    unsigned k = clip_kit::NumberIn(caught, kViewX, kViewY);
    v.run_to(sim::milliseconds(3300));
    EXPECT_NE(v.clip->frame_for(v.camera().frame().number), k) << "the clip went on";
    EXPECT_EQ(v.screen(), caught);

    finger.press(260, 115); // live again
    v.run_to(sim::milliseconds(3400));
    finger.release();
    v.run_to(sim::milliseconds(3600));
    EXPECT_EQ(clip_kit::NumberIn(v.screen(), kViewX, kViewY), v.clip->frame_for(v.camera().frame().number));
    EXPECT_NE(clip_kit::NumberIn(v.screen(), kViewX, kViewY), k);
    EXPECT_TRUE(v.board->errors().empty()) << v.board->errors().messages()[0];
}

} // namespace

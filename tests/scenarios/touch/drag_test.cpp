// The whole firmware on the FPGA board: a finger dragged over the video moves the picture with
// it, as far as the frame reaches; and camsim driven by a script does the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/fpga.h"
#include "sim/parts/frame_source.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/processor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tools/imageio/png_file.h"

namespace {

// Screen pixels that show the video (the graphics frame buffer holds the key colour there) but
// not `expected(x, y)`; pixels `expected` has no value for (it returns false) are skipped.
template <typename F> unsigned VideoDifferences(const sim::Fpga &fpga, const sim::Image &screen, F expected)
{
    unsigned wrong = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            uint32_t colour = 0;
            if (fpga.memory(y * 640 + 2 * x) == fpga.reg("FPGA_KEY_COLOR") && expected(x, y, colour)) {
                wrong += screen.at(x, y) != colour;
            }
        }
    }
    return wrong;
}

TEST(TouchDrag, ThePictureFollowsTheFingerAndStopsAtTheFramesEdges)
{
    const sim::Image picture = test_support::TestPicture();
    rom::install();
    sim::BoardConfig config;
    config.camera_source = std::make_shared<sim::StillImageSource>(picture);
    std::unique_ptr<sim::Board> fitted = test_support::MakeBoard(config);
    sim::Board &board = *fitted;
    board.start(__vector_table);
    board.run_ms(1500);
    ASSERT_FALSE(board.halted()) << board.halt_reason();
    sim::Fpga &fpga = *board.fpga();
    // No noise here: a reading one pixel off scrolls the picture by that pixel, and the offsets
    // are to come out exact.
    sim::TouchPanel &finger = board.touch_panel();
    auto screen = [&] {
        sim::Image image;
        fpga.panel()->render(image);
        return image;
    };
    const sim::Image unscrolled = screen();

    struct Drag {
        int32_t from_x, from_y, to_x, to_y;
        unsigned x_offset, y_offset; // of the picture at the screen's top left afterwards
    };
    // Drags over the video, clear of the controls' buttons; the finger rests at each end for
    // longer than the four readings the reports lag by.
    const Drag drags[] = {
        {100, 100, 60, 80, 40, 20},    {310, 230, 10, 20, 320, 230}, // 340 columns: held at 320
        {150, 215, 150, 20, 320, 240},                               // 425 rows: held at 240
        {20, 30, 310, 235, 30, 35},                                  // back toward the origin
        {30, 30, 200, 200, 0, 0},                                    // past it: held at 0
    };
    for (const Drag &d : drags) {
        SCOPED_TRACE(testing::Message() << "drag from " << d.from_x << ", " << d.from_y << " to " << d.to_x << ", "
                                        << d.to_y);
        finger.press(d.from_x, d.from_y);
        board.run_ms(60);
        finger.move(d.to_x, d.to_y);
        board.run_ms(60);
        finger.release();
        board.run_ms(60);
        EXPECT_EQ(fpga.reg("FPGA_DISP_ADDR"), 153600u + d.y_offset * 1280 + 2 * d.x_offset);
        EXPECT_EQ(VideoDifferences(fpga, screen(),
                                   [&](unsigned x, unsigned y, uint32_t &colour) {
                                       colour = sim::rgb888(sim::rgb565(picture.at(x + d.x_offset, y + d.y_offset)));
                                       return true;
                                   }),
                  0u);
        if (&d == &drags[0]) {
            // Against the picture before any drag: the scene moved by the drag, where the place
            // it came from showed video too.
            EXPECT_EQ(VideoDifferences(fpga, screen(),
                                       [&](unsigned x, unsigned y, uint32_t &colour) {
                                           bool from_video =
                                               x + 40 < 320 && y + 20 < 240 &&
                                               fpga.memory((y + 20) * 640 + 2 * (x + 40)) == fpga.reg("FPGA_KEY_COLOR");
                                           colour = from_video ? unscrolled.at(x + 40, y + 20) : 0;
                                           return from_video;
                                       }),
                      0u);
        }
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

// camsim as a person runs it: a script presses at (100, 100), drags to (60, 80) and lets go.
TEST(TouchDrag, CamsimScriptDragShiftsTheScreenshot)
{
    test_support::TempDir dir("camsim-drag");
    auto file = [&](const char *name) { return dir / name; };
    std::string error;
    ASSERT_TRUE(imageio::write_png(file("camera.png"), test_support::TestPicture(), error)) << error;
    {
        std::ofstream script(file("drag.txt"));
        script << "at 1500 screenshot " << file("unscrolled.png") << "\n"
               << "at 1600 press 100 100\n"
               << "at 1700 move 60 80\n"
               << "at 1800 release\n"
               << "at 1900 screenshot " << file("scrolled.png") << "\n";
    }
    std::string command = std::string(CAMSIM) + test_support::CamsimProcessorOptions() +
                          " --sd none --headless --camera " + file("camera.png") + " --script " + file("drag.txt") +
                          " > " + file("log.txt") + " 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(file("log.txt")).rdbuf();

    sim::Image unscrolled, scrolled;
    ASSERT_TRUE(imageio::read_png(file("unscrolled.png"), unscrolled, error)) << error;
    ASSERT_TRUE(imageio::read_png(file("scrolled.png"), scrolled, error)) << error;
    ASSERT_EQ(scrolled.width, 320u);
    ASSERT_EQ(scrolled.height, 240u);
    // Wherever both show video, the picture moved by (40, 20). The controls over the video, if
    // any, stay where they are; they are the same in both shots, so only differing pixels tell,
    // and a pixel is compared only when the one it came from was video too.
    unsigned shifted = 0, compared = 0;
    for (unsigned y = 0; y + 20 < 240; ++y) {
        for (unsigned x = 0; x + 40 < 320; ++x) {
            if (unscrolled.at(x, y) == scrolled.at(x, y) ||
                unscrolled.at(x + 40, y + 20) == scrolled.at(x + 40, y + 20)) {
                continue; // a control, the same in both
            }
            ++compared;
            shifted += scrolled.at(x, y) == unscrolled.at(x + 40, y + 20);
        }
    }
    // Screen 0's logos and buttons cover some of it; the video shows in well over a third.
    EXPECT_GT(compared, 280u * 220u / 3) << "much of the screen is video";
    EXPECT_EQ(shifted, compared);
}

} // namespace

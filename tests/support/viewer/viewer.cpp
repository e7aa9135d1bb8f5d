/*
 * Runs the firmware on a simulated board with a given card and camera, and plays the user's part.
 * Construction starts the board and lets the start-up time pass. After that tap() and drag()
 * alternate touch changes with run_ms(), which gives the firmware simulated time to react to each,
 * and the reading methods return the resulting screen, memory and errors.
 */
#include "tests/support/viewer/viewer.h"

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/parts/frame_source.h"
#include "tests/support/fat_image.h"
#include "tests/support/test_picture.h"

namespace app_test {

namespace {

sim::BoardConfig Config(const ViewerSetup &setup)
{
    // Config() is evaluated while the board member is being initialised, so the ROM is installed
    // before the board is made.
    rom::install();
    sim::BoardConfig config;
    config.sd_store = setup.card;
    config.sd_card = setup.card_config;
    // With test_scene set, the configuration's default source stays and setup.camera is ignored.
    if (!setup.test_scene) {
        config.camera_source =
            setup.camera ? setup.camera : std::make_shared<sim::StillImageSource>(test_support::TestPicture());
    }
    return config;
}

} // namespace

std::shared_ptr<sim::MemoryStore> EmptyCard()
{
    return std::make_shared<sim::MemoryStore>(test_support::FatImage::format(16, 16384).bytes);
}

Viewer::Viewer(const ViewerSetup &setup)
    : fitted(test_support::MakeBoard(Config(setup))), board(*fitted), fpga(*board.fpga()), panel(*fpga.panel()),
      camera(*fpga.camera()), touch(board.touch_panel())
{
    board.start(__vector_table);
    board.run_ms(setup.startup_ms);
    EXPECT_FALSE(board.halted()) << board.halt_reason();
}

void Viewer::tap(Point at)
{
    touch.press(at.x, at.y);
    board.run_ms(100);
    touch.release();
    board.run_ms(200);
}

void Viewer::drag(Point from, Point to)
{
    touch.press(from.x, from.y);
    board.run_ms(60);
    const int steps = 16;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the integer steps even and ends exactly on the target:
        // x from 10 to 50 goes to 12 first and reaches 50 at i = 16.
        touch.move(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        board.run_ms(20);
    }
    board.run_ms(60);
    touch.release();
    board.run_ms(200);
}

sim::Image Viewer::screen() const
{
    sim::Image image;
    panel.render(image);
    return image;
}

std::vector<uint16_t> Viewer::capture_buffer() const
{
    std::vector<uint16_t> words;
    words.reserve(640 * 480);
    // Two addresses per 16-bit pixel: 614400 is 640 * 480 * 2.
    for (uint32_t a = 153600; a < 153600 + 614400; a += 2) {
        words.push_back(fpga.memory(a));
    }
    return words;
}

std::string Viewer::errors() const { return board.errors().lines(); }

// Both corners are included, so (10, 120)-(209, 143) gives 200 x 24; they must be in order and
// inside the picture.
sim::Image Crop(const sim::Image &picture, int x0, int y0, int x1, int y1)
{
    sim::Image crop(x1 - x0 + 1, y1 - y0 + 1);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            crop.at(x - x0, y - y0) = picture.at(x, y);
        }
    }
    return crop;
}

bool MessageShown(const sim::Image &screen)
{
    // Looks at two opposite corners for pure white and at nothing between them.
    return screen.at(10, 120) == 0xFFFFFF && screen.at(209, 143) == 0xFFFFFF;
}

} // namespace app_test

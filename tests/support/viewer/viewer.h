// The whole firmware on the board, as a person uses it: started and run through its start-up,
// touched through the touch panel, looked at on the LCD panel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/image.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/fpga.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/sdcard/block_store.h"
#include "sim/parts/sdcard/sd_card.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/png_image.h"
#include "tests/support/processor.h"

namespace app_test {

// Where the controls are: the centre of each button, the track of each slider.
struct Point {
    int32_t x, y;
};
constexpr Point kScale{260, 75}, kFreeze{260, 115}, kControlsSave{260, 155}, kHide{260, 195};
constexpr Point kFlip{245, 105}, kMirror{245, 130}, kMain{245, 155}, kPictureHide{245, 180};
constexpr Point kMenu{295, 230};
constexpr int32_t kSliderLeft = 50, kSliderRight = 209;
constexpr int32_t kBrightnessY = 105, kSaturationY = 130, kContrastY = 155;

struct ViewerSetup {
    // The card in the slot, none when null, and its kind and faults.
    std::shared_ptr<sim::BlockStore> card = nullptr;
    sim::CardConfig card_config = {};
    // What the camera sees; when null, test_support::TestPicture(), which unlike the sensor's own
    // test scene holds still, so that screens can be compared with reference pictures; or the
    // test scene, when asked for.
    std::shared_ptr<sim::FrameSource> camera = nullptr;
    bool test_scene = false;
    // How long the firmware runs before the test takes over.
    uint64_t startup_ms = 1500;
};

// A card with an empty FAT volume.
std::shared_ptr<sim::MemoryStore> EmptyCard();

class Viewer {
public:
    explicit Viewer(const ViewerSetup &setup = {});

    // The board, with this run's processor fitted (tests/support/processor.h).
    std::unique_ptr<sim::Board> fitted;
    sim::Board &board;
    sim::Fpga &fpga;
    sim::LcdPanel &panel;
    sim::CameraSensor &camera;
    sim::TouchPanel &touch;

    void run_ms(uint64_t ms) { board.run_ms(ms); }
    // A finger on the point for 100 ms, lifted, and 200 ms for the firmware to act.
    void tap(Point at);
    // A finger put down, slid to the end point in steps of a few pixels, lifted.
    void drag(Point from, Point to);

    // What a person sees on the panel now.
    sim::Image screen() const;
    // The captured frame held in video memory, 640 x 480 RGB565 words.
    std::vector<uint16_t> capture_buffer() const;
    // The model errors so far, one per line.
    std::string errors() const;
};

// A rectangle of a picture, inclusive corners.
sim::Image Crop(const sim::Image &picture, int x0, int y0, int x1, int y1);

// Whether the message box shows a message: white at its corners.
bool MessageShown(const sim::Image &screen);

} // namespace app_test

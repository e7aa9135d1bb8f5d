// The whole firmware on the board: after start-up the panel shows the live camera picture under
// the graphics, and the picture follows downscale, drags and freezing as a person would see it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "drivers/camera.h"
#include "drivers/camera_fpga.h"
#include "drivers/vidwidget.h"
#include "graphics/widget.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board/board.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/fpga.h"
#include "sim/parts/frame_source.h"
#include "sim/parts/lcd_panel.h"
#include "sim/parts/test_scene.h"
#include "sim/parts/touch_panel.h"
#include "tests/support/processor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tools/imageio/png_file.h"

extern tVideoWidget g_sBackground;

namespace {

// The firmware started and run through its start-up, on this run's processor.
struct Viewer {
    std::unique_ptr<sim::Board> fitted;
    sim::Board &board;
    sim::Fpga &fpga;
    sim::LcdPanel &panel;
    sim::CameraSensor &camera;
    sim::TouchPanel &finger;

    explicit Viewer(sim::BoardConfig config = {})
        : fitted((rom::install(), test_support::MakeBoard(config))), board(*fitted), fpga(*board.fpga()),
          panel(*fpga.panel()), camera(*fpga.camera()), finger(board.touch_panel())
    {
        board.start(__vector_table);
        board.run_ms(1500);
        EXPECT_FALSE(board.halted()) << board.halt_reason();
        EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
    }

    // A finger on a button for 100 ms, lifted, and 200 ms for the firmware to act.
    void tap(int32_t x, int32_t y)
    {
        finger.press(x, y);
        board.run_ms(100);
        finger.release();
        board.run_ms(200);
    }
    sim::Image screen() const
    {
        sim::Image image;
        panel.render(image);
        return image;
    }
    // The latest frame the camera sent, as RGB565 words, 640 x 480.
    const std::vector<uint16_t> &frame() { return camera.frame().pixels; }
    std::vector<uint16_t> capture_buffer() const
    {
        std::vector<uint16_t> words;
        for (uint32_t a = 153600; a < 153600 + 614400; a += 2) {
            words.push_back(fpga.memory(a));
        }
        return words;
    }
    // The video widget's working data: its drag anchor and the visible part.
    tVideoInst video() const
    {
        return test_support::FirmwareRecord<tVideoInst>(
            board, test_support::FirmwarePointer(board, "g_sBackground", kVideoInstOnBoard, g_sBackground.psVideoInst));
    }
    // Whether the video widget holds the pointer: it claimed the last pointer-down.
    bool video_holds_pointer() const
    {
        return test_support::FirmwarePointer(board, "g_pPointerWidget", 0, g_pPointerWidget) ==
               test_support::FirmwareAddress(board, "g_sBackground", &g_sBackground.sBase);
    }

    // Where the board lays out the video widget (4-byte pointers): its working data's pointer
    // after the widget (32 bytes), three colours and style words, the border width's word and
    // the scroll callback.
    static constexpr uint32_t kVideoInstOnBoard = 32 + 5 * 4;
};

// Where the buttons of screen 0 are.
constexpr int32_t kButtonX = 260, kScaleY = 75, kFreezeY = 115, kHideY = 195;

// Pixels of the screen that differ from what the FPGA must show: `expected(x, y)` (24-bit
// colours) where the graphics frame buffer holds the key colour, and the graphics elsewhere,
// where the controls lie over the video. Most of the screen must show the video, or the
// comparison would prove little.
template <typename F> unsigned Differences(const sim::Fpga &fpga, const sim::Image &screen, F expected)
{
    unsigned wrong = 0, video = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            uint16_t graphics = fpga.memory(y * 640 + 2 * x);
            if (graphics == fpga.reg("FPGA_KEY_COLOR")) {
                ++video;
                wrong += screen.at(x, y) != expected(x, y);
            } else {
                wrong += screen.at(x, y) != sim::rgb888(graphics);
            }
        }
    }
    EXPECT_GT(video, 320u * 240u / 2) << "most of the screen shows the video";
    return wrong;
}

// The controls of screen 0 and its message box, where a screenshot shows no video.
bool OnScreen0Controls(unsigned x, unsigned y)
{
    return y <= 41 || (x >= 220 && x <= 299 && y >= 60 && y <= 209) || (x >= 10 && x <= 209 && y >= 120 && y <= 143);
}

TEST(LiveVideo, AfterStartUpThePanelShowsTheCamerasTopLeftQuarter)
{
    Viewer v;
    EXPECT_EQ(v.fpga.ctrl(), FPGA_CTRL_CAPTURE | FPGA_CTRL_DISPLAY | FPGA_CTRL_LCD | FPGA_CTRL_KEY);
    EXPECT_TRUE(v.panel.backlight());
    ASSERT_GE(v.fpga.frames_captured(), 10u);
    const sim::CameraSensor::Frame &frame = v.camera.frame();
    EXPECT_EQ(v.capture_buffer(), frame.pixels) << "the capture buffer holds the latest frame";
    EXPECT_EQ(Differences(v.fpga, v.screen(),
                          [&](unsigned x, unsigned y) {
                              return sim::rgb888(sim::rgb565(sim::TestScene::pixel(frame.number, x, y)));
                          }),
              0u);
}

TEST(LiveVideo, AStillPictureOfTheOutputSizeIsShownPixelForPixel)
{
    const sim::Image picture = test_support::TestPicture();
    sim::BoardConfig config;
    config.camera_source = std::make_shared<sim::StillImageSource>(picture);
    Viewer v(config);
    EXPECT_EQ(Differences(v.fpga, v.screen(),
                          [&](unsigned x, unsigned y) { return sim::rgb888(sim::rgb565(picture.at(x, y))); }),
              0u);
}

TEST(LiveVideo, DownscaledThePanelShowsTheWholeFrameAtHalfSize)
{
    Viewer v;
    v.tap(kButtonX, kScaleY);
    EXPECT_TRUE(v.fpga.ctrl() & FPGA_CTRL_DOWNSCALE);
    const std::vector<uint16_t> &frame = v.frame();
    auto mean = [&](unsigned x, unsigned y) {
        unsigned r = 0, g = 0, b = 0;
        for (unsigned dy = 0; dy < 2; ++dy) {
            for (unsigned dx = 0; dx < 2; ++dx) {
                uint16_t p = frame[(2 * y + dy) * 640 + 2 * x + dx];
                r += p >> 11, g += (p >> 5) & 0x3F, b += p & 0x1F;
            }
        }
        return sim::rgb888(uint16_t(((r + 2) / 4) << 11 | ((g + 2) / 4) << 5 | (b + 2) / 4));
    };
    EXPECT_EQ(Differences(v.fpga, v.screen(), mean), 0u);
    // The frame counter, top left in the frame, shows at half size: the box's right edge, at
    // column 207 of the frame, lies at 103 on the panel. The logos lie over it until the
    // controls are hidden.
    v.tap(kButtonX, kHideY);
    sim::Image screen = v.screen();
    EXPECT_EQ(screen.at(102, 20), 0x000000u);
    EXPECT_NE(screen.at(105, 20), 0x000000u);
    EXPECT_TRUE(v.board.errors().empty()) << v.board.errors().messages()[0];
}

TEST(LiveVideo, ADragMovesThePictureWithTheFinger)
{
    Viewer v;
    v.finger.press(100, 100);
    v.board.run_ms(60);
    EXPECT_TRUE(v.video_holds_pointer()) << "the video widget claims the pointer-down";
    EXPECT_EQ(v.video().sXStart, 100);
    EXPECT_EQ(v.video().sYStart, 100);
    v.finger.move(60, 80);
    v.board.run_ms(60);
    v.finger.release();
    v.board.run_ms(60);
    EXPECT_FALSE(v.video_holds_pointer()) << "the pointer-up ends the claim";
    EXPECT_EQ(v.video().sXOffset, 40);
    EXPECT_EQ(v.video().sYOffset, 20);
    EXPECT_EQ(v.fpga.reg("FPGA_DISP_ADDR"), 179280u);
    const std::vector<uint16_t> &frame = v.frame();
    EXPECT_EQ(Differences(v.fpga, v.screen(),
                          [&](unsigned x, unsigned y) { return sim::rgb888(frame[(y + 20) * 640 + x + 40]); }),
              0u);
    EXPECT_TRUE(v.board.errors().empty()) << v.board.errors().messages()[0];
}

TEST(LiveVideo, FrozenTheCaptureBufferAndTheCounterHoldStillWhileTheCameraGoesOn)
{
    Viewer v;
    // Freeze: the frame under way when capture stopped is dropped, and the buffer keeps the
    // last whole one.
    v.tap(kButtonX, kFreezeY);
    ASSERT_EQ(v.fpga.ctrl() & FPGA_CTRL_CAPTURE, 0);
    const std::vector<uint16_t> held = v.capture_buffer();
    const sim::Image shown = v.screen();
    uint64_t captured = v.fpga.frames_captured(), sent = v.camera.frames_sent();

    v.board.run_ms(500);
    EXPECT_EQ(v.fpga.frames_captured(), captured);
    EXPECT_GE(v.camera.frames_sent(), sent + 14);
    EXPECT_EQ(v.capture_buffer(), held);
    EXPECT_EQ(v.screen(), shown);

    v.tap(kButtonX, kFreezeY);
    EXPECT_NE(v.fpga.ctrl() & FPGA_CTRL_CAPTURE, 0);
    EXPECT_GT(v.fpga.frames_captured(), captured);
    EXPECT_NE(v.screen(), shown) << "the counter moves again";
    EXPECT_TRUE(v.board.errors().empty()) << v.board.errors().messages()[0];
}

TEST(LiveVideo, ThePanelControllerSawItsProgrammingInOrderWithTheWait)
{
    const std::pair<uint16_t, uint16_t> expected[29] = {
        {0x10, 0x0001}, {0x1E, 0x00B2}, {0x28, 0x0006}, {0x00, 0x0001}, {0x01, 0x30EF}, {0x02, 0x0600},
        {0x10, 0x0000}, {0x11, 0x6830}, {0x12, 0x0999}, {0x26, 0x3800}, {0x07, 0x0033}, {0x0C, 0x0005},
        {0x30, 0x0000}, {0x31, 0x0303}, {0x32, 0x0407}, {0x33, 0x0301}, {0x34, 0x0301}, {0x35, 0x0403},
        {0x36, 0x0707}, {0x37, 0x0400}, {0x3A, 0x0A00}, {0x3B, 0x1000}, {0x0D, 0x000A}, {0x0E, 0x2E00},
        {0x44, 0xEF00}, {0x45, 0x0000}, {0x46, 0x013F}, {0x4E, 0x0000}, {0x4F, 0x0000},
    };
    Viewer v;
    EXPECT_EQ(v.panel.reset_pulses(), 1u);
    const auto &steps = v.panel.programming();
    ASSERT_EQ(steps.size(), 29u);
    for (size_t i = 0; i < 29; ++i) {
        EXPECT_EQ(steps[i].index, expected[i].first) << "step " << i + 1;
        EXPECT_EQ(steps[i].value, expected[i].second) << "step " << i + 1;
    }
    EXPECT_GE(steps[7].at - steps[6].at, sim::microseconds(29970));
    EXPECT_EQ(v.panel.memory_writes(), 76800u);
    EXPECT_TRUE(v.panel.driven_by_fpga());
}

TEST(LiveVideo, TheCameraHoldsTheInitialisationTablesFinalValues)
{
    Viewer v;
    std::vector<std::pair<uint8_t, uint8_t>> sent, expected;
    for (const auto &write : v.camera.writes()) {
        sent.emplace_back(write.reg, write.value);
    }
    // The tables are the firmware's constant data, from the same sources on both processors:
    // the PC build's copy says what the board image must have sent as well.
    for (const tRegValue &entry : g_psCameraRegInit) {
        expected.emplace_back(entry.ucReg, entry.ucVal);
    }
    for (const tRegValue &entry : g_psCameraSizeVGA) {
        expected.emplace_back(entry.ucReg, entry.ucVal);
    }
    EXPECT_EQ(sent, expected) << "the initialisation table, then the VGA size table, and nothing else";

    // Registers written twice hold their later value; the size table's 0x19 stands.
    const std::pair<uint8_t, uint8_t> finals[] = {
        {0x12, 0x06}, {0x0E, 0x00}, {0x21, 0x23}, {0x8E, 0x12}, {0x96, 0xFF}, {0x97, 0x00},
        {0x19, 0x0C}, {0x0C, 0x16}, {0x24, 0x7D}, {0x25, 0x6B}, {0x26, 0xC3}, {0xCC, 0x02},
        {0xCD, 0x80}, {0xCE, 0x01}, {0xCF, 0xE0}, {0x11, 0x01}, {0x81, 0xFF}, {0x13, 0xF7},
    };
    for (const auto &[reg, value] : finals) {
        EXPECT_EQ(v.camera.reg(reg), value) << "register 0x" << std::hex << int(reg);
    }
}

// camsim itself, as a person runs it.
struct Files : test_support::TempDir {
    Files() : TempDir("camsim-video") {}
};

int Camsim(const std::string &arguments, const std::string &output)
{
    std::string command =
        std::string(CAMSIM) + test_support::CamsimProcessorOptions() + " " + arguments + " > " + output + " 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Camsim, WithA640x480PictureTheScreenshotIsItsTopLeftQuarter)
{
    Files files;
    std::string error;
    const sim::Image picture = test_support::TestPicture();
    ASSERT_TRUE(imageio::write_png(files / "camera.png", picture, error)) << error;
    ASSERT_EQ(Camsim("--sd none --headless --run-ms 1500 --camera " + files / "camera.png" + " --screenshot " +
                         files / "out.png",
                     files / "log.txt"),
              0);
    sim::Image shot;
    ASSERT_TRUE(imageio::read_png(files / "out.png", shot, error)) << error;
    ASSERT_EQ(shot.width, 320u);
    ASSERT_EQ(shot.height, 240u);
    unsigned wrong = 0;
    for (unsigned y = 0; y < 240; ++y) {
        for (unsigned x = 0; x < 320; ++x) {
            wrong += !OnScreen0Controls(x, y) && shot.at(x, y) != sim::rgb888(sim::rgb565(picture.at(x, y)));
        }
    }
    EXPECT_EQ(wrong, 0u) << "the video around the controls";
}

TEST(Camsim, ACameraFileThatCannotBeReadIsAClearErrorBeforeAnyRun)
{
    Files files;
    {
        std::FILE *text = std::fopen((files / "notes.png").c_str(), "w");
        std::fputs("not a picture\n", text);
        std::fclose(text);
    }
    for (const std::string &name : {files / "missing.png", files / "notes.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Camsim("--sd none --headless --run-ms 100 --camera " + name, files / "log.txt"), 2);
        std::ifstream log(files / "log.txt");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("camsim: --camera: cannot"), std::string::npos) << text;
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_EQ(text.find("simulated"), std::string::npos) << "nothing ran: " << text;
    }
}

} // namespace

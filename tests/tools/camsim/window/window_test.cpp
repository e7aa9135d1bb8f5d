// camsim's window as a person gets it: run on a virtual X display (Xvfb), the display's own
// frame buffer is compared pixel for pixel with the headless run of the same script, scaled
// by the zoom; and without a display camsim checks the files it was given first, then stops
// with exit code 2 and says what to do instead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tests/support/fat_image.h"
#include "tests/support/processor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tools/imageio/png_file.h"

namespace {

using test_support::CommandResult;
using test_support::run_command;
using test_support::shell_quote;

struct Files : test_support::TempDir {
    Files() : TempDir("camsim-window") {}
};

uint32_t big_endian(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The X dump format Xvfb keeps its screen in (-fbdir): a header of 32-bit big-endian fields,
// a colour map, then the pixels. Only the 24-bit true-colour form Xvfb writes here is taken.
::testing::AssertionResult read_screen(const std::string &file, sim::Image &screen)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 100) {
        return ::testing::AssertionFailure() << file << " holds " << bytes.size() << " bytes";
    }
    uint32_t header = big_endian(bytes, 0), version = big_endian(bytes, 4), format = big_endian(bytes, 8);
    uint32_t width = big_endian(bytes, 16), height = big_endian(bytes, 20), byte_order = big_endian(bytes, 28);
    uint32_t bits_per_pixel = big_endian(bytes, 44), bytes_per_line = big_endian(bytes, 48);
    uint32_t red = big_endian(bytes, 56), green = big_endian(bytes, 60), blue = big_endian(bytes, 64);
    uint32_t colours = big_endian(bytes, 76);
    if (version != 7 || format != 2 || bits_per_pixel != 32 || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF) {
        return ::testing::AssertionFailure() << file << ": not a 24-bit true-colour screen (version " << version
                                             << ", format " << format << ", " << bits_per_pixel << " bits a pixel)";
    }
    size_t pixels = size_t{header} + size_t{colours} * 12;
    if (bytes.size() < pixels + size_t{bytes_per_line} * height) {
        return ::testing::AssertionFailure() << file << " is cut short";
    }
    screen = sim::Image(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = &bytes[pixels + size_t{y} * bytes_per_line + size_t{x} * 4];
            uint32_t value = byte_order == 0 ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16
                                             : uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16;
            screen.at(x, y) = value & 0xFFFFFF;
        }
    }
    return ::testing::AssertionSuccess();
}

// Pixels of `screen` that differ from `panel` shown at `zoom`, with the first one named.
::testing::AssertionResult shows_at_zoom(const sim::Image &screen, const sim::Image &panel, unsigned zoom)
{
    if (screen.width != panel.width * zoom || screen.height != panel.height * zoom) {
        return ::testing::AssertionFailure()
               << "the screen is " << screen.width << " x " << screen.height << ", the panel at zoom " << zoom << " "
               << panel.width * zoom << " x " << panel.height * zoom;
    }
    size_t wrong = 0;
    std::string first;
    for (unsigned y = 0; y < screen.height; ++y) {
        for (unsigned x = 0; x < screen.width; ++x) {
            uint32_t want = panel.at(x / zoom, y / zoom);
            if (screen.at(x, y) != want && wrong++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%u, %u) is %06X, not %06X", x, y, screen.at(x, y), want);
                first = text;
            }
        }
    }
    if (wrong != 0) {
        return ::testing::AssertionFailure() << wrong << " pixels differ, the first " << first;
    }
    return ::testing::AssertionSuccess();
}

std::string read_text(const std::string &file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A drag across the live picture once touches are sampled (it scrolls the 1:1 view), then a
// picture once it has settled.
const char kScript[] = "at 1600 press 200 150\n"
                       "at 1660 move 150 110\n"
                       "at 1720 move 120 90\n"
                       "at 1780 release\n"
                       "at 2200 screenshot panel.png\n";

class CamsimWindow : public ::testing::TestWithParam<unsigned> {};

TEST_P(CamsimWindow, ShowsThePanelAtItsZoomAsTheHeadlessRunDoes)
{
    const unsigned zoom = GetParam();
    Files files;
    std::string error;
    ASSERT_TRUE(imageio::write_png(files / "camera.png", test_support::TestPicture(), error)) << error;
    std::ofstream(files / "drag.txt") << kScript;
    std::filesystem::create_directories(files / "headless");
    std::filesystem::create_directories(files / "window");
    std::filesystem::create_directories(files / "screen");
    const std::string common =
        " --sd none --camera " + shell_quote(files / "camera.png") + " --script " + shell_quote(files / "drag.txt");

    CommandResult headless = run_command("cd " + shell_quote(files / "headless") + " && " + shell_quote(CAMSIM) +
                                         test_support::CamsimProcessorOptions() + " --headless" + common);
    ASSERT_EQ(headless.status, 0) << headless.output;
    sim::Image expected;
    ASSERT_TRUE(imageio::read_png(files / "headless/panel.png", expected, error)) << error;

    // The window on a screen of exactly its size, so that it covers the screen whole. The
    // script's screenshot says when the picture has settled: the window shows it from then on,
    // and the screen is copied before camsim is asked to quit, as a user's Ctrl-C does.
    // Under the sanitizers the leak check is left out for this one process: the display's
    // libraries (D-Bus, the X libraries SDL loads and unloads again) keep allocations for the
    // life of a process. Every other check stays on, and headless runs are checked in full.
    std::string zoom_option = zoom == 2 ? "" : " --zoom " + std::to_string(zoom); // 2 is the default
    std::string inner = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + shell_quote(CAMSIM) +
                        test_support::CamsimProcessorOptions() + zoom_option + common +
                        " --run-ms 60000 > camsim.log 2>&1 & pid=$!; "
                        "until [ -e panel.png ]; do kill -0 $pid 2>/dev/null || break; sleep 0.05; done; "
                        "cp " +
                        shell_quote(files / "screen/Xvfb_screen0") +
                        " screen.xwd; "
                        "kill -TERM $pid; wait $pid";
    std::string screen = std::to_string(320 * zoom) + "x" + std::to_string(240 * zoom) + "x24";
    CommandResult window = run_command("cd " + shell_quote(files / "window") + " && " + shell_quote(XVFB_RUN) +
                                       " -a -s " + shell_quote("-screen 0 " + screen + " -fbdir " + files / "screen") +
                                       " sh -c " + shell_quote(inner));
    std::string log = read_text(files / "window/camsim.log");
    ASSERT_EQ(window.status, 0) << window.output << log;
    EXPECT_NE(log.find("0 model error(s)"), std::string::npos) << log;

    sim::Image shown;
    ASSERT_TRUE(imageio::read_png(files / "window/panel.png", shown, error)) << error;
    EXPECT_TRUE(shown == expected) << "the window run's own screenshot differs from the headless run's";
    sim::Image on_screen;
    ASSERT_TRUE(read_screen(files / "window/screen.xwd", on_screen));
    EXPECT_TRUE(shows_at_zoom(on_screen, expected, zoom));
}

INSTANTIATE_TEST_SUITE_P(Zooms, CamsimWindow, ::testing::Values(2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "zoom_" + std::to_string(info.param);
                         });

TEST(CamsimWithoutDisplay, ChecksItsFilesFirstThenStopsWithExitCodeTwo)
{
    Files files;
    std::string error;
    ASSERT_TRUE(imageio::write_png(files / "camera.png", test_support::TestPicture(), error)) << error;
    std::ofstream(files / "drag.txt") << kScript;
    struct Case {
        const char *what;
        std::string arguments;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"a missing script",
         "--sd none --script " + shell_quote(files / "missing.txt"),
         {"camsim: cannot read the script '" + files / "missing.txt" + "'"}},
        {"a missing camera picture",
         "--sd none --camera " + shell_quote(files / "missing.png"),
         {"camsim: --camera: cannot", files / "missing.png"}},
        {"a missing card image",
         "--sd " + shell_quote(files / "missing.img"),
         {"camsim: cannot open the SD card image '" + files / "missing.img" + "'"}},
        {"good files, no display",
         "--sd none --camera " + shell_quote(files / "camera.png") + " --script " + shell_quote(files / "drag.txt"),
         {"camsim: cannot open a window: no display", "run with --headless"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = run_command("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + shell_quote(CAMSIM) +
                                        test_support::CamsimProcessorOptions() + " " + c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        for (const std::string &text : c.says) {
            EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
        }
        EXPECT_EQ(run.output.find("simulated"), std::string::npos) << "nothing ran: " << run.output;
    }
}

} // namespace

// The camera sensor model: its register protocol on I2C, its output window and frame rate, and
// its picture controls, which must leave the source as it is with the initialisation's
// registers and move the picture monotonically and visibly otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "drivers/camera.h"
#include "sim/board/board.h"
#include "sim/parts/camera_sensor.h"
#include "sim/parts/frame_source.h"
#include "sim/parts/test_scene.h"

namespace {

// A sensor of its own on a bare board, spoken to as the I2C master would.
struct Sensor {
    sim::Board board;
    // Must stay below board, whose context it is built with: board is then constructed first and
    // destroyed last.
    sim::CameraSensor camera{board.part_context(), nullptr};

    // One transfer carries the register number, then its value, then the stop.
    void write(uint8_t reg, uint8_t value)
    {
        camera.start(false);
        camera.write(reg);
        camera.write(value);
        camera.stop();
        // After a soft reset (bit 0x80 of register 0x12) the sensor does not acknowledge its
        // address for a while. Waiting after every write lets callers write any register without
        // caring about that.
        board.scheduler().advance(sim::milliseconds(3));
    }
    // Reading takes two transfers: the first only leaves the register number in the sensor, the
    // second fetches the value. The stop between them is required, as a repeated start is an
    // error, and read(false) withholds the acknowledge, since acknowledging would ask for a second
    // byte.
    uint8_t read(uint8_t reg)
    {
        camera.start(false);
        camera.write(reg);
        camera.stop();
        camera.start(true);
        uint8_t value = camera.read(false);
        camera.stop();
        return value;
    }
    // The registers as the firmware's initialisation table leaves them.
    void initialise()
    {
        for (const tRegValue &entry : g_psCameraRegInit) {
            write(entry.ucReg, entry.ucVal);
        }
    }
};

// Every register the camera control writes, from its tables and for its picture controls, is
// one the sensor has.
TEST(CameraModel, HasEveryRegisterTheCameraControlWrites)
{
    // Only has_register() is asked here; nothing is written to the sensor.
    Sensor s;
    std::vector<tRegValue> written(std::begin(g_psCameraRegInit), std::end(g_psCameraRegInit));
    written.insert(written.end(), std::begin(g_psCameraSizeVGA), std::end(g_psCameraSizeVGA));
    written.insert(written.end(), std::begin(g_psCameraSizeQVGA), std::end(g_psCameraSizeQVGA));
    // Flip, mirror and the format options; brightness; saturation; contrast.
    for (uint8_t reg : {0x0C, 0x12, 0x24, 0x25, 0x26, 0x81, 0xD8, 0xD9, 0xD2, 0xD5, 0xD4, 0xD3, 0xDC}) {
        // The 0 is a filler: the loop below looks at the register number alone.
        written.push_back({reg, 0});
    }
    for (const tRegValue &entry : written) {
        // The cast makes the stream print a number; a uint8_t would come out as a character.
        EXPECT_TRUE(s.camera.has_register(entry.ucReg)) << "register 0x" << std::hex << unsigned(entry.ucReg);
    }
}

TEST(CameraModel, TakesOneRegisterPerTransferAndChecksTheProtocol)
{
    struct Case {
        const char *what;
        // Works on the sensor directly rather than through Sensor::write() and read(), so it can
        // break the protocol, and no time passes between its transfers.
        std::function<void(sim::CameraSensor &)> transfer;
        const char *error; // nullptr: accepted
    };
    const Case cases[] = {
        {"a write, then a two-transfer read",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x24), c.write(0x55), c.stop();
             // The register number sent here must survive the stop, for the read that follows
             // relies on it.
             c.start(false), c.write(0x24), c.stop();
             c.start(true);
             EXPECT_EQ(c.read(false), 0x55);
             c.stop();
         },
         nullptr},
        {"three bytes in a write",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x24), c.write(0x55);
             EXPECT_FALSE(c.write(0x66)) << "not acknowledged";
             c.stop();
             // The refused byte must not spill into the next register: 0x25 still holds its
             // power-up value.
             EXPECT_EQ(c.reg(0x25), sim::CameraSensor::power_up_values()[0x25]);
         },
         "byte 3 of a write transfer: the sensor takes one register per transfer"},
        {"a read that asks for more",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x24), c.stop();
             // The true acknowledges the byte, which asks for another one.
             c.start(true), c.read(true), c.stop();
         },
         "read of register 0x24 acknowledged"},
        {"a repeated start",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x24);
             // Starts again without a stop() after the register number.
             c.start(true), c.read(false), c.stop();
         },
         "repeated start: every transfer needs its own stop"},
        {"a read before any register number", [](sim::CameraSensor &c) { c.start(true), c.read(false), c.stop(); },
         "read before any register number was sent"},
        {"a write of a register the sensor does not have",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x00), c.write(0x12), c.stop();
             EXPECT_EQ(c.reg(0x00), 0);
         },
         "write of 0x12 to register 0x00, which the part does not have"},
        {"a read of a register the sensor does not have",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0xFE), c.stop();
             c.start(true);
             // A missing register reads as 0 and is reported as well.
             EXPECT_EQ(c.read(false), 0);
             c.stop();
         },
         "read of register 0xFE, which the part does not have"},
        {"a write of its identification",
         [](sim::CameraSensor &c) {
             const uint8_t id = c.reg(0x0A);
             // One more than the present value is sure to differ from it, even at 0xFF, where the
             // cast wraps to 0. An unchanged register therefore proves that the write was dropped.
             c.start(false), c.write(0x0A), c.write(uint8_t(id + 1)), c.stop();
             EXPECT_EQ(c.reg(0x0A), id);
         },
         "to the read-only register ID_HIGH (0x0A)"},
        {"addressed right after a soft reset",
         [](sim::CameraSensor &c) {
             c.start(false), c.write(0x12), c.write(0x80), c.stop();
             // No time has been advanced since the reset, hence the 0.000 ms in the expected
             // message.
             EXPECT_FALSE(c.start(false)) << "not acknowledged";
         },
         "addressed 0.000 ms after a soft reset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh board and sensor for each case, so neither errors nor a remembered register
        // number carry over. The case of a read before any register number depends on it.
        Sensor s;
        c.transfer(s.camera);
        if (c.error == nullptr) {
            EXPECT_TRUE(s.board.errors().empty()) << s.board.errors().messages()[0];
        } else {
            EXPECT_TRUE(s.board.errors().contains(c.error))
                << (s.board.errors().empty() ? "no error" : s.board.errors().messages()[0]);
        }
    }
}

TEST(CameraModel, ASoftResetRestoresEveryRegister)
{
    Sensor s;
    s.write(0x0C, 0xC0);
    s.write(0xCC, 0x01);
    // 0x80 in this value is the reset bit. The comparison below covers all registers, 0x12
    // included, so the reset also wins over the other bits sent with it.
    s.write(0x12, 0x86);
    EXPECT_EQ(s.camera.regs(), sim::CameraSensor::power_up_values());
    EXPECT_EQ(s.read(0x12) & 0x80, 0) << "the reset bit reads back 0";
    EXPECT_TRUE(s.board.errors().empty()) << s.board.errors().messages()[0];
}

TEST(CameraModel, SendsFramesOfItsWindowAt30PerSecondWhileClocked)
{
    Sensor s;
    std::vector<std::pair<bool, sim::Time>> syncs;
    // Each entry holds whether the sync was a frame start, and when it came.
    s.camera.connect([&](sim::CameraSensor::Sync sync, uint64_t) {
        syncs.push_back({sync == sim::CameraSensor::Sync::frame_start, s.board.now()});
    });
    s.board.scheduler().advance(sim::kSecond);
    EXPECT_TRUE(syncs.empty()) << "no clock, no frames";

    // Width and height go in as high byte, then low byte: 0x0140 is 320, 0x00F0 is 240.
    s.write(0xCC, 0x01), s.write(0xCD, 0x40), s.write(0xCE, 0x00), s.write(0xCF, 0xF0);
    sim::Time start = s.board.now();
    s.camera.set_clock(true);
    s.board.scheduler().advance(sim::kSecond);
    // 30 frames of two syncs each. Entry 2n is the end of frame n, counted from 0, and comes (n +
    // 1) / 30 s after the clock started; entry 58 is thus the end of frame 29, at 30 / 30 s.
    ASSERT_EQ(syncs.size(), 60u);
    EXPECT_FALSE(syncs[0].first) << "a frame ends, then the next starts";
    EXPECT_TRUE(syncs[1].first);
    EXPECT_EQ(syncs[58].second - start, sim::kSecond) << "frame 29 ends a second after the clock started";
    EXPECT_EQ(s.camera.frames_sent(), 30u);
    const sim::CameraSensor::Frame &frame = s.camera.frame();
    EXPECT_EQ(frame.number, 29u);
    EXPECT_EQ(frame.width, 320u);
    EXPECT_EQ(frame.height, 240u);
    EXPECT_EQ(frame.pixels.size(), 320u * 240u);
}

// A picture whose every pixel differs, 8 x 6.
sim::Image Distinct()
{
    sim::Image picture(8, 6);
    for (unsigned y = 0; y < 6; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            // The steps of 32 in red and 40 in green are wider than what RGB565 drops (the low 3
            // and 2 bits), so the pixels still differ after conversion. The largest values, 224
            // and 200, fit in a byte.
            picture.at(x, y) = (x * 32) << 16 | (y * 40) << 8 | 0x80;
        }
    }
    return picture;
}

// Runs the picture controls alone on a given set of registers, so a test needs neither the
// sensor's clock nor a frame to pass.
std::vector<uint16_t> Processed(const std::array<uint8_t, 256> &regs, const sim::Image &picture)
{
    std::vector<uint16_t> out;
    sim::CameraSensor::process(regs, picture, out);
    return out;
}

TEST(CameraModel, WithTheInitialisationsRegistersSendsTheSourceInRgb565KeepingTheTopBits)
{
    Sensor s;
    s.initialise();
    sim::Image scene;
    sim::TestScene().render(7, 640, 480, scene);
    std::vector<uint16_t> out = Processed(s.camera.regs(), scene);
    // Mismatches are counted rather than checked one by one, so a failure gives one message
    // instead of up to 307200.
    unsigned wrong = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        wrong += out[i] != sim::rgb565(scene.pixels[i]);
    }
    EXPECT_EQ(wrong, 0u);
    // Red 7, green 3 and blue 7 are the largest values that lie wholly in the dropped bits:
    // components are cut off, not rounded up.
    EXPECT_EQ(sim::rgb565(0x00070307), 0x0000) << "the bits below the kept ones go";
}

TEST(CameraModel, FlipTurnsThePictureUpsideDownAndMirrorLeftToRight)
{
    struct Case {
        uint8_t bits;
        bool flipped, mirrored;
    };
    // Bit 0x80 of register 0x0C flips, bit 0x40 mirrors.
    const Case cases[] = {{0x00, false, false}, {0x80, true, false}, {0x40, false, true}, {0xC0, true, true}};
    const sim::Image picture = Distinct();
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bits));
        Sensor s;
        s.initialise();
        // Only the top two bits are replaced. The lower six stay as initialised, among them 0x20,
        // which swaps the bytes of each pixel.
        s.write(0x0C, (s.read(0x0C) & 0x3F) | c.bits);
        std::vector<uint16_t> out = Processed(s.camera.regs(), picture);
        for (unsigned y = 0; y < 6; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                // Gives the source pixel that must appear at x, y. With both bits set, output 0,0
                // comes from source 7,5.
                unsigned sx = c.mirrored ? 7 - x : x, sy = c.flipped ? 5 - y : y;
                ASSERT_EQ(out[y * 8 + x], sim::rgb565(picture.at(sx, sy))) << x << "," << y;
            }
        }
    }
}

// A grey ramp over the middle of the range (no control clips it) and a row of colours.
sim::Image Ramp()
{
    sim::Image picture(64, 2);
    for (unsigned x = 0; x < 64; ++x) {
        // Greys from 64 to 190; the multiplication copies the value into all three components,
        // with no carry as it stays below 256.
        picture.at(x, 0) = (64 + x * 2) * 0x010101u;
        // Red climbs from 0 to 252 while green falls from 255 to 3.
        picture.at(x, 1) = (x * 4) << 16 | (255 - x * 4) << 8 | 0x40;
    }
    return picture;
}

struct Stats {
    double mean = 0;   // mean of all components, 0 to 255
    double spread = 0; // grey row: brightest minus darkest
    double chroma = 0; // colour row: mean distance of the components from their mean
};

// Expects the layout of Ramp(): the first 64 pixels are the grey row, the following 64 the
// colours.
Stats Measure(const std::vector<uint16_t> &pixels)
{
    Stats stats;
    // Start values beyond any component, so the first grey pixel replaces both.
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint32_t p = sim::rgb888(pixels[i]);
        double r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF, m = (r + g + b) / 3;
        stats.mean += m / double(pixels.size());
        if (i < 64) {
            lo = std::min(lo, m), hi = std::max(hi, m);
        } else {
            // The three distances of a pixel are added up, then averaged over the 64 pixels of the
            // row.
            stats.chroma += (std::abs(r - m) + std::abs(g - m) + std::abs(b - m)) / 64.0;
        }
    }
    stats.spread = hi - lo;
    return stats;
}

TEST(CameraModel, EachBrightnessRowMakesThePictureBrighterThanTheRowBefore)
{
    const sim::Image picture = Ramp();
    std::vector<uint16_t> previous;
    // Below any possible mean, so the first row passes; its pixel loop is skipped because previous
    // is still empty.
    double previous_mean = -1;
    for (const tBrightness &row : g_psBrightness) {
        SCOPED_TRACE(int(row.ucThreshold));
        Sensor s;
        s.initialise();
        s.write(0x24, row.ucReg24Val), s.write(0x25, row.ucReg25Val), s.write(0x26, row.ucReg26Val);
        std::vector<uint16_t> out = Processed(s.camera.regs(), picture);
        for (size_t i = 0; i < previous.size(); ++i) {
            uint32_t now = sim::rgb888(out[i]), before = sim::rgb888(previous[i]);
            for (int shift : {16, 8, 0}) {
                // A component may stay the same from one row to the next, since RGB565 has coarse
                // steps, but none may fall. The strict rise is asked of the mean alone.
                ASSERT_GE((now >> shift) & 0xFF, (before >> shift) & 0xFF) << "pixel " << i;
            }
        }
        double mean = Measure(out).mean;
        EXPECT_GT(mean, previous_mean);
        previous = out, previous_mean = mean;
    }
    // Visibly: the brightest row against the darkest.
    Sensor dark, bright;
    // Only 0x24 and 0x25 are set for this comparison; 0x26 keeps its initialised value in both
    // sensors.
    dark.initialise(), bright.initialise();
    dark.write(0x24, g_psBrightness[0].ucReg24Val), dark.write(0x25, g_psBrightness[0].ucReg25Val);
    bright.write(0x24, g_psBrightness[8].ucReg24Val), bright.write(0x25, g_psBrightness[8].ucReg25Val);
    EXPECT_GT(Measure(Processed(bright.camera.regs(), picture)).mean -
                  Measure(Processed(dark.camera.regs(), picture)).mean,
              60.0);
}

TEST(CameraModel, EachContrastRowSpreadsThePictureMoreThanTheRowBefore)
{
    const sim::Image picture = Ramp();
    double previous = -1;
    std::vector<double> spreads;
    for (const tContrast &row : g_psContrast) {
        SCOPED_TRACE(int(row.ucThreshold));
        Sensor s;
        s.initialise();
        // As the firmware's contrast control leaves them.
        s.write(0x81, s.read(0x81) | 0x33);
        s.write(0xD5, 0x20);
        s.write(0xD4, row.ucRegD4Val), s.write(0xD3, row.ucRegD3Val);
        // Register 0xD2 is read first so that its other bits stay; the saturation test sets 0x02
        // in the same register.
        s.write(0xD2, s.read(0xD2) | 0x04);
        uint8_t dc = s.read(0xDC);
        // Bit 0x04 is set for rows below the middle, 0x80, and cleared from there on; 0xFB is
        // every bit but that one.
        s.write(0xDC, row.ucThreshold < 0x80 ? (dc | 0x04) : (dc & 0xFB));
        double spread = Measure(Processed(s.camera.regs(), picture)).spread;
        // Strictly greater for each row; the start value of -1 lets the first one pass even with a
        // spread of 0.
        EXPECT_GT(spread, previous);
        previous = spread;
        spreads.push_back(spread);
    }
    EXPECT_GT(spreads.back() - spreads.front(), 100.0);
}

TEST(CameraModel, SaturationMovesColoursAwayFromGreyAndNoneLeavesGrey)
{
    const sim::Image picture = Ramp();
    double previous = -1;
    for (unsigned slider : {0u, 1u, 64u, 128u, 192u, 255u}) {
        SCOPED_TRACE(slider);
        Sensor s;
        s.initialise();
        s.write(0x81, s.read(0x81) | 0x33);
        // Both registers get half the slider: 0 and 1 give 0, 128 gives 0x40, 255 gives 0x7F.
        s.write(0xD8, uint8_t(slider >> 1)), s.write(0xD9, uint8_t(slider >> 1));
        s.write(0xD2, s.read(0xD2) | 0x02);
        std::vector<uint16_t> out = Processed(s.camera.regs(), picture);
        double chroma = Measure(out).chroma;
        if (slider <= 1) {
            // Not exactly 0: green keeps 6 bits and red and blue 5, so a grey comes back with
            // slightly unequal components.
            EXPECT_LT(chroma, 6.0) << "grey, up to the RGB565 steps";
        } else {
            EXPECT_GT(chroma, previous);
        }
        // The maximum keeps the rounding remainder of the grey cases as the level that slider 64
        // has to exceed.
        previous = std::max(previous, chroma);
        if (slider == 128) {
            // 0x40 is a saturation of 1: the source.
            std::vector<uint16_t> source;
            for (uint32_t p : picture.pixels) {
                source.push_back(sim::rgb565(p));
            }
            // The source is converted first, because the output can only be compared in RGB565.
            EXPECT_EQ(out, source);
        }
    }
}

TEST(CameraModel, OtherOutputFormatsAreNotRgb565)
{
    const sim::Image picture = Distinct();
    Sensor s;
    s.initialise();
    std::vector<uint16_t> rgb = Processed(s.camera.regs(), picture);
    // Clears the low four bits, which hold the format; the test asks only that the result differs.
    s.write(0x12, s.read(0x12) & 0xF0); // the second format option
    EXPECT_NE(Processed(s.camera.regs(), picture), rgb);
    // Back to RGB565 before trying the other option, so the swap is the only difference from rgb.
    s.write(0x12, 0x06);
    s.write(0x0C, s.read(0x0C) | 0x20); // the first: every pixel word's bytes swapped
    std::vector<uint16_t> swapped = Processed(s.camera.regs(), picture);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // 0x1234 must come out as 0x3412. The cast drops the bits that the left shift, done in
        // int, pushes above the sixteenth.
        ASSERT_EQ(swapped[i], uint16_t(rgb[i] << 8 | rgb[i] >> 8));
    }
}

} // namespace

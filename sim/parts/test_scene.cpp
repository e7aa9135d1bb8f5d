/*
 * Computes test frames from the frame number alone and also serves a still image scaled to the
 * wanted size. For the scene, pixel() decides the colour of one grid point: counter box first,
 * then disc, then background. render() maps output pixels to grid points, fills each row by
 * background() and calls pixel() just inside the boxes around the counter and the disc, so those
 * bounds must cover everything pixel() draws over the background.
 */
#include "sim/parts/test_scene.h"

#include <vector>

namespace sim {

namespace {

constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kGridLine = 0x808080;

// Digits 0 to 9 in a 3 x 5 cell, one row per 3-bit group, top row in the high bits.
constexpr uint16_t kDigits[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111, 0b101'101'111'001'001,
    0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'001'001'001, 0b111'101'111'101'111, 0b111'101'111'001'111,
};
constexpr unsigned kDigitCount = 6;
constexpr unsigned kDigitScale = 8;               // each cell of the 3 x 5 font: 8 x 8
constexpr unsigned kDigitPitch = 4 * kDigitScale; // 3 cells and a gap
constexpr unsigned kCounterLeft = 16, kCounterTop = 16;
// A margin of 4 around the digits.
constexpr unsigned kCounterRight = kCounterLeft + 4 + kDigitCount * kDigitPitch - kDigitScale + 4 - 1; // 207
constexpr unsigned kCounterBottom = kCounterTop + 4 + 5 * kDigitScale + 4 - 1;                         // 63

constexpr unsigned kDiscRow = 160, kDiscRadius = 30, kDiscRim = 3, kDiscStep = 8;
// The turning points lie a whole number of steps apart, so every frame moves the disc 8 columns.
constexpr unsigned kDiscMin = kDiscRadius, kDiscMax = kDiscMin + 72 * kDiscStep; // 30 to 606
constexpr uint32_t kDiscColour = 0xFF8000;

uint32_t background(unsigned u, unsigned v)
{
    // Tested first, so the lines cross both halves. The bar lookup below needs u under 640 to stay
    // inside kBars.
    if (u % 40 == 0 || v % 40 == 0) {
        return kGridLine;
    }
    if (v < TestScene::kGridHeight / 2) {
        return kBars[u / 80];
    }
    // Both divisors are the last index, so the ends reach 0 and 255; u = 320 gives red 127 and
    // blue 128.
    uint32_t r = u * 255 / (TestScene::kGridWidth - 1);
    uint32_t g = (v - TestScene::kGridHeight / 2) * 255 / (TestScene::kGridHeight / 2 - 1);
    return r << 16 | g << 8 | (255 - r);
}

bool counter_lit(uint64_t number, unsigned u, unsigned v)
{
    // In the left and top margins these subtractions wrap to huge values, which the range test
    // below rejects along with the far margins.
    unsigned x = u - (kCounterLeft + 4), y = v - (kCounterTop + 4);
    unsigned digit = x / kDigitPitch, column = x % kDigitPitch / kDigitScale, row = y / kDigitScale;
    if (x >= kDigitCount * kDigitPitch || row >= 5 || column >= 3) {
        return false;
    }
    // Digit 0 is the leftmost and takes five divisions: 1234567 becomes 234567, then 2. Small
    // numbers show leading zeros.
    uint64_t value = number % 1000000;
    for (unsigned i = digit + 1; i < kDigitCount; ++i) {
        value /= 10;
    }
    // Row 0, column 0 is bit 14; row 4, column 2 is bit 0.
    return (kDigits[value % 10] >> ((4 - row) * 3 + (2 - column))) & 1;
}

} // namespace

unsigned TestScene::disc_column(uint64_t number)
{
    uint64_t span = kDiscMax - kDiscMin;
    // A triangle wave over 1152 columns, 144 frames: frame 72 gives 606, and frame 73 has travel
    // 584, folded to 568, so 598.
    uint64_t travel = number * kDiscStep % (2 * span);
    return unsigned(kDiscMin + (travel <= span ? travel : 2 * span - travel));
}

uint32_t TestScene::pixel(uint64_t number, unsigned u, unsigned v)
{
    if (u >= kCounterLeft && u <= kCounterRight && v >= kCounterTop && v <= kCounterBottom) {
        return counter_lit(number, u, v) ? 0xFFFFFF : 0x000000;
    }
    int64_t dx = int64_t(u) - disc_column(number), dy = int64_t(v) - kDiscRow;
    int64_t d2 = dx * dx + dy * dy;
    if (d2 <= int64_t(kDiscRadius * kDiscRadius)) {
        // Squared distances up to 729 are orange; 730 to 900 form the rim.
        return d2 <= int64_t((kDiscRadius - kDiscRim) * (kDiscRadius - kDiscRim)) ? kDiscColour : 0x000000;
    }
    return background(u, v);
}

// pixel() is the scene's definition; this draws the same, row by row: the background first,
// then the counter and the disc only where they can be.
void TestScene::render(uint64_t number, unsigned width, unsigned height, Image &out)
{
    if (out.width != width || out.height != height) {
        out = Image(width, height);
    }
    std::vector<unsigned> columns(width);
    for (unsigned x = 0; x < width; ++x) {
        // Since x is below width, the result stays below 640.
        columns[x] = unsigned(uint64_t(x) * kGridWidth / width);
    }
    const unsigned disc = disc_column(number);
    for (unsigned y = 0; y < height; ++y) {
        unsigned v = unsigned(uint64_t(y) * kGridHeight / height);
        uint32_t *row = &out.pixels[size_t(y) * width];
        for (unsigned x = 0; x < width; ++x) {
            row[x] = background(columns[x], v);
        }
        bool counter_row = v >= kCounterTop && v <= kCounterBottom;
        bool disc_row = v + kDiscRadius >= kDiscRow && v <= kDiscRow + kDiscRadius;
        if (!counter_row && !disc_row) {
            continue;
        }
        for (unsigned x = 0; x < width; ++x) {
            unsigned u = columns[x];
            if ((counter_row && u >= kCounterLeft && u <= kCounterRight) ||
                (disc_row && u + kDiscRadius >= disc && u <= disc + kDiscRadius)) {
                row[x] = pixel(number, u, v);
            }
        }
    }
}

void StillImageSource::render(uint64_t, unsigned width, unsigned height, Image &out)
{
    // Scales again only when the wanted size differs from the kept copy's; the frame number plays
    // no part.
    if (scaled_.width != width || scaled_.height != height) {
        scaled_ = scale_to_fit(image_, width, height);
    }
    out = scaled_;
}

} // namespace sim

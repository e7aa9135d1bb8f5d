// A 320x240 RGB565 frame buffer behind a tDisplay, for tests that look at the pixels the
// graphics library draws.
//
// Besides drawing, it keeps a log of every driver call and checks the display-driver contract:
// nothing outside the display, lines and rectangles ordered (a horizontal run with reversed
// ends is allowed and draws nothing), pixel runs with a valid bit depth and start index.
// Breaches are recorded as messages, not drawn, so a test can assert that there were none.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "graphics/graphics.h"

namespace test_support {

class FramebufferDisplay {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    enum class Op { pixel, pixel_multiple, line_h, line_v, rect_fill };

    // One driver call as it arrived.
    struct Call {
        Op op;
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0; // pixel: (x1,y1); lines and rectangles: both ends
        uint32_t value = 0;                     // native colour (not for pixel runs)
        int32_t x0 = 0, count = 0, bpp = 0;     // pixel runs
        const uint8_t *data = nullptr;
        const uint8_t *palette = nullptr;
    };

    explicit FramebufferDisplay(uint16_t fill = 0);
    FramebufferDisplay(const FramebufferDisplay &) = delete;
    FramebufferDisplay &operator=(const FramebufferDisplay &) = delete;

    const tDisplay *display() const { return &display_; }

    // RGB565 of a 0x00RRGGBB colour, keeping the top bits of each component.
    static uint16_t native(uint32_t rgb);
    // 0x00RRGGBB of an RGB565 value, each component widened by repeating its top bits.
    static uint32_t rgb(uint16_t native);

    uint16_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * kWidth + x]; }
    void set_pixel(int x, int y, uint16_t value) { pixels_[static_cast<size_t>(y) * kWidth + x] = value; }
    void fill(uint16_t value);
    const std::vector<uint16_t> &pixels() const { return pixels_; }

    const std::vector<Call> &calls() const { return calls_; }
    const std::vector<std::string> &errors() const { return errors_; }
    void clear_log();

private:
    static FramebufferDisplay &self(void *data) { return *static_cast<FramebufferDisplay *>(data); }
    static void pixel_draw(void *data, int32_t x, int32_t y, uint32_t value);
    static void pixel_draw_multiple(void *data, int32_t x, int32_t y, int32_t x0, int32_t count, int32_t bpp,
                                    const uint8_t *pixels, const uint8_t *palette);
    static void line_draw_h(void *data, int32_t x1, int32_t x2, int32_t y, uint32_t value);
    static void line_draw_v(void *data, int32_t x, int32_t y1, int32_t y2, uint32_t value);
    static void rect_fill(void *data, const tRectangle *rect, uint32_t value);
    static uint32_t color_translate(void *data, uint32_t rgb);
    static void flush(void *data);

    bool inside(int32_t x, int32_t y) const { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }
    void error(std::string message);

    tDisplay display_;
    std::vector<uint16_t> pixels_;
    std::vector<Call> calls_;
    std::vector<std::string> errors_;
};

} // namespace test_support

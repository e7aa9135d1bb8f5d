// The fake tDisplay of the tests of the graphics library, the text and image renderers and the
// widgets.
//
// Every drawing call is recorded (in order, with its arguments) and checked against the
// display-driver contract: the pixels lie inside the display and inside the clip region the
// test has announced, lines come with their smaller end first, rectangles with min no greater
// than max, runs of palettised pixels with a valid depth, start index and count. A call that
// breaks the contract is recorded as an error (and draws nothing); tests assert that errors()
// is empty, or that it holds the fault they provoke.
//
// The display also keeps what was drawn: the native value and the number of writes of every
// pixel, so a test can check that an outline touches each pixel once or that a run of text
// covers exactly the cells it should, compare two drawings pixel for pixel, or take a picture
// of it (png_image.h). A pixel never drawn reads as the display's blank value: kUnwritten,
// which no colour has, unless the test gives one (a colour the drawing does not use, to see
// what was left alone, or black, as a panel starts).
//
// Native colours are RGB565, as on the board's panel, so that a missing translation shows.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/graphics.h"

namespace test_support {

class RecordingDisplay {
public:
    enum class Op { pixel, pixel_multiple, line_h, line_v, rect_fill, flush };

    struct Call {
        Op op = Op::pixel;
        // pixel: (x1, y1); line_h: x1..x2 on row y1; line_v: column x1, rows y1..y2;
        // rect_fill: (x1, y1)-(x2, y2); pixel_multiple: lX, lY in x1, y1.
        int32_t x1 = 0;
        int32_t y1 = 0;
        int32_t x2 = 0;
        int32_t y2 = 0;
        uint32_t value = 0; // native colour of pixel, lines and fills
        int32_t x0 = 0;     // pixel_multiple: index of the first pixel within its byte
        int32_t count = 0;  // pixel_multiple: number of pixels
        int32_t bpp = 0;    // pixel_multiple: bits per pixel
        // pixel_multiple: the native colours of the run, left to right, as the driver
        // decoded them from the data and the palette.
        std::vector<uint32_t> pixels;
        // pixel_multiple: the data and palette pointers as given, to see where the caller
        // drew from.
        const uint8_t *data = nullptr;
        const uint8_t *palette = nullptr;
        // line_h with its ends reversed, accepted as drawing nothing (see
        // allow_reversed_runs).
        bool empty = false;

        static Call make(Op op, int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = 0, int32_t y2 = 0, uint32_t value = 0)
        {
            Call call;
            call.op = op;
            call.x1 = x1;
            call.y1 = y1;
            call.x2 = x2;
            call.y2 = y2;
            call.value = value;
            return call;
        }
    };

    // A pixel that was never written reads as this value (no RGB565 colour has it).
    static constexpr uint32_t kUnwritten = 0xFFFFFFFFu;
    // The board's panel, the size by default.
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // What a pixel never written reads as.
    struct Blank {
        uint32_t value;
    };

    RecordingDisplay(uint16_t width = kWidth, uint16_t height = kHeight);
    explicit RecordingDisplay(Blank blank, uint16_t width = kWidth, uint16_t height = kHeight);
    RecordingDisplay(const RecordingDisplay &) = delete;
    RecordingDisplay &operator=(const RecordingDisplay &) = delete;

    // The record to hand to GrContextInit and to widgets.
    const tDisplay *display() const { return &display_; }

    // Every drawing call must lie inside this region (inclusive), the display by default.
    void set_clip(const tRectangle &clip) { clip_ = clip; }
    void set_clip(int16_t x_min, int16_t y_min, int16_t x_max, int16_t y_max) { clip_ = {x_min, y_min, x_max, y_max}; }
    const tRectangle &clip() const { return clip_; }

    // The glyph renderer may pass a horizontal run whose clamped ends are reversed, which the
    // driver must ignore. Off by default, so that the primitives are held to smaller-end-first.
    void allow_reversed_runs(bool allow) { allow_reversed_runs_ = allow; }

    const std::vector<Call> &calls() const { return calls_; }
    const std::vector<std::string> &errors() const { return errors_; }
    unsigned translations() const { return translations_; }

    int width() const { return display_.usWidth; }
    int height() const { return display_.usHeight; }
    // The native value of a pixel; kUnwritten outside the display.
    uint32_t pixel(int32_t x, int32_t y) const;
    unsigned writes(int32_t x, int32_t y) const;
    // Number of pixels written at least once.
    unsigned pixels_written() const;
    // Every pixel, row by row.
    const std::vector<uint32_t> &pixels() const { return picture_; }

    // Forgets the calls and errors; with clear_pixels also the picture and the write counts.
    void clear(bool clear_pixels = true);
    // Makes `value` the blank value and every pixel blank again, with no writes; the calls and
    // errors stay.
    void fill(uint32_t value);

    // A readable form of a call for failure messages.
    static std::string describe(const Call &call);

    // The RGB565 form of a 0x00RRGGBB colour, as pfnColorTranslate returns it.
    static uint32_t native(uint32_t rgb);
    // 0x00RRGGBB of an RGB565 value, each component widened by repeating its top bits.
    static uint32_t rgb(uint32_t native);

private:
    static RecordingDisplay &self(void *data) { return *static_cast<RecordingDisplay *>(data); }
    static void pixel_draw(void *data, int32_t x, int32_t y, uint32_t value);
    static void pixel_draw_multiple(void *data, int32_t x, int32_t y, int32_t x0, int32_t count, int32_t bpp,
                                    const uint8_t *pixels, const uint8_t *palette);
    static void line_draw_h(void *data, int32_t x1, int32_t x2, int32_t y, uint32_t value);
    static void line_draw_v(void *data, int32_t x, int32_t y1, int32_t y2, uint32_t value);
    static void rect_fill(void *data, const tRectangle *rect, uint32_t value);
    static uint32_t color_translate(void *data, uint32_t rgb);
    static void flush(void *data);

    // Records the call; checks that the span lies inside the display and the clip region.
    bool record(Call call, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void error(const Call &call, const std::string &what);
    void plot(int32_t x, int32_t y, uint32_t value);

    tDisplay display_;
    uint32_t blank_;
    tRectangle clip_;
    bool allow_reversed_runs_ = false;
    std::vector<Call> calls_;
    std::vector<std::string> errors_;
    std::vector<uint32_t> picture_;
    std::vector<unsigned> writes_;
    unsigned translations_ = 0;
};

} // namespace test_support

// Rectangles compare and print in test assertions.
inline bool operator==(const tRectangle &a, const tRectangle &b)
{
    return a.sXMin == b.sXMin && a.sYMin == b.sYMin && a.sXMax == b.sXMax && a.sYMax == b.sYMax;
}

inline std::ostream &operator<<(std::ostream &out, const tRectangle &r)
{
    return out << "(" << r.sXMin << ", " << r.sYMin << ")-(" << r.sXMax << ", " << r.sYMax << ")";
}

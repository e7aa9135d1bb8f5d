/*
 * Acts as a display driver that draws into a vector of RGB565 pixels. The constructor fills a
 * tDisplay with static callbacks and the object's own address, which each drawing callback
 * receives back as its data argument. A drawing callback logs the call first, then checks its
 * coordinates, and writes pixels if the checks pass, so a refused call shows up in both the call
 * log and the error list. Colours reach the callbacks already in native form, except for the
 * palettes of 4 and 8 bit pixel runs, which are converted while drawing.
 */
#include "tests/support/framebuffer_display.h"

#include <cstring>
#include <utility>

namespace test_support {

FramebufferDisplay::FramebufferDisplay(uint16_t fill)
    : pixels_(static_cast<size_t>(kWidth) * kHeight, fill)
{
    display_.lSize = sizeof(tDisplay);
    // The callbacks find the object through this pointer, so it must stay at its address; that is
    // why copying is deleted.
    display_.pvDisplayData = this;
    display_.usWidth = kWidth;
    display_.usHeight = kHeight;
    display_.pfnPixelDraw = pixel_draw;
    display_.pfnPixelDrawMultiple = pixel_draw_multiple;
    display_.pfnLineDrawH = line_draw_h;
    display_.pfnLineDrawV = line_draw_v;
    display_.pfnRectFill = rect_fill;
    display_.pfnColorTranslate = color_translate;
    display_.pfnFlush = flush;
}

uint16_t FramebufferDisplay::native(uint32_t rgb)
{
    // Keeps 5, 6 and 5 bits, each shifted to its place: 0xFF8040 becomes 0xF800 | 0x0400 | 0x0008
    // = 0xFC08.
    return static_cast<uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

uint32_t FramebufferDisplay::rgb(uint16_t native)
{
    uint32_t r = (native >> 11) & 0x1F, g = (native >> 5) & 0x3F, b = native & 0x1F;
    // Repeating the top bits maps full scale to full scale, 31 to 255 and 0 to 0. 0xFC08 gives
    // 0xFF8242, which native() turns back into 0xFC08.
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

void FramebufferDisplay::fill(uint16_t value)
{
    pixels_.assign(pixels_.size(), value);
}

void FramebufferDisplay::clear_log()
{
    // The pixels stay as they are, so a test can draw a background, clear the log and watch just
    // what follows.
    calls_.clear();
    errors_.clear();
}

void FramebufferDisplay::error(std::string message)
{
    errors_.push_back(std::move(message));
}

void FramebufferDisplay::pixel_draw(void *data, int32_t x, int32_t y, uint32_t value)
{
    FramebufferDisplay &d = self(data);
    d.calls_.push_back({.op = Op::pixel, .x1 = x, .y1 = y, .x2 = x, .y2 = y, .value = value});
    if (!d.inside(x, y)) {
        d.error("pixel outside the display at (" + std::to_string(x) + "," + std::to_string(y) + ")");
        return;
    }
    d.set_pixel(x, y, static_cast<uint16_t>(value));
}

void FramebufferDisplay::pixel_draw_multiple(void *data, int32_t x, int32_t y, int32_t x0, int32_t count, int32_t bpp,
                                             const uint8_t *pixels, const uint8_t *palette)
{
    FramebufferDisplay &d = self(data);
    // The log keeps the data and palette pointers, not the bytes, so they may be followed only
    // while the caller's buffers exist.
    d.calls_.push_back({.op = Op::pixel_multiple, .x1 = x, .y1 = y, .x2 = x + count - 1, .y2 = y,
                        .x0 = x0, .count = count, .bpp = bpp, .data = pixels, .palette = palette});
    // Pixels per byte, with 0 standing for a depth that is refused below, before it could be used
    // as a divisor.
    const int32_t per_byte = bpp == 1 ? 8 : bpp == 4 ? 2 : bpp == 8 ? 1 : 0;
    if (per_byte == 0) {
        d.error("pixel run with " + std::to_string(bpp) + " bits per pixel");
        return;
    }
    if (x0 < 0 || x0 >= per_byte) {
        d.error("pixel run starting at index " + std::to_string(x0) + " of a byte at " + std::to_string(bpp) +
                " bits per pixel");
        return;
    }
    // The run lies on one row, so checking its two ends covers the pixels between them.
    if (count <= 0 || !d.inside(x, y) || !d.inside(x + count - 1, y)) {
        d.error("pixel run of " + std::to_string(count) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                ") not inside the display");
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        // Counts pixels from the start of the first byte: at 1 bit per pixel, x0 = 6 and count = 4
        // read bits 6 and 7 of byte 0, then 0 and 1 of byte 1.
        const int32_t index = x0 + i;
        const uint8_t byte = pixels[index / per_byte];
        uint16_t value;
        if (bpp == 1) {
            // The leftmost pixel is the highest bit, so index 0 reads bit 7.
            const uint32_t bit = (byte >> (7 - index % 8)) & 1;
            uint32_t word;
            std::memcpy(&word, palette + 4 * bit, sizeof word); // two native colours, 0 bits first
            value = static_cast<uint16_t>(word);
        } else {
            // At 4 bits the even index is the high half of the byte: 0xA3 draws entry 10, then
            // entry 3.
            const uint32_t k = bpp == 4 ? (index % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
            const uint8_t *entry = palette + 3 * k;
            // Entries are stored blue, green, red: the bytes 0x40, 0x80, 0xFF make 0xFF8040.
            value = native(static_cast<uint32_t>(entry[0]) | (entry[1] << 8) | (entry[2] << 16));
        }
        d.set_pixel(x + i, y, value);
    }
}

void FramebufferDisplay::line_draw_h(void *data, int32_t x1, int32_t x2, int32_t y, uint32_t value)
{
    FramebufferDisplay &d = self(data);
    d.calls_.push_back({.op = Op::line_h, .x1 = x1, .y1 = y, .x2 = x2, .y2 = y, .value = value});
    if (x1 > x2) {
        return; // allowed: a run wholly outside the clip region, drawn as nothing
    }
    if (!d.inside(x1, y) || !d.inside(x2, y)) {
        d.error("horizontal line " + std::to_string(x1) + ".." + std::to_string(x2) + " on row " +
                std::to_string(y) + " not inside the display");
        return;
    }
    for (int32_t x = x1; x <= x2; x++) {
        d.set_pixel(x, y, static_cast<uint16_t>(value));
    }
}

void FramebufferDisplay::line_draw_v(void *data, int32_t x, int32_t y1, int32_t y2, uint32_t value)
{
    FramebufferDisplay &d = self(data);
    d.calls_.push_back({.op = Op::line_v, .x1 = x, .y1 = y1, .x2 = x, .y2 = y2, .value = value});
    // Unlike a horizontal run, a reversed vertical line is recorded as an error.
    if (y1 > y2 || !d.inside(x, y1) || !d.inside(x, y2)) {
        d.error("vertical line " + std::to_string(y1) + ".." + std::to_string(y2) + " in column " +
                std::to_string(x) + " reversed or not inside the display");
        return;
    }
    for (int32_t y = y1; y <= y2; y++) {
        d.set_pixel(x, y, static_cast<uint16_t>(value));
    }
}

void FramebufferDisplay::rect_fill(void *data, const tRectangle *rect, uint32_t value)
{
    FramebufferDisplay &d = self(data);
    d.calls_.push_back({.op = Op::rect_fill, .x1 = rect->sXMin, .y1 = rect->sYMin, .x2 = rect->sXMax,
                        .y2 = rect->sYMax, .value = value});
    // Both corners belong to the rectangle, so the whole display is (0,0)-(319,239). Once the
    // corners are in order, checking these two is enough.
    if (rect->sXMin > rect->sXMax || rect->sYMin > rect->sYMax || !d.inside(rect->sXMin, rect->sYMin) ||
        !d.inside(rect->sXMax, rect->sYMax)) {
        d.error("rectangle (" + std::to_string(rect->sXMin) + "," + std::to_string(rect->sYMin) + ")-(" +
                std::to_string(rect->sXMax) + "," + std::to_string(rect->sYMax) + ") reversed or not inside the display");
        return;
    }
    for (int32_t y = rect->sYMin; y <= rect->sYMax; y++) {
        for (int32_t x = rect->sXMin; x <= rect->sXMax; x++) {
            d.set_pixel(x, y, static_cast<uint16_t>(value));
        }
    }
}

uint32_t FramebufferDisplay::color_translate(void *, uint32_t rgb)
{
    return native(rgb);
}

// Nothing to do, as the drawing callbacks write straight into pixels_.
void FramebufferDisplay::flush(void *) {}

} // namespace test_support

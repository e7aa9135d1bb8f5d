/*
 * Gives drawing code a driver record whose callbacks write to memory instead of a panel. The
 * drawing callbacks get their object back from the data pointer, build a Call and turn down
 * malformed arguments themselves; record() then checks the area and logs the call, and plot() runs
 * only if record() returned true. A rejected call still goes into the call log, next to its
 * message in the error list. The picture and the write counts share one index, y * width + x, so
 * both must keep the display's size.
 */
#include "tests/support/recording_display.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "sim/core/image.h"

namespace test_support {

RecordingDisplay::RecordingDisplay(uint16_t width, uint16_t height) : RecordingDisplay(Blank{kUnwritten}, width, height)
{
}

// The clip corners are inclusive, hence the - 1: 320 x 240 starts with a clip of (0, 0)-(319,
// 239). The area is multiplied as size_t because two large uint16_t values would overflow int.
RecordingDisplay::RecordingDisplay(Blank blank, uint16_t width, uint16_t height)
    : blank_(blank.value), clip_{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)},
      picture_(static_cast<size_t>(width) * height, blank.value), writes_(static_cast<size_t>(width) * height, 0)
{
    display_.lSize = sizeof(tDisplay);
    // self() casts this pointer back in the callbacks, so the object must stay at one address for
    // as long as the record is in use.
    display_.pvDisplayData = this;
    display_.usWidth = width;
    display_.usHeight = height;
    display_.pfnPixelDraw = pixel_draw;
    display_.pfnPixelDrawMultiple = pixel_draw_multiple;
    display_.pfnLineDrawH = line_draw_h;
    display_.pfnLineDrawV = line_draw_v;
    display_.pfnRectFill = rect_fill;
    display_.pfnColorTranslate = color_translate;
    display_.pfnFlush = flush;
}

uint32_t RecordingDisplay::native(uint32_t rgb) { return sim::rgb565(rgb); }

// The cast drops the upper half, so kUnwritten converts just as 0xFFFF does; compare with
// kUnwritten before converting.
uint32_t RecordingDisplay::rgb(uint32_t native) { return sim::rgb888(static_cast<uint16_t>(native)); }

uint32_t RecordingDisplay::pixel(int32_t x, int32_t y) const
{
    // Outside the display the answer is kUnwritten even when the blank value is another colour.
    if (x < 0 || y < 0 || x >= display_.usWidth || y >= display_.usHeight) {
        return kUnwritten;
    }
    return picture_[static_cast<size_t>(y) * display_.usWidth + x];
}

unsigned RecordingDisplay::writes(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= display_.usWidth || y >= display_.usHeight) {
        return 0;
    }
    return writes_[static_cast<size_t>(y) * display_.usWidth + x];
}

unsigned RecordingDisplay::pixels_written() const
{
    unsigned n = 0;
    for (unsigned w : writes_) {
        // Adds 1 for a pixel however often it was written.
        n += w != 0;
    }
    return n;
}

// The clip region, the blank value and the permission for reversed runs survive, so a test that
// changed them must set them back itself.
void RecordingDisplay::clear(bool clear_pixels)
{
    calls_.clear();
    errors_.clear();
    translations_ = 0;
    if (clear_pixels) {
        std::fill(picture_.begin(), picture_.end(), blank_);
        std::fill(writes_.begin(), writes_.end(), 0);
    }
}

void RecordingDisplay::fill(uint32_t value)
{
    blank_ = value;
    std::fill(picture_.begin(), picture_.end(), blank_);
    std::fill(writes_.begin(), writes_.end(), 0);
}

std::string RecordingDisplay::describe(const Call &call)
{
    // std::hex stays in force on a stream, so each case prints the colour last, after the decimal
    // coordinates.
    std::ostringstream out;
    switch (call.op) {
    case Op::pixel: out << "PixelDraw(" << call.x1 << ", " << call.y1 << ", 0x" << std::hex << call.value << ")"; break;
    case Op::pixel_multiple:
        out << "PixelDrawMultiple(x " << call.x1 << ", y " << call.y1 << ", x0 " << call.x0 << ", count " << call.count
            << ", bpp " << call.bpp << ")";
        break;
    case Op::line_h:
        out << "LineDrawH(" << call.x1 << ".." << call.x2 << ", row " << call.y1 << ", 0x" << std::hex << call.value
            << ")";
        break;
    case Op::line_v:
        out << "LineDrawV(column " << call.x1 << ", " << call.y1 << ".." << call.y2 << ", 0x" << std::hex << call.value
            << ")";
        break;
    case Op::rect_fill:
        out << "RectFill((" << call.x1 << ", " << call.y1 << ")-(" << call.x2 << ", " << call.y2 << "), 0x" << std::hex
            << call.value << ")";
        break;
    case Op::flush: out << "Flush()"; break;
    }
    return out.str();
}

void RecordingDisplay::error(const Call &call, const std::string &what)
{
    errors_.push_back(describe(call) + ": " + what);
}

// Needs ordered ends, since only the smaller ones are compared with the lower limits and the
// larger ones with the upper; callers deal with reversed ends first. A call outside the display
// gets that one error and is not tested against the clip as well.
bool RecordingDisplay::record(Call call, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    bool ok = true;
    if (x1 < 0 || y1 < 0 || x2 >= display_.usWidth || y2 >= display_.usHeight) {
        error(call, "outside the display");
        ok = false;
    } else if (x1 < clip_.sXMin || y1 < clip_.sYMin || x2 > clip_.sXMax || y2 > clip_.sYMax) {
        error(call, "outside the clip region");
        ok = false;
    }
    // The move comes last because error() still has to read the call.
    calls_.push_back(std::move(call));
    return ok;
}

// Does no bounds check of its own: call it only for pixels inside an area that record() accepted.
void RecordingDisplay::plot(int32_t x, int32_t y, uint32_t value)
{
    size_t at = static_cast<size_t>(y) * display_.usWidth + x;
    picture_[at] = value;
    writes_[at]++;
}

void RecordingDisplay::pixel_draw(void *data, int32_t x, int32_t y, uint32_t value)
{
    RecordingDisplay &d = self(data);
    Call call = Call::make(Op::pixel, x, y, x, y, value);
    if (d.record(call, x, y, x, y)) {
        d.plot(x, y, value);
    }
}

void RecordingDisplay::line_draw_h(void *data, int32_t x1, int32_t x2, int32_t y, uint32_t value)
{
    RecordingDisplay &d = self(data);
    Call call = Call::make(Op::line_h, x1, y, x2, y, value);
    // A reversed run never reaches record() or plot(). With reversed runs allowed, x 12..9 on a
    // row within the clip is logged without an error; its columns are not checked, only the row.
    // The empty flag is set in the rejected case too, so errors() is what tells the two apart.
    if (x1 > x2) {
        if (!d.allow_reversed_runs_) {
            d.error(call, "ends reversed (the smaller end must come first)");
        } else if (y < d.clip_.sYMin || y > d.clip_.sYMax) {
            d.error(call, "row outside the clip region");
        }
        call.empty = true;
        d.calls_.push_back(call);
        return;
    }
    if (d.record(call, x1, y, x2, y)) {
        for (int32_t x = x1; x <= x2; x++) {
            d.plot(x, y, value);
        }
    }
}

void RecordingDisplay::line_draw_v(void *data, int32_t x, int32_t y1, int32_t y2, uint32_t value)
{
    RecordingDisplay &d = self(data);
    Call call = Call::make(Op::line_v, x, y1, x, y2, value);
    // Reversed runs have no exemption here, whatever allow_reversed_runs() was given. Equal ends
    // are in order and draw one pixel.
    if (y1 > y2) {
        d.error(call, "ends reversed (the smaller end must come first)");
        d.calls_.push_back(call);
        return;
    }
    if (d.record(call, x, y1, x, y2)) {
        for (int32_t y = y1; y <= y2; y++) {
            d.plot(x, y, value);
        }
    }
}

void RecordingDisplay::rect_fill(void *data, const tRectangle *rect, uint32_t value)
{
    RecordingDisplay &d = self(data);
    // Logged with zero coordinates and colour, as there is nothing to read them from.
    if (rect == nullptr) {
        Call call = Call::make(Op::rect_fill);
        d.error(call, "no rectangle");
        d.calls_.push_back(call);
        return;
    }
    Call call = Call::make(Op::rect_fill, rect->sXMin, rect->sYMin, rect->sXMax, rect->sYMax, value);
    if (rect->sXMin > rect->sXMax || rect->sYMin > rect->sYMax) {
        d.error(call, "corners reversed (min must not exceed max)");
        d.calls_.push_back(call);
        return;
    }
    // Both corners belong to the rectangle: (2, 3)-(4, 3) writes three pixels, and equal corners
    // write one.
    if (d.record(call, rect->sXMin, rect->sYMin, rect->sXMax, rect->sYMax)) {
        for (int32_t y = rect->sYMin; y <= rect->sYMax; y++) {
            for (int32_t x = rect->sXMin; x <= rect->sXMax; x++) {
                d.plot(x, y, value);
            }
        }
    }
}

void RecordingDisplay::pixel_draw_multiple(void *data, int32_t x, int32_t y, int32_t x0, int32_t count, int32_t bpp,
                                           const uint8_t *pixels, const uint8_t *palette)
{
    RecordingDisplay &d = self(data);
    // Built before the count is checked, so that a rejected call can be logged too; a count of 0
    // leaves x2 at x - 1.
    Call call = Call::make(Op::pixel_multiple, x, y, x + count - 1, y);
    call.x0 = x0;
    call.count = count;
    call.bpp = bpp;
    call.data = pixels;
    call.palette = palette;

    // The first fault found is the one reported. Depth comes before the start index, whose range
    // depends on it, and the limit on count bounds the decoding loop, which runs before record()
    // checks the position.
    const char *fault = nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        fault = "bits per pixel must be 1, 4 or 8";
    } else if (x0 < 0 || (bpp == 1 && x0 > 7) || (bpp == 4 && x0 > 1) || (bpp == 8 && x0 != 0)) {
        fault = "first pixel's index within its byte out of range for the depth";
    } else if (count < 1) {
        fault = "no pixels";
    } else if (count > d.display_.usWidth) {
        fault = "more pixels than the display is wide";
    } else if (pixels == nullptr || palette == nullptr) {
        fault = "no pixel data or no palette";
    }
    if (fault != nullptr) {
        d.error(call, fault);
        d.calls_.push_back(call);
        return;
    }

    // Decode first, so that the run is in the record even when it lies outside; reading
    // exactly the pixels asked for lets the sanitizer catch a caller that overstates the run.
    for (int32_t i = 0; i < count; i++) {
        int32_t index = x0 + i;
        uint32_t colour;
        // One bit per pixel, top bit first: x0 = 3 and i = 6 give index 9, which is byte 1 shifted
        // right by 6. The palette entries are four bytes each and already native, so they are not
        // converted; memcpy reads them at any alignment.
        if (bpp == 1) {
            uint32_t bit = (pixels[index / 8] >> (7 - index % 8)) & 1;
            uint32_t entry;
            std::memcpy(&entry, palette + 4 * bit, sizeof(entry));
            colour = entry;
        } else {
            // At four bits the even index is the high half of the byte, so index 3 is the low half
            // of byte 1. Palette entries here are three bytes, blue first: 0x10, 0x20, 0x30 become
            // 0x302010, which native() converts.
            uint32_t k = bpp == 4 ? (pixels[index / 2] >> ((index % 2) ? 0 : 4)) & 0x0F : pixels[index];
            const uint8_t *bgr = palette + 3 * k;
            colour = native((static_cast<uint32_t>(bgr[2]) << 16) | (static_cast<uint32_t>(bgr[1]) << 8) | bgr[0]);
        }
        call.pixels.push_back(colour);
    }
    // Copied because the call, with its pixels, is moved into record() before the run is drawn.
    std::vector<uint32_t> run = call.pixels;
    if (d.record(std::move(call), x, y, x + count - 1, y)) {
        for (int32_t i = 0; i < count; i++) {
            d.plot(x + i, y, run[i]);
        }
    }
}

// Counts only translations asked for through the driver record; the palette decoding calls
// native() directly and leaves the count alone.
uint32_t RecordingDisplay::color_translate(void *data, uint32_t rgb)
{
    self(data).translations_++;
    return native(rgb);
}

void RecordingDisplay::flush(void *data) { self(data).calls_.push_back(Call::make(Op::flush)); }

} // namespace test_support

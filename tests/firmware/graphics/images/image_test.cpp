// Images: the decoder against the converter's encoder, the window's copy rules, and clipping of
// plain and compressed images, down to which bytes of the window each driver call is given.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/support/recording_display.h"
#include "tools/imgconv/image_codec.h"

// The decoder's 32-byte window. The tests compare the data pointer of each driver call with it, to
// see which window bytes a call was given.
extern uint8_t g_pucDictionary[32];

namespace {

using test_support::RecordingDisplay;
using Op = RecordingDisplay::Op;

// Fills the display before drawing, so that pixels outside the image or the clip can be checked.
constexpr uint16_t kUntouched = 0x07E0;
constexpr uint32_t kForeground = 0xFFC000; // colours of 1-bit images
constexpr uint32_t kBackground = 0x2040A0;
const tRectangle kWholeDisplay = {0, 0, RecordingDisplay::kWidth - 1, RecordingDisplay::kHeight - 1};

tContext image_context(const RecordingDisplay &fb, const tRectangle &clip = kWholeDisplay)
{
    tContext context;
    GrContextInit(&context, fb.display());
    GrContextClipRegionSet(&context, &clip);
    GrContextForegroundSet(&context, kForeground);
    GrContextBackgroundSet(&context, kBackground);
    return context;
}

enum class Pattern { noise, runs, repeats };

// Pictures of each kind the encoder meets: noise (literals), flat runs, and repeated rows and
// motifs at various distances (copies).
imgconv::Image make_image(std::mt19937 &rng, int bpp, int width, int height, Pattern pattern)
{
    imgconv::Image image;
    image.bpp = bpp;
    image.width = width;
    image.height = height;
    // 1-bit images have two colours and no palette of their own; 4-bit ones get 1 to 16 and 8-bit
    // ones 2 to 256, so short palettes, which move the start of the pixel data, occur too.
    const int colours = bpp == 1 ? 2 : bpp == 4 ? 1 + static_cast<int>(rng() % 16) : 2 + static_cast<int>(rng() % 255);
    if (bpp != 1) {
        for (int k = 0; k < colours; k++) {
            image.palette.push_back(rng() & 0xFFFFFF);
        }
    }
    auto any = [&] { return static_cast<uint8_t>(rng() % colours); };
    // Distances from 1 to 40 pixels: at 8 bits per pixel those above 32 lie beyond the window's
    // reach, so such repeats cannot be copied directly.
    const int motif = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < width * height; i++) {
        uint8_t value;
        switch (pattern) {
        case Pattern::noise: value = any(); break;
        // The test for i == 0 comes first, because back() needs an element; after that a new value
        // starts about once in twelve pixels.
        case Pattern::runs: value = (i == 0 || rng() % 12 == 0) ? any() : image.indices.back(); break;
        case Pattern::repeats:
        // i >= motif keeps the index in range, and about one pixel in twenty breaks the
        // repetition, so copies end at irregular places.
        default: value = (i >= motif && rng() % 20 != 0) ? image.indices[i - motif] : any(); break;
        }
        image.indices.push_back(value);
    }
    return image;
}

uint16_t expected_pixel(const imgconv::Image &image, int x, int y)
{
    const uint8_t index = image.indices[static_cast<size_t>(y) * image.width + x];
    if (image.bpp == 1) {
        return RecordingDisplay::native(index ? kForeground : kBackground);
    }
    return RecordingDisplay::native(image.palette[index]);
}

// Where the pixel data of an encoded image begins.
size_t pixel_data_offset(const imgconv::Image &image) { return image.bpp == 1 ? 5 : 6 + 3 * image.palette.size(); }

// Every pixel of the display: the image's inside the clip region, untouched elsewhere.
void expect_drawn_exactly(const RecordingDisplay &fb, const imgconv::Image &image, int left, int top,
                          const tRectangle &clip)
{
    for (int y = 0; y < RecordingDisplay::kHeight; y++) {
        for (int x = 0; x < RecordingDisplay::kWidth; x++) {
            // The image's far edges are exclusive, as corner plus size, while the clip rectangle
            // includes its last column and row.
            const bool in_image = x >= left && x < left + image.width && y >= top && y < top + image.height;
            const bool in_clip = x >= clip.sXMin && x <= clip.sXMax && y >= clip.sYMin && y <= clip.sYMax;
            const uint16_t want = in_image && in_clip ? expected_pixel(image, x - left, y - top) : kUntouched;
            ASSERT_EQ(fb.pixel(x, y), want) << "at (" << x << "," << y << ")";
        }
    }
}

// Each driver call must be one row segment inside the clip region, given the bytes that hold
// exactly those pixels: for a compressed image, bytes of the window's current chunk (chunk k
// holds decoded bytes 32k to 32k + 31 at window positions 0 to 31), for a plain one, bytes of the
// array.
void expect_calls_within_chunks(const RecordingDisplay &fb, const imgconv::Image &image,
                                const std::vector<uint8_t> &encoded, bool compressed, int left, int top,
                                const tRectangle &clip)
{
    // Rows start on byte boundaries: 37 pixels at 4 bits take 19 bytes, the last nibble unused.
    const int row_bytes = (image.width * image.bpp + 7) / 8;
    const int per_byte = 8 / image.bpp;
    for (const auto &call : fb.calls()) {
        ASSERT_EQ(call.op, Op::pixel_multiple);
        ASSERT_EQ(call.bpp, image.bpp);
        ASSERT_GE(call.x1, std::max<int>(clip.sXMin, left));
        ASSERT_LE(call.x2, std::min<int>(clip.sXMax, left + image.width - 1));
        ASSERT_GE(call.y1, clip.sYMin);
        ASSERT_LE(call.y1, clip.sYMax);
        const int first_column = call.x1 - left;
        const int last_column = call.x2 - left;
        // A call starts at the byte holding its first pixel and says how many pixels of that byte
        // to skip: column 3 of a 4-bit row is byte 1, skip 1.
        ASSERT_EQ(call.x0, first_column % per_byte) << "index of the first pixel within its byte";
        // Offset in the decoded data, counted over all rows including hidden ones. With 40-byte
        // rows, row 1 column 3 is byte 41: chunk 1, window position 9.
        const int first_byte = (call.y1 - top) * row_bytes + first_column / per_byte;
        const int last_byte = (call.y1 - top) * row_bytes + last_column / per_byte;
        if (compressed) {
            ASSERT_EQ(first_byte / 32, last_byte / 32) << "a segment spanning two chunks on row " << call.y1;
            // Window positions repeat every 32 decoded bytes, so the decoder must hand a chunk to
            // the driver before it overwrites it.
            ASSERT_EQ(call.data, g_pucDictionary + first_byte % 32) << "row " << call.y1;
        } else {
            ASSERT_EQ(call.data, encoded.data() + pixel_data_offset(image) + first_byte) << "row " << call.y1;
        }
        // A 1-bit image carries no palette, so its two colours have to come from the context; the
        // others must pass the array's palette itself, right after the 6-byte header.
        if (image.bpp == 1) {
            ASSERT_NE(call.palette, nullptr);
        } else {
            ASSERT_EQ(call.palette, encoded.data() + 6) << "the image's own palette";
        }
    }
    ASSERT_TRUE(fb.errors().empty()) << fb.errors().front();
}

// Both checks need the same encoded array that was drawn, since the recorded pointers are compared
// with addresses inside it. The assertions in the helpers leave just the helper, so callers test
// HasFatalFailure().
void draw_and_check(const imgconv::Image &image, bool compressed, int left, int top, const tRectangle &clip)
{
    const std::vector<uint8_t> encoded = imgconv::encode(image, compressed);
    RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
    tContext context = image_context(fb, clip);
    GrImageDraw(&context, encoded.data(), left, top);
    expect_drawn_exactly(fb, image, left, top, clip);
    expect_calls_within_chunks(fb, image, encoded, compressed, left, top, clip);
}

std::string describe(const imgconv::Image &image, bool compressed)
{
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " at " + std::to_string(image.bpp) +
           " bits per pixel, " + (compressed ? "compressed" : "plain");
}

//---------------------------------------------------------------------------------------------
// Round trips
//---------------------------------------------------------------------------------------------

TEST(ImageRoundTrip, EncodedPicturesDrawPixelForPixel)
{
    std::mt19937 rng(11);
    for (int bpp : {1, 4, 8}) {
        // Widths on both sides of a byte, 7 to 9 at 1 bit, and of a 32-byte chunk, 31 and 33, 64
        // and 65 at 8 bits.
        for (int width : {1, 2, 3, 7, 8, 9, 31, 33, 64, 65, 143}) {
            for (Pattern pattern : {Pattern::noise, Pattern::runs, Pattern::repeats}) {
                // One row makes every length of final chunk appear over the widths; more rows make
                // chunks end inside rows.
                for (int height : {1, 2 + static_cast<int>(rng() % 22)}) {
                    const imgconv::Image image = make_image(rng, bpp, width, height, pattern);
                    for (bool compressed : {false, true}) {
                        SCOPED_TRACE(describe(image, compressed));
                        draw_and_check(image, compressed, 5, 7, kWholeDisplay);
                        if (HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// A 256-entry palette whose colours give back their index: index k is red k & 0xF8 and green
// (k & 7) << 5, both kept whole by RGB565.
std::vector<uint8_t> byte_revealing_image(const std::vector<uint8_t> &stream, int width)
{
    // Header of an 8-bit compressed image: width in the low byte alone, so at most 255, height 1,
    // and 255 for 256 palette entries. With one row, column n shows decoded byte n.
    std::vector<uint8_t> image = {0x88, static_cast<uint8_t>(width), 0, 1, 0, 255};
    for (int k = 0; k < 256; k++) {
        image.push_back(0);                                  // blue
        image.push_back(static_cast<uint8_t>((k & 7) << 5)); // green
        image.push_back(static_cast<uint8_t>(k & 0xF8));     // red
    }
    image.insert(image.end(), stream.begin(), stream.end());
    return image;
}

std::vector<uint8_t> revealed_bytes(const RecordingDisplay &fb, int count)
{
    std::vector<uint8_t> bytes;
    for (int x = 0; x < count; x++) {
        const uint16_t p = fb.pixel(x, 0);
        // Red gives the index's upper five bits and the top three bits of green its lower three:
        // 0x3C was red 0x38 and green 0x80, read back as 7 << 3 | 4.
        bytes.push_back(static_cast<uint8_t>(((p >> 11) << 3) | ((p >> 8) & 7)));
    }
    return bytes;
}

std::vector<uint8_t> literals(int from, int count)
{
    std::vector<uint8_t> bytes;
    for (int k = 0; k < count; k++) {
        bytes.push_back(static_cast<uint8_t>(from + k));
    }
    return bytes;
}

TEST(ImageWindow, CopiesReadTheWindowAsTheyWriteIt)
{
    // Offset in the upper five bits, 0 to 31, and length less 2 in the lower three, for 2 to 9:
    // copy(31, 9) is 0xFF.
    auto copy = [](int offset, int length) { return static_cast<uint8_t>(offset << 3 | (length - 2)); };
    auto concat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto &part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> output;
    };
    // An offset O copies from 32 - O bytes back: 31 is the previous byte, 30 two back and 0 the
    // full window. In the last case 0x60 marks a literal and two copies: 0x05, then five bytes
    // from three back, which are 0, 0, 0x05, 0, 0, since the window starts as zeros, then two more
    // zeros.
    const std::vector<Case> cases = {
        {"O = 31, L = 9 after the literal 0x11 repeats it nine times",
         {0x40, 0x11, copy(31, 9)},
         std::vector<uint8_t>(10, 0x11)},
        {"a copy as the very first token yields zeros", {0x80, copy(5, 4), 0x3C}, {0, 0, 0, 0}},
        {"a copy may overlap its own output",
         {0x20, 0x0A, 0x0B, copy(30, 6)},
         {0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B, 0x0A, 0x0B}},
        {"O = 0 reaches 32 bytes back, across the window's wrap",
         concat({{0x00},
                 literals(1, 8),
                 {0x00},
                 literals(9, 8),
                 {0x00},
                 literals(17, 8),
                 {0x00},
                 literals(25, 8),
                 {0x80, copy(0, 3)}}),
         concat({literals(1, 32), literals(1, 3)})},
        {"a final copy longer than the image is cut", {0x40, 0x07, copy(31, 9)}, {0x07, 0x07, 0x07}},
        {"copies reaching back past the start read zeros among real bytes",
         {0x60, 0x05, copy(29, 5), copy(31, 2)},
         {0x05, 0, 0, 0x05, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The image is as wide as the expected output, so decoding must stop there, even inside a
        // copy or with bytes left over in the stream.
        const int width = static_cast<int>(c.output.size());
        const std::vector<uint8_t> image = byte_revealing_image(c.stream, width);
        RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
        tContext context = image_context(fb);
        GrImageDraw(&context, image.data(), 0, 0);
        EXPECT_EQ(revealed_bytes(fb, width), c.output);
        EXPECT_EQ(fb.pixel(width, 0), kUntouched);
        EXPECT_TRUE(fb.errors().empty());
    }
}

TEST(ImageWindow, TheEncoderFindsCopiesNotOnlyRuns)
{
    auto motif = [](int period, int count) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; i++) {
            bytes.push_back(static_cast<uint8_t>(0x30 + i % period));
        }
        return bytes;
    };
    // Each token is one byte, with a flag byte for every eight begun: 12 tokens take 14 bytes.
    auto tokens_for = [](int tokens) { return tokens + (tokens + 7) / 8; };
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        int most_bytes;
    };
    // The counts assume copies of the greatest length, 9: 100 equal bytes are one literal and 99 /
    // 9 = 11 copies; a motif of seven takes 7 literals, then 193 bytes in 22 copies. Noise may
    // cost no more than its 300 literals and 38 flag bytes.
    const std::vector<Case> cases = {
        {"leading zeros come from the window's zeros", std::vector<uint8_t>(18, 0), tokens_for(2)},
        {"a run", std::vector<uint8_t>(100, 0x5A), tokens_for(1 + 11)},
        {"a motif of seven repeated", motif(7, 200), tokens_for(7 + 22)},
        {"a motif of thirty-two repeated", motif(32, 200), tokens_for(32 + 19)},
        {"noise is no longer than literals",
         [] {
             std::mt19937 rng(5);
             std::vector<uint8_t> bytes(300);
             for (uint8_t &b : bytes) {
                 b = static_cast<uint8_t>(rng());
             }
             return bytes;
         }(),
         tokens_for(300)},
    };
    for (const Case &c : cases) {
        EXPECT_LE(static_cast<int>(imgconv::compress(c.input).size()), c.most_bytes) << c.name;
    }
}

//---------------------------------------------------------------------------------------------
// Clipping
//---------------------------------------------------------------------------------------------

struct Placement {
    const char *name;
    int left, top; // the image's top-left corner
    tRectangle clip;
};

TEST(ImageClipping, EachEdgeDrawsExactlyTheUnclippedPixelsInside)
{
    // A 37x23 image at (100,60), so it covers columns 100..136 and rows 60..82.
    const std::vector<Placement> placements = {
        {"top rows hidden", 100, 60, {0, 71, 319, 239}},
        {"left clipped by an odd number of pixels", 100, 60, {103, 0, 319, 239}},
        {"left clipped by an even number of pixels", 100, 60, {110, 0, 319, 239}},
        {"right clipped", 100, 60, {0, 0, 120, 239}},
        {"bottom rows never decoded", 100, 60, {0, 0, 319, 64}},
        {"all four edges", 100, 60, {105, 63, 131, 77}},
        {"image starting at the clip's last column: its first column only", 100, 60, {0, 0, 100, 239}},
        {"image ending at the clip's first column: its last column only", 100, 60, {136, 0, 319, 239}},
        {"one pixel", 100, 60, {117, 70, 117, 70}},
        {"image partly off the display", -20, -9, {0, 0, 319, 239}},
        {"wholly left of the clip", 100, 60, {137, 0, 319, 239}},
        {"wholly above the clip", 100, 60, {0, 83, 319, 239}},
        {"wholly right of the clip", 100, 60, {0, 0, 99, 239}},
        {"wholly below the clip", 100, 60, {0, 0, 319, 59}},
    };
    std::mt19937 rng(3);
    for (int bpp : {1, 4, 8}) {
        // Repeats fill the compressed stream with copies, so rows hidden above the clip still have
        // to be decoded: later copies may read them from the window. The odd width leaves spare
        // bits at the end of each row at 1 and 4 bits.
        const imgconv::Image image = make_image(rng, bpp, 37, 23, Pattern::repeats);
        for (const Placement &p : placements) {
            for (bool compressed : {false, true}) {
                SCOPED_TRACE(std::string(p.name) + ", " + describe(image, compressed));
                draw_and_check(image, compressed, p.left, p.top, p.clip);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(ImageClipping, OddLeftClipOfA4BitImageStartsEveryRowAtTheLowNibble)
{
    std::mt19937 rng(9);
    const imgconv::Image image = make_image(rng, 4, 80, 30, Pattern::runs);
    const std::vector<uint8_t> encoded = imgconv::encode(image, true);
    RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
    // Three columns are hidden, so a visible row begins with column 3, the low nibble of byte 1:
    // x0 is 1.
    tContext context = image_context(fb, {23, 0, 319, 239});
    GrImageDraw(&context, encoded.data(), 20, 0);

    // Each row is 40 bytes, so chunks end inside rows; the piece a row starts with is the one
    // holding column 3.
    std::vector<bool> row_started(30, false);
    for (const auto &call : fb.calls()) {
        // Just the first piece of a row begins at the clip's edge; a later one continues after a
        // chunk end, which falls between bytes.
        if (call.x1 == 23) {
            EXPECT_EQ(call.x0, 1) << "row " << call.y1;
            EXPECT_FALSE(row_started[call.y1]) << "row " << call.y1 << " started twice";
            row_started[call.y1] = true;
        } else {
            EXPECT_EQ(call.x0, 0) << "a chunk continues a row at a byte boundary";
        }
    }
    EXPECT_EQ(std::count(row_started.begin(), row_started.end(), true), 30);
}

TEST(ImageClipping, RandomClipsOfEveryFormat)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 60; round++) {
        const int bpp = round % 3 == 0 ? 1 : round % 3 == 1 ? 4 : 8;
        const imgconv::Image image = make_image(rng, bpp, 1 + static_cast<int>(rng() % 90),
                                                1 + static_cast<int>(rng() % 40), static_cast<Pattern>(rng() % 3));
        // Corners from (-20, -10) to (179, 169), so images can hang over the left and top edges of
        // the display as well.
        const int left = static_cast<int>(rng() % 200) - 20, top = static_cast<int>(rng() % 180) - 10;
        auto around = [&](int from, int span, int limit) {
            // From 5 before the image's first pixel to 5 after its last, kept on the display, so
            // clip edges fall in and near the image.
            return std::clamp(from - 5 + static_cast<int>(rng() % (span + 10)), 0, limit - 1);
        };
        const int x1 = around(left, image.width, 320), x2 = around(left, image.width, 320);
        const int y1 = around(top, image.height, 240), y2 = around(top, image.height, 240);
        const tRectangle clip = {static_cast<int16_t>(std::min(x1, x2)), static_cast<int16_t>(std::min(y1, y2)),
                                 static_cast<int16_t>(std::max(x1, x2)), static_cast<int16_t>(std::max(y1, y2))};
        for (bool compressed : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + describe(image, compressed));
            draw_and_check(image, compressed, left, top, clip);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ImageRows, A143PixelWide4BitRowTakes72BytesAndItsLastNibbleIsNeverDrawn)
{
    // The spare nibble of every row holds index 15, a colour no pixel has.
    std::mt19937 rng(143);
    imgconv::Image image = make_image(rng, 4, 143, 20, Pattern::repeats);
    // Entry 15 must exist for a drawn spare nibble to show its colour; the pixels are then limited
    // to 0 to 14.
    image.palette.resize(16, 0);
    image.palette[15] = 0xFF00FF;
    for (uint8_t &index : image.indices) {
        index = static_cast<uint8_t>(index % 15);
    }
    std::vector<uint8_t> rows = imgconv::pack_rows(image.indices, 143, 20, 4);
    ASSERT_EQ(rows.size(), 72u * 20);
    for (int y = 0; y < 20; y++) {
        // Byte 71 of a row holds pixel 142 in its high nibble and the spare one in its low nibble;
        // setting all four bits makes it 15.
        rows[y * 72 + 71] |= 0x0F;
    }

    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::vector<uint8_t> encoded = imgconv::encode(image, false);
        // Only header and palette are kept, 6 + 48 = 54 bytes; the rows with filled spare nibbles
        // then follow, since encode() works from the indices and is not given those nibbles.
        encoded.resize(pixel_data_offset(image));
        const std::vector<uint8_t> data = compressed ? imgconv::compress(rows) : rows;
        encoded.insert(encoded.end(), data.begin(), data.end());
        if (compressed) {
            // Marks the stream as compressed, because the header was made for the plain form.
            encoded[0] |= 0x80;
        }
        // At left 7 the image ends at column 149, so a drawn spare nibble would land in column
        // 150, inside all three clips.
        for (const tRectangle &clip : {kWholeDisplay, tRectangle{0, 3, 150, 17}, tRectangle{41, 0, 319, 239}}) {
            RecordingDisplay fb(RecordingDisplay::Blank{kUntouched});
            tContext context = image_context(fb, clip);
            GrImageDraw(&context, encoded.data(), 7, 2);
            expect_drawn_exactly(fb, image, 7, 2, clip);
            expect_calls_within_chunks(fb, image, encoded, compressed, 7, 2, clip);
        }
    }
}

} // namespace

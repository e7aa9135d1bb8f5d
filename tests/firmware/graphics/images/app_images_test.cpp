// The application's six images: formats, sizes and palettes as the screens are laid out on, the
// streams, a round trip of their real pixels through the encoder, and their looks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/images/images.h"
#include "graphics/graphics.h"
#include "tests/support/png_image.h"
#include "tests/support/recording_display.h"
#include "tools/imgconv/image_codec.h"

namespace {

using test_support::RecordingDisplay;

struct AppImage {
    const char *name;
    const uint8_t *data;
    size_t size;
    uint8_t format;
    int width, height;
    // Palette entries; the array's header stores this less one.
    int colours;
};

// The stringised name serves as trace text and as the reference picture's file name. The first
// argument must be the array itself, since sizeof a pointer would give the wrong size.
#define APP_IMAGE(array, format, width, height, colours)            \
    {                                                               \
#array, array, sizeof array, format, width, height, colours \
    }

const AppImage kImages[] = {
    APP_IMAGE(g_pucVelkinLogoStack120, IMAGE_FMT_4BPP_COMP, 120, 42, 16),
    APP_IMAGE(g_pucVelkinLogoHoriz240, IMAGE_FMT_4BPP_COMP, 240, 55, 16),
    APP_IMAGE(g_pucRedBtn80x30Up, IMAGE_FMT_8BPP_COMP, 80, 30, 91),
    APP_IMAGE(g_pucRedBtn80x30Down, IMAGE_FMT_8BPP_COMP, 80, 30, 91),
    APP_IMAGE(g_pucFPGACameraImage, IMAGE_FMT_4BPP_COMP, 200, 42, 16),
    APP_IMAGE(g_pucBrenvikWare, IMAGE_FMT_4BPP_COMP, 143, 20, 8),
};

// Without the compression flag, the format value is the number of bits per pixel.
int bits(const AppImage &image) { return image.format & ~IMAGE_FMT_COMPRESSED; }

// One byte of format, two each of width and height and one of palette size make 6, followed by 3
// bytes a colour: 16 colours put the pixels at 54.
size_t pixel_data(const AppImage &image) { return 6 + 3 * static_cast<size_t>(image.colours); }

// The length of a compressed stream that yields `count` bytes, read token by token.
size_t stream_length(const uint8_t *stream, size_t count)
{
    size_t at = 0, produced = 0;
    while (produced < count) {
        // One flag byte leads up to eight tokens, highest bit first: a set bit is a copy of 2 to 9
        // bytes, its length less 2 in the low three bits, a clear bit one literal. Either takes a
        // single byte. Reading stops as soon as count is reached, so the last flag byte may have
        // unused bits.
        const uint8_t flags = stream[at++];
        for (int bit = 7; bit >= 0 && produced < count; bit--) {
            produced += (flags >> bit & 1) ? (stream[at] & 7) + 2 : 1;
            at++;
        }
    }
    return at;
}

TEST(AppImages, FormatsSizesAndPalettesAreAsTheScreensNeed)
{
    for (const AppImage &image : kImages) {
        SCOPED_TRACE(image.name);
        // Fatal, because the header and palette are read next.
        ASSERT_GT(image.size, pixel_data(image));
        EXPECT_EQ(image.data[0], image.format);
        EXPECT_EQ(image.data[1] | image.data[2] << 8, image.width);
        EXPECT_EQ(image.data[3] | image.data[4] << 8, image.height);
        EXPECT_EQ(image.data[5] + 1, image.colours);

        // Rows are padded to whole bytes: 143 pixels at 4 bits are 71.5 bytes, stored as 72.
        const size_t row_bytes = (static_cast<size_t>(image.width) * bits(image) + 7) / 8;
        EXPECT_EQ(pixel_data(image) + stream_length(image.data + pixel_data(image), row_bytes * image.height),
                  image.size)
            << "the compressed stream does not end at the end of the array";
    }
    EXPECT_EQ(std::memcmp(g_pucRedBtn80x30Up, g_pucRedBtn80x30Down, 6 + 3 * 91), 0)
        << "the two button faces must share one palette";
    EXPECT_NE(std::memcmp(g_pucRedBtn80x30Up, g_pucRedBtn80x30Down, sizeof g_pucRedBtn80x30Down), 0);
}

// The palette indices of an image, read by drawing it with a palette whose colours give their
// index back (index k as red k & 0xF8 and green (k & 7) << 5, which RGB565 keeps whole).
std::vector<uint8_t> indices_of(const AppImage &image)
{
    // A copy, since only its palette is replaced; the pixel stream must stay as it is.
    std::vector<uint8_t> revealing(image.data, image.data + image.size);
    for (int k = 0; k < image.colours; k++) {
        revealing[6 + 3 * k] = 0;
        revealing[6 + 3 * k + 1] = static_cast<uint8_t>((k & 7) << 5);
        revealing[6 + 3 * k + 2] = static_cast<uint8_t>(k & 0xF8);
    }
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    tContext context;
    GrContextInit(&context, fb.display());
    GrImageDraw(&context, revealing.data(), 0, 0);
    std::vector<uint8_t> indices;
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < image.width; x++) {
            const uint16_t p = fb.pixel(x, y);
            // Reverses the palette: index 90 was red 0x58 and green 0x40, which come back as 11 <<
            // 3 | 2 = 90.
            indices.push_back(static_cast<uint8_t>((p >> 11) << 3 | (p >> 8 & 7)));
        }
    }
    return indices;
}

TEST(AppImages, RealPixelsRoundTripThroughTheEncoder)
{
    for (const AppImage &image : kImages) {
        SCOPED_TRACE(image.name);
        imgconv::Image decoded;
        decoded.bpp = bits(image);
        decoded.width = image.width;
        decoded.height = image.height;
        for (int k = 0; k < image.colours; k++) {
            const uint8_t *entry = image.data + 6 + 3 * k;
            // Palette entries are stored blue, green, red, while the encoder takes 0xRRGGBB.
            decoded.palette.push_back(static_cast<uint32_t>(entry[2]) << 16 | entry[1] << 8 | entry[0]);
        }
        decoded.indices = indices_of(image);
        for (uint8_t index : decoded.indices) {
            // The encoder must be given only indices that its palette holds.
            ASSERT_LT(index, image.colours);
        }
        // The committed bytes are what the encoder makes of these pixels.
        const std::vector<uint8_t> encoded = imgconv::encode(decoded, true);
        // A change in how the encoder chooses its tokens shows here even when the pixels stay
        // right.
        EXPECT_EQ(encoded, std::vector<uint8_t>(image.data, image.data + image.size));

        // The plain form draws the same pixels as the compressed one.
        const std::vector<uint8_t> plain = imgconv::encode(decoded, false);
        RecordingDisplay a(RecordingDisplay::Blank{0}), b(RecordingDisplay::Blank{0});
        tContext ca, cb;
        GrContextInit(&ca, a.display());
        GrContextInit(&cb, b.display());
        GrImageDraw(&ca, image.data, 0, 0);
        GrImageDraw(&cb, plain.data(), 0, 0);
        EXPECT_EQ(a.pixels(), b.pixels());
    }
}

TEST(AppImages, LookAsTheirReferencePictures)
{
    for (const AppImage &image : kImages) {
        RecordingDisplay fb(RecordingDisplay::Blank{0});
        tContext context;
        GrContextInit(&context, fb.display());
        GrImageDraw(&context, image.data, 0, 0);
        // Rectangles include their last column and row, hence the less one.
        EXPECT_TRUE(test_support::matches_reference(
            test_support::picture_of(
                fb, {0, 0, static_cast<int16_t>(image.width - 1), static_cast<int16_t>(image.height - 1)}),
            std::string("tests/firmware/graphics/images/reference/") + image.name + ".png"));
    }
}

} // namespace

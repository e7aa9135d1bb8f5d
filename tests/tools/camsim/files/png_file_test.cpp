// The PNG reader and writer on their own (tools/imageio/png_file.h), against files made byte by
// byte: a picture's coverage read apart from its colours, as the image converter needs it, and
// an all-grey picture stored as grey, as the font generator's previews are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/image.h"
#include "tests/support/png_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/imageio/png_file.h"

namespace {

namespace fs = std::filesystem;

class PngFile : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    void put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test_support::TempDir scratch_{"png-file"};
    const fs::path &dir_ = scratch_.path();
};

// Two rows of two RGBA pixels, filter 0: opaque red, a colour at no coverage, one at 127 and one
// at 128 (the converter's threshold lies between them).
const std::string kRgbaRows("\0"
                            "\xFF\x00\x00\xFF"
                            "\x12\x34\x56\x00"
                            "\0"
                            "\x20\x40\x60\x7F"
                            "\xA0\xB0\xC0\x80",
                            18);

TEST_F(PngFile, CoverageIsReadApartAndEachPixelKeepsItsOwnColour)
{
    put("rgba.png", test_support::png_bytes(2, 2, test_support::kPngRgba, kRgbaRows));
    sim::Image image;
    std::vector<uint8_t> alpha;
    std::string error;
    ASSERT_TRUE(imageio::read_png(path("rgba.png"), image, alpha, error)) << error;
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0xFF0000, 0x123456, 0x204060, 0xA0B0C0}));
    EXPECT_EQ(alpha, (std::vector<uint8_t>{0xFF, 0x00, 0x7F, 0x80}));

    // Read as the camera reads it, the picture is laid on black.
    sim::Image laid;
    ASSERT_TRUE(imageio::read_png(path("rgba.png"), laid, error)) << error;
    EXPECT_EQ(laid.at(0, 0), 0xFF0000u);
    EXPECT_EQ(laid.at(1, 0), 0x000000u);
}

TEST_F(PngFile, AnOpaquePictureReadWithItsCoverageIsCoveredEverywhere)
{
    put("rgb.png", test_support::png_bytes(2, 1, test_support::kPngRgb, std::string("\0\x01\x02\x03\xFE\xFD\xFC", 7)));
    sim::Image image;
    std::vector<uint8_t> alpha;
    std::string error;
    ASSERT_TRUE(imageio::read_png(path("rgb.png"), image, alpha, error)) << error;
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x010203, 0xFEFDFC}));
    EXPECT_EQ(alpha, (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(PngFile, AGreyPictureIsStoredAsGreyAndReadsBackTheSame)
{
    sim::Image picture(3, 2);
    picture.pixels = {0x000000, 0xFFFFFF, 0x7F7F7F, 0x010101, 0xFEFEFE, 0x808080};
    std::string error;
    ASSERT_TRUE(imageio::write_png(path("grey.png"), picture, error, imageio::PngPixels::grey)) << error;
    EXPECT_EQ(test_support::png_colour_type(get("grey.png")), test_support::kPngGrey);
    sim::Image back;
    ASSERT_TRUE(imageio::read_png(path("grey.png"), back, error)) << error;
    EXPECT_EQ(back, picture);

    ASSERT_TRUE(imageio::write_png(path("colour.png"), picture, error)) << error;
    EXPECT_EQ(test_support::png_colour_type(get("colour.png")), test_support::kPngRgb);
}

TEST_F(PngFile, APictureWithAColourIsNotStoredAsGreyAndNothingIsWritten)
{
    sim::Image picture(2, 1, 0x404040);
    picture.at(1, 0) = 0x404041;
    std::string error;
    EXPECT_FALSE(imageio::write_png(path("grey.png"), picture, error, imageio::PngPixels::grey));
    EXPECT_NE(error.find("not grey"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path("grey.png")));
}

} // namespace

#include "tests/support/png_image.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/framebuffer_display.h"

namespace test_support {

Picture read_png(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        picture.pixels.push_back(static_cast<uint32_t>(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    }
    return picture;
}

void write_png(const std::string &path, const Picture &picture)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        throw std::runtime_error("cannot write " + path + ": " + image.message);
    }
}

Picture picture_of(const FramebufferDisplay &display, const tRectangle &area)
{
    Picture picture;
    picture.width = area.sXMax - area.sXMin + 1;
    picture.height = area.sYMax - area.sYMin + 1;
    for (int y = area.sYMin; y <= area.sYMax; y++) {
        for (int x = area.sXMin; x <= area.sXMax; x++) {
            picture.pixels.push_back(FramebufferDisplay::rgb(display.pixel(x, y)));
        }
    }
    return picture;
}

::testing::AssertionResult matches_reference(const Picture &picture, const std::string &reference)
{
    const char *source = std::getenv("CAMERA_SOURCE_DIR");
    if (!source) {
        return ::testing::AssertionFailure() << "CAMERA_SOURCE_DIR is not set; run the test through ctest";
    }
    const std::filesystem::path path = std::filesystem::path(source) / reference;
    std::filesystem::path fresh = path;
    fresh.replace_extension(".new.png");

    const char *update = std::getenv("CAMERA_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        write_png(path.string(), picture);
        std::filesystem::remove(fresh);
        return ::testing::AssertionSuccess();
    }

    std::ostringstream why;
    if (!std::filesystem::exists(path)) {
        why << "no reference picture " << reference;
    } else {
        const Picture expected = read_png(path.string());
        if (expected.width != picture.width || expected.height != picture.height) {
            why << reference << " is " << expected.width << "x" << expected.height << ", the picture "
                << picture.width << "x" << picture.height;
        } else {
            int differing = 0, first_x = -1, first_y = -1;
            for (int y = 0; y < picture.height; y++) {
                for (int x = 0; x < picture.width; x++) {
                    if (expected.at(x, y) != picture.at(x, y)) {
                        if (differing++ == 0) {
                            first_x = x;
                            first_y = y;
                        }
                    }
                }
            }
            if (differing == 0) {
                std::filesystem::remove(fresh);
                return ::testing::AssertionSuccess();
            }
            why << differing << " pixels differ from " << reference << ", the first at (" << first_x << ","
                << first_y << ")";
        }
    }
    std::filesystem::create_directories(fresh.parent_path());
    write_png(fresh.string(), picture);
    return ::testing::AssertionFailure() << why.str() << "; the new picture is " << fresh.string()
                                         << " (CAMERA_UPDATE_REFERENCES=1 makes it the reference)";
}

} // namespace test_support

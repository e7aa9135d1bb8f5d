/*
 * Turns PNG failures into exceptions, copies display areas into pictures and compares pictures
 * with stored references. A comparison either rewrites the reference, when the environment asks
 * for it, or collects a reason for the mismatch and leaves the new picture beside the reference.
 * Success removes such a leftover picture.
 */
#include "tests/support/png_image.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/recording_display.h"
#include "tools/imageio/png_file.h"

namespace test_support {

sim::Image read_png(const std::string &path)
{
    sim::Image picture;
    std::string error;
    if (!imageio::read_png(path, picture, error)) {
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    return picture;
}

void write_png(const std::string &path, const sim::Image &picture)
{
    std::string error;
    if (!imageio::write_png(path, picture, error)) {
        throw std::runtime_error(error);
    }
}

sim::Image picture_of(const RecordingDisplay &display, const tRectangle &area)
{
    // Both edges belong to the area, hence the + 1: x from 10 to 19 is 10 pixels wide. The
    // picture's own coordinates start at 0.
    sim::Image picture(area.sXMax - area.sXMin + 1, area.sYMax - area.sYMin + 1);
    for (int y = area.sYMin; y <= area.sYMax; y++) {
        for (int x = area.sXMin; x <= area.sXMax; x++) {
            picture.at(x - area.sXMin, y - area.sYMin) = RecordingDisplay::rgb(display.pixel(x, y));
        }
    }
    return picture;
}

::testing::AssertionResult matches_reference(const sim::Image &picture, const std::string &reference)
{
    const char *source = std::getenv("CAMERA_SOURCE_DIR");
    if (!source) {
        return ::testing::AssertionFailure() << "CAMERA_SOURCE_DIR is not set; run the test through ctest";
    }
    const std::filesystem::path path = std::filesystem::path(source) / reference;
    std::filesystem::path fresh = path;
    // Replaces only the last extension: slider_128.png becomes slider_128.new.png.
    fresh.replace_extension(".new.png");

    const char *update = std::getenv("CAMERA_UPDATE_REFERENCES");
    // Only the exact value "1" rewrites references; other values, such as "0" or an empty one,
    // compare as usual.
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
        const sim::Image expected = read_png(path.string());
        // Sizes are compared first because the loops below index both pictures by the bounds of
        // one.
        if (expected.width != picture.width || expected.height != picture.height) {
            why << reference << " is " << expected.width << "x" << expected.height << ", the picture " << picture.width
                << "x" << picture.height;
        } else {
            unsigned differing = 0, first_x = 0, first_y = 0;
            for (unsigned y = 0; y < picture.height; y++) {
                for (unsigned x = 0; x < picture.width; x++) {
                    if (expected.at(x, y) != picture.at(x, y)) {
                        // The count is tested before it is incremented, so only the first
                        // difference, going row by row from the top, sets the reported position.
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
            why << differing << " pixels differ from " << reference << ", the first at (" << first_x << "," << first_y
                << ")";
        }
    }
    // With a new reference its directory may not exist yet.
    std::filesystem::create_directories(fresh.parent_path());
    write_png(fresh.string(), picture);
    return ::testing::AssertionFailure() << why.str() << "; the new picture is " << fresh.string()
                                         << " (CAMERA_UPDATE_REFERENCES=1 makes it the reference)";
}

} // namespace test_support

/*
 * Converts between PNG files and pictures held as 0xRRGGBB pixels, using libpng's simplified API.
 * Both readers share one routine that opens, checks and decodes the file into packed samples, and
 * they touch the caller's picture only after it has succeeded. Writing runs the other way: the
 * picture is encoded completely in memory, and the finished bytes then go to write_file. Failures
 * come back as false with a text in `error`.
 */
#include "tools/imageio/png_file.h"

#include <errno.h>
#include <sys/stat.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/imageio/output_file.h"

namespace imageio {

namespace {

struct CloseFile {
    void operator()(FILE *file) const { std::fclose(file); }
};

// libpng's own words, or the system's when reading the file itself failed.
std::string read_failure(const png_image &png, FILE *file, int error)
{
    // A truncated file sets end-of-file and not the stream's error flag, so it gets libpng's
    // message.
    if (std::ferror(file) && error != 0) {
        return std::strerror(error);
    }
    return png.message;
}

// Reads the file as 8-bit RGB or RGBA samples, checking its size before taking memory for them.
bool read_samples(const std::string &path, png_uint_32 format, png_image &png, std::vector<uint8_t> &samples,
                  std::string &error)
{
    errno = 0;
    std::unique_ptr<FILE, CloseFile> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // Opening a directory for reading can succeed, with the failure coming only at the first read,
    // so it is refused here by name.
    struct stat st;
    if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    png = png_image{};
    png.version = PNG_IMAGE_VERSION;
    // Cleared so that a value left by an earlier call is not reported as the cause of this read's
    // failure.
    errno = 0;
    if (!png_image_begin_read_from_stdio(&png, file.get())) {
        error = read_failure(png, file.get(), errno);
        return false;
    }
    // Only the header has been read so far, so an oversized picture is turned away before its
    // samples are allocated. A side of exactly kMaxPictureSide passes.
    if (png.width > kMaxPictureSide || png.height > kMaxPictureSide) {
        error = "the picture is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                " pixels, more than the " + std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) +
                " taken";
        png_image_free(&png);
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which takes the bytes per pixel from it: 3 for RGB, 4 for
    // RGBA.
    png.format = format;
    // The zeros matter for RGB: with no background colour given, libpng blends transparent pixels
    // onto what the buffer holds, here black.
    samples.assign(PNG_IMAGE_SIZE(png), 0);
    errno = 0;
    if (!png_image_finish_read(&png, nullptr, samples.data(), 0, nullptr)) {
        error = read_failure(png, file.get(), errno);
        png_image_free(&png);
        return false;
    }
    if (png.width == 0 || png.height == 0) {
        error = "the picture is empty";
        return false;
    }
    return true;
}

} // namespace

bool read_png(const std::string &path, sim::Image &image, std::string &error)
{
    png_image png;
    std::vector<uint8_t> rgb;
    if (!read_samples(path, PNG_FORMAT_RGB, png, rgb, error)) {
        return false;
    }
    image = sim::Image(png.width, png.height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        // Samples 0x12, 0x34, 0x56 become 0x123456.
        image.pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    }
    return true;
}

// Keeps transparency apart from colour: `alpha` gets one byte per pixel in the order of
// image.pixels, and the colours are not blended with any background.
bool read_png(const std::string &path, sim::Image &image, std::vector<uint8_t> &alpha, std::string &error)
{
    png_image png;
    std::vector<uint8_t> rgba;
    if (!read_samples(path, PNG_FORMAT_RGBA, png, rgba, error)) {
        return false;
    }
    image = sim::Image(png.width, png.height);
    alpha.assign(image.pixels.size(), 0);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = uint32_t(rgba[4 * i]) << 16 | uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
        alpha[i] = rgba[4 * i + 3];
    }
    return true;
}

bool encode_png(const sim::Image &image, std::string &bytes, std::string &error, PngPixels pixels)
{
    std::vector<uint8_t> samples;
    if (pixels == PngPixels::grey) {
        samples.resize(image.pixels.size());
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            const uint32_t p = image.pixels[i] & 0xFFFFFF;
            // Grey means three equal bytes: 0x808080 equals 0x80 * 0x010101 and passes, while
            // 0x808081 is compared with 0x818181 and fails. The top byte was masked off and has no
            // say.
            if (p != (p & 0xFF) * 0x010101u) {
                error = "pixel " + std::to_string(i) + " of a picture stored as grey is not grey";
                return false;
            }
            samples[i] = uint8_t(p);
        }
    } else {
        samples.resize(image.pixels.size() * 3);
        for (size_t i = 0; i < image.pixels.size(); ++i) {
            samples[3 * i] = uint8_t(image.pixels[i] >> 16);
            samples[3 * i + 1] = uint8_t(image.pixels[i] >> 8);
            samples[3 * i + 2] = uint8_t(image.pixels[i]);
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = pixels == PngPixels::grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // In memory, so that the file itself is written by write_file alone: libpng's own file
    // writer removes its file when it fails, whatever the file was.
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed; the second call does the
    // writing.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, samples.data(), 0, nullptr)) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    bytes.resize(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, samples.data(), 0, nullptr)) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    // `size` now holds the bytes actually written, so the string is trimmed to them.
    bytes.resize(size);
    return true;
}

bool write_png(const std::string &path, const sim::Image &image, std::string &error, PngPixels pixels)
{
    std::string bytes, failure;
    // The order protects an existing file: when encoding fails, write_file is not called and the
    // path stays untouched.
    if (!encode_png(image, bytes, failure, pixels) || !write_file(path, bytes, failure)) {
        error = "cannot write " + path + ": " + failure;
        return false;
    }
    return true;
}

} // namespace imageio

// Fuzzer of camsim's picture reader (imageio::read_png, tools/imageio/png_file.cpp): any bytes
// as the file --camera names. They are put in a memory file that read_png opens by its path.
//
// What is a finding: a crash, a sanitizer report, a read that does not end or takes more
// memory than the fuzzer allows (libFuzzer's -rss_limit_mb), a picture larger than
// kMaxPictureSide a side, a picture whose pixel count is not its size, a pixel outside 24 bits,
// and a refusal without a reason.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/imageio/png_file.h"

namespace {

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "PNG fuzzer finding: %s\n", what.c_str());
    std::abort();
}

int picture_file()
{
    static int fd = memfd_create("picture.png", 0);
    if (fd < 0) {
        finding("no memory file");
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = picture_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        finding("the memory file cannot be written");
    }
    sim::Image image;
    std::string error;
    if (imageio::read_png("/proc/self/fd/" + std::to_string(fd), image, error)) {
        if (image.width == 0 || image.height == 0 || image.width > imageio::kMaxPictureSide ||
            image.height > imageio::kMaxPictureSide) {
            finding("a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height));
        }
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
            finding("a picture whose pixels are not its size");
        }
        for (uint32_t p : image.pixels) {
            if (p > 0xFFFFFF) {
                finding("a pixel outside 24 bits");
            }
        }
    } else if (error.empty()) {
        finding("a refusal without a reason");
    }
    return 0;
}

// PNG files made by hand, byte by byte, with zlib for the compression and the chunk checksums:
// files of exactly the shape a test wants (a header that claims any size, a scrap of data, a
// colour type of its choosing), and a judge of the PNG reader and writer that does not share
// their code.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// PNG colour types (the header's byte 9) with 8 bits a sample.
constexpr uint8_t kPngGrey = 0;
constexpr uint8_t kPngRgb = 2;
constexpr uint8_t kPngRgba = 6;

// A whole file: signature, IHDR claiming width x height (8 bits a sample, not interlaced),
// one IDAT holding `rows` compressed as they are (each row its filter byte, then its samples;
// a test may give fewer bytes than the header claims), IEND.
std::string png_bytes(uint32_t width, uint32_t height, uint8_t colour_type, const std::string &rows);

// The colour type a PNG file's header gives; -1 when the bytes are not a PNG header.
int png_colour_type(const std::string &file);

} // namespace test_support

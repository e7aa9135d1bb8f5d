/*
 * Builds a PNG in memory as a string: the header fields are laid out high byte first, zlib packs
 * the rows, and each part is framed as a chunk behind the signature. The header and the rows are
 * never compared with each other. The colour type is read back from a fixed offset, without
 * parsing chunks.
 */
#include "tests/support/png_bytes.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace test_support {

namespace {

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

std::string big_endian(uint32_t value)
{
    std::string out;
    // Shifts 24, 16, 8 and 0 put the high byte first: 320 (0x00000140) becomes 00 00 01 40.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift);
    }
    return out;
}

std::string chunk(const std::string &type, const std::string &data)
{
    // The checksum covers type and data, while the length counts the data alone. IEND, with no
    // data, therefore has length 0 and a checksum over its four type bytes.
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    return big_endian(static_cast<uint32_t>(data.size())) + body + big_endian(static_cast<uint32_t>(crc));
}

} // namespace

std::string png_bytes(uint32_t width, uint32_t height, uint8_t colour_type, const std::string &rows)
{
    std::string header = big_endian(width) + big_endian(height);
    header += static_cast<char>(8); // bits a sample
    header += static_cast<char>(colour_type);
    header += std::string(3, '\0'); // deflate, adaptive filtering, not interlaced
    // compressBound gives the worst-case size, so incompressible rows still fit. packed_size goes
    // in as the capacity and comes back as the length used, which is what IDAT takes.
    std::vector<Bytef> packed(compressBound(rows.size()));
    uLongf packed_size = packed.size();
    if (compress(packed.data(), &packed_size, reinterpret_cast<const Bytef *>(rows.data()), rows.size()) != Z_OK) {
        throw std::runtime_error("zlib could not compress a PNG file's rows");
    }
    return kSignature + chunk("IHDR", header) +
           chunk("IDAT", std::string(reinterpret_cast<const char *>(packed.data()), packed_size)) + chunk("IEND", "");
}

int png_colour_type(const std::string &file)
{
    // signature, IHDR's length and type, width, height, bit depth, then the colour type
    if (file.size() < 26 || file.compare(0, 8, kSignature) != 0 || file.compare(12, 4, "IHDR") != 0) {
        return -1;
    }
    // The cast keeps a byte such as 0xFF at 255; as a signed char it would read as -1, the failure
    // value.
    return static_cast<uint8_t>(file[25]);
}

} // namespace test_support

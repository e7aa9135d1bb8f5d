// Card image files in tests, read and written at the cost of what they hold.
//
// A card image is mostly zeros: a fresh 64 MiB volume holds under 2 MiB of anything else, the
// default card of 4 GiB about 1 MiB. Images are read in one read(2) of the whole file and written
// as sparse files (a run of zeros becomes a hole), so that a test that hands images to the tools
// again and again spends its time on the tools, not on writing zeros to the disk. Images of GiB
// are never read whole: a test reads the ranges it looks at, or copies what the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The whole file, in one read; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> read_image(const std::string &path);
// `length` bytes from `offset` on, in one read; fewer when the file ends before.
std::vector<uint8_t> read_image_range(const std::string &path, uint64_t offset, size_t length);
// Writes the file anew, of the size of `bytes`, every aligned 4 KiB of zeros left a hole.
void write_image(const std::string &path, const std::vector<uint8_t> &bytes);
// Copies `length` bytes of `from` from `offset` on (or what there is up to its end) into a new
// file `to`, reading only what the file holds (its holes stay holes): a partition of a large
// sparse image, for a tool that takes only a whole volume.
void copy_image_range(const std::string &from, uint64_t offset, uint64_t length, const std::string &to);
// The bytes of disk the file takes.
uint64_t allocated_bytes(const std::string &path);

} // namespace test_support

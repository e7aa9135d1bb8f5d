// SD card volumes for the application's tests, made and read by the standard tools: the files a
// card holds before a save, the space left on it, and what the save left there.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"

namespace app_test {

// Empty files of these 8.3 names (upper case, so that the tools store short names only) put in
// the root directory with one call of the tools.
void PutEmptyFiles(test_support::FatImage &volume, const std::vector<std::string> &names);

// "IMAGE000.BMP", ... for the numbers given.
std::vector<std::string> ImageNames(const std::vector<unsigned> &numbers);
// All thousand of them.
std::vector<std::string> AllImageNames();

// The free space as the tools report it.
uint64_t FreeBytes(const test_support::FatImage &volume);
// Fills the volume with one file, FILLER.BIN, so that about free_bytes stay free (rounded down
// to whole clusters by the tools).
void FillLeaving(test_support::FatImage &volume, uint64_t free_bytes);

// The root directory's files and their sizes, as mdir lists them ("IMAGE000.BMP" -> 921654).
struct Listed {
    std::string name;
    uint64_t size;
    bool operator==(const Listed &) const = default;
};
inline void PrintTo(const Listed &listed, std::ostream *out) { *out << listed.name << " " << listed.size; }
std::vector<Listed> RootFiles(const test_support::FatImage &volume);

} // namespace app_test

/*
 * Prepares and inspects FAT volumes through mtools, reading the results out of mdir's text.
 * FillLeaving() depends on FreeBytes() for the size of its filler file. A failed copy, a listing
 * without a free-space line or too little space throws std::runtime_error.
 */
#include "tests/support/viewer/cards.h"
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace app_test {

using test_support::CommandResult;
using test_support::FatImage;
using test_support::shell_quote;

void PutEmptyFiles(FatImage &volume, const std::vector<std::string> &names)
{
    // A directory of their own, so that the copy takes these files and nothing else.
    test_support::TempDir dir("camera-app-cards");
    for (const std::string &name : names) {
        std::ofstream(dir / name).close();
    }
    CommandResult result = volume.mtools("mcopy -D o %I " + shell_quote(dir.path().string()) + "/* ::/", true);
    if (result.status != 0) {
        throw std::runtime_error("mcopy of the empty files failed: " + result.output);
    }
}

std::vector<std::string> ImageNames(const std::vector<unsigned> &numbers)
{
    std::vector<std::string> names;
    for (unsigned number : numbers) {
        char name[16];
        // Three digits is a minimum: 1000 gives IMAGE1000.BMP, whose nine-character stem is no
        // longer an 8.3 name.
        std::snprintf(name, sizeof name, "IMAGE%03u.BMP", number);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> AllImageNames()
{
    std::vector<unsigned> numbers;
    for (unsigned number = 0; number < 1000; ++number) {
        numbers.push_back(number);
    }
    return ImageNames(numbers);
}

uint64_t FreeBytes(const FatImage &volume)
{
    std::string listing = volume.mdir().output;
    std::smatch match;
    // The total may come in groups, such as "15 728 640 bytes free", so the spaces are taken out
    // before conversion.
    if (!std::regex_search(listing, match, std::regex("([0-9][0-9 ]*) bytes free"))) {
        throw std::runtime_error("mdir reports no free space: " + listing);
    }
    std::string digits;
    for (char c : match[1].str()) {
        if (c != ' ') {
            digits += c;
        }
    }
    return std::stoull(digits);
}

void FillLeaving(FatImage &volume, uint64_t free_bytes)
{
    uint64_t free = FreeBytes(volume);
    // Without this check the unsigned subtraction below would wrap to a huge file size.
    if (free < free_bytes) {
        throw std::runtime_error("the volume has only " + std::to_string(free) + " bytes free");
    }
    volume.put("/FILLER.BIN", std::vector<uint8_t>(free - free_bytes, 0xA5));
}

std::vector<Listed> RootFiles(const FatImage &volume)
{
    // "IMAGE000 BMP    921654 2008-02-26  14:00": name, extension, size (mdir groups no digits
    // of a file's size).
    std::vector<Listed> files;
    std::string listing = volume.mdir().output;
    // The multiline flag lets ^ match at each line. Directories show <DIR> in place of a size and
    // so do not match; a name without an extension leaves the second group empty and gets no dot.
    std::regex entry("^([A-Z0-9_~]+) +([A-Z0-9]*) +([0-9]+) ", std::regex::multiline);
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1].str() + ((*it)[2].length() ? "." + (*it)[2].str() : "");
        files.push_back({name, std::stoull((*it)[3].str())});
    }
    return files;
}

} // namespace app_test

// FAT volume images made and checked by the standard tools (mkfs.fat, fsck.fat, mtools), for
// tests that hand an image to the firmware and read back what it wrote by independent means.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct CommandResult {
    int status = -1;    // exit status, -1 when the command could not run
    std::string output; // standard output and standard error together
};

// Runs a shell command line, capturing what it prints.
CommandResult run_command(const std::string &command);

// Quotes a word for the shell.
std::string shell_quote(const std::string &word);

// The size of the FAT32 volumes of tests, in KiB: the smallest with 512-byte clusters that
// mkfs.fat makes without a warning, 66512 clusters, past the 65525 that make a volume FAT32. Its
// two FATs hold 130 sectors of entries each, and it costs half of what a 64 MiB one does at
// every copy a test makes.
constexpr uint32_t kFat32Kib = 33792;

// A disk image holding one FAT volume, either the whole image or behind a partition table.
class FatImage {
public:
    // A volume of size_kib KiB made by mkfs.fat -F fat_bits with the extra options given. With
    // partition_start (in 512-byte sectors) non-zero the image begins with a partition table whose
    // first entry holds the volume from that sector on.
    static FatImage format(int fat_bits, uint32_t size_kib, const std::string &mkfs_options = "",
                           uint32_t partition_start = 0);

    std::vector<uint8_t> bytes;   // the whole disk image
    uint32_t partition_start = 0; // first sector of the volume

    // fsck.fat -n on the volume: status 0 means clean.
    CommandResult fsck() const;
    // mdir of a directory of the volume, for example "::/" or "::/SUB".
    CommandResult mdir(const std::string &dir = "::/") const;
    // mcopy of a file out of the volume; nothing when mcopy fails.
    std::optional<std::vector<uint8_t>> extract(const std::string &path) const;
    // The same for several files in one run of the tools, the image copied out once; the files'
    // own names must differ.
    std::map<std::string, std::optional<std::vector<uint8_t>>> extract(const std::vector<std::string> &paths) const;
    // fsck.fat -n and the extraction of files on the same copy of the image, for checks run
    // again and again on large images.
    struct Inspection {
        CommandResult fsck;
        std::map<std::string, std::optional<std::vector<uint8_t>>> files;
    };
    Inspection inspect(const std::vector<std::string> &paths) const;
    // mcopy of data into the volume under path (mtools picks long and short names as it does).
    void put(const std::string &path, const std::vector<uint8_t> &data);
    // mmd: a new directory.
    void make_directory(const std::string &path);

    // The volume alone, without the partition table before it.
    std::vector<uint8_t> volume() const;

    // Runs an mtools command on the image (%I in the command stands for the image argument, for
    // example "mattrib %I +r ::/FILE.TXT") and, when it may change the image, reads it back.
    CommandResult mtools(const std::string &command, bool changes_image);
};

// The same tools on a volume in an image file, read where it lies, for images too large to hold
// in memory (a sparse card of GiB): `offset` is where the volume starts in the file, the first
// byte of its partition. fsck.fat, which takes only a whole volume, checks a sparse copy of it.
CommandResult fsck_file(const std::string &image, uint64_t offset);
CommandResult mdir_file(const std::string &image, uint64_t offset, const std::string &dir = "::/");
std::map<std::string, std::optional<std::vector<uint8_t>>> extract_file(const std::string &image, uint64_t offset,
                                                                        const std::vector<std::string> &paths);

// Fills a buffer with a pattern that differs at every offset of a long file.
std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed);

} // namespace test_support

// A small FAT reader of its own, written from the on-disk format and sharing no code with
// storage/ff.cpp, for the fuzzer's checks of what the FAT module leaves on the disk: it finds
// the volume, lists directories, reads files and checks that the volume is consistent.
//
// Every walk is bounded (chains by the cluster count, directories by their entry limit), so a
// damaged image never makes the checker itself hang.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

// Reads a sector as it is on the disk: nullptr for all zeros, else 512 bytes.
using SectorSource = std::function<const uint8_t *(uint32_t sector)>;

struct FatEntry {
    std::string name; // "NAME.EXT" as the directory shows it
    uint8_t raw[11];
    uint8_t attr = 0;
    uint32_t size = 0;
    uint32_t cluster = 0;
};

class FatReader {
public:
    FatReader(SectorSource source, uint32_t disk_sectors) : source_(std::move(source)), disk_sectors_(disk_sectors) {}

    // Finds the volume at sector 0, or behind a partition table. False with `why` set when
    // there is no usable one.
    bool mount(std::string &why);

    int fat_bits() const { return bits_; }
    uint32_t clusters() const { return nclst_; }
    uint32_t cluster_bytes() const { return csize_ * 512; }

    // The visible entries of the directory at `path` ("" the root, "SUB", "SUB/DEEP"), in
    // order: deleted entries, long-name parts and the volume label left out. False when the
    // path does not name a directory, or its chain is broken.
    bool list(const std::string &path, std::vector<FatEntry> &entries);
    // Finds an entry by its path; false when there is none.
    bool find(const std::string &path, FatEntry &entry);
    // A file's bytes, through its chain; false when the chain is shorter than the size or broken.
    bool read(const FatEntry &entry, std::vector<uint8_t> &bytes);

    // Every file under the root, by path, with its bytes: what a check compares before and
    // after an operation. False when a directory or file cannot be read, a directory has two
    // entries of one name or one whose name is no plain 8.3 name.
    bool snapshot(std::map<std::string, std::vector<uint8_t>> &files);

    // Whether the volume is consistent: the FAT copies equal, every chain from a directory entry
    // valid, of the entry's size and its own (no cluster in two chains), no allocated cluster
    // outside them, no entry in use after a directory's end, the FSInfo free count (when kept)
    // the true one. False with `why` set.
    bool clean(std::string &why);

    // A path in the 11-byte form of a directory entry; false when not a plain 8.3 name.
    static bool short_name(const std::string &component, uint8_t raw[11]);

private:
    uint32_t fat_entry(uint32_t cluster, unsigned copy) const;
    uint8_t byte_at(uint64_t sector, unsigned offset) const;
    // The chain from `first`; false when it leaves the volume, loops or ends on a free entry.
    bool chain(uint32_t first, std::vector<uint32_t> &clusters) const;
    // The sectors of a directory: the fixed root (cluster 0 on FAT12/16) or a chain.
    bool dir_sectors(uint32_t cluster, std::vector<uint32_t> &sectors) const;
    bool list_at(uint32_t cluster, std::vector<FatEntry> &entries) const;
    bool walk(uint32_t cluster, const std::string &prefix, unsigned depth,
              const std::function<bool(const std::string &, const FatEntry &)> &visit);

    SectorSource source_;
    uint32_t disk_sectors_;
    int bits_ = 0;
    uint32_t bsect_ = 0, fatbase_ = 0, fatsz_ = 0, nfats_ = 0, rootsect_ = 0, rootsects_ = 0;
    uint32_t database_ = 0, csize_ = 0, nclst_ = 0, rootclust_ = 0, fsinfo_ = 0;
    mutable bool used_after_end_ = false;    // list_at met an entry in use after a directory's end
    mutable uint64_t cached_sector_ = ~0ull; // the sector byte_at read last
    mutable const uint8_t *cached_ = nullptr;
};

} // namespace fuzz

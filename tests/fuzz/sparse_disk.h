// A disk of up to 2^17 sectors held sparsely (sectors never written read as zeros), behind the
// block-device seam (storage/diskio.h), for the FAT module's fuzzer.
//
// A FAT32 volume needs at least 65525 clusters, 32 MiB of disk, of which a freshly made one
// uses a few sectors: keeping only those makes every run start from its image in microseconds.
//
// Failures are injected by the harness: the n-th read or write from now fails with RES_ERROR, or
// every write fails until cleared. Transfers outside the disk are refused as the card driver
// refuses them (RES_PARERR), and counted, so the harness can tell the module's fault from a
// damaged image's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace fuzz {

struct SparseDisk {
    using Sector = std::array<uint8_t, 512>;

    uint32_t sectors = 0;
    std::unordered_map<uint32_t, Sector> data;
    bool initialised = false;

    // Failure injection: counts of transfers still to pass before one fails (0: none armed).
    unsigned fail_read_in = 0;
    unsigned fail_write_in = 0;
    bool fail_all_writes = false;
    unsigned failures = 0; // injected so far

    unsigned misuse = 0;  // zero counts, other drives, data access before initialisation
    unsigned outside = 0; // transfers refused as outside the disk
    unsigned transfers = 0;

    void reset(uint32_t sector_count);
    // The sector's bytes, or nullptr for one never written (all zeros).
    const uint8_t *peek(uint32_t sector) const;
    Sector &poke(uint32_t sector);
    // Stores bytes from a byte offset on, cut at the disk's end.
    void store(uint64_t offset, const uint8_t *bytes, size_t size);
};

SparseDisk &disk();

} // namespace fuzz

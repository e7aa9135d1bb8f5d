// A RAM disk behind the block-device seam (storage/diskio.h), for tests of the FAT module.
//
// It checks that the module keeps to the driver's contract (drive 0, 1 to 255 sectors inside
// the disk, no data access before initialisation, only the synchronise control code) and records
// every breach as misuse; it logs each call, and a test can make chosen calls fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/diskio.h"

namespace ram_disk {

struct Call {
    char op; // 'r' read, 'w' write
    uint32_t sector;
    unsigned count;
};

struct Disk {
    std::vector<uint8_t> image;
    bool initialised = false;
    bool medium_ready = true; // disk_initialize succeeds
    bool write_protected = false;
    // Asked before every read and write; true makes the call fail with RES_ERROR.
    std::function<bool(const Call &)> fail;
    bool fail_sync = false;

    std::vector<Call> calls;
    unsigned initialise_calls = 0;
    unsigned sync_calls = 0;
    std::vector<std::string> misuse;

    uint32_t sectors() const { return static_cast<uint32_t>(image.size() / 512); }
    // The sectors written, in order, each counted once per time written.
    std::vector<uint32_t> written_sectors() const;
};

// The one disk the seam's functions act on; reset to a fresh state with the image given.
Disk &disk();
void reset(std::vector<uint8_t> image);

} // namespace ram_disk

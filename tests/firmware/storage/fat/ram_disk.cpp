/*
 * Serves the FAT module's disk calls from a byte vector in memory, through one global disk that
 * tests configure and inspect. A transfer is checked first, then logged, then offered to the
 * test's fail hook, and only then copied to or from the image. Breaches of the contract are
 * recorded as text and answered with an error code, so the test must look at the misuse list
 * itself.
 */
#include "tests/firmware/storage/fat/ram_disk.h"

#include <cstring>

namespace ram_disk {
namespace {

Disk g_disk;

bool check_transfer(BYTE drv, DWORD sector, BYTE count, const char *what)
{
    Disk &d = g_disk;
    std::string call = std::string(what) + " sector " + std::to_string(sector) + " count " + std::to_string(count);
    if (drv != 0) {
        d.misuse.push_back(call + ": drive " + std::to_string(drv));
        return false;
    }
    if (count == 0) {
        d.misuse.push_back(call + ": zero count");
        return false;
    }
    if (!d.initialised) {
        d.misuse.push_back(call + ": before initialisation");
        return false;
    }
    // The sum is taken in 64 bits because sector 0xFFFFFFFF plus count 1 would wrap to 0 in 32
    // bits and pass. A trailing partial sector is out of bounds: a 1000-byte image has one sector.
    if (static_cast<uint64_t>(sector) + count > d.sectors()) {
        d.misuse.push_back(call + ": beyond the disk's " + std::to_string(d.sectors()) + " sectors");
        return false;
    }
    return true;
}

} // namespace

Disk &disk() { return g_disk; }

void reset(std::vector<uint8_t> image)
{
    // Assigning in place keeps references from disk() valid, while logs, flags and the fail hook
    // return to their defaults.
    g_disk = Disk{};
    g_disk.image = std::move(image);
}

std::vector<uint32_t> Disk::written_sectors() const
{
    std::vector<uint32_t> sectors;
    // Writes failed by the hook are included, since they are logged before it runs. A write at
    // sector 5 with count 3 yields 5, 6, 7.
    for (const Call &call : calls) {
        if (call.op == 'w') {
            for (unsigned i = 0; i < call.count; i++) {
                sectors.push_back(call.sector + i);
            }
        }
    }
    return sectors;
}

} // namespace ram_disk

using ram_disk::g_disk;

DSTATUS disk_initialize(BYTE drv)
{
    if (drv != 0) {
        g_disk.misuse.push_back("disk_initialize of drive " + std::to_string(drv));
        return STA_NOINIT;
    }
    g_disk.initialise_calls++;
    // Initialising again after medium_ready is cleared makes the disk uninitialised once more.
    g_disk.initialised = g_disk.medium_ready;
    return disk_status(drv);
}

DSTATUS disk_status(BYTE drv)
{
    if (drv != 0) {
        g_disk.misuse.push_back("disk_status of drive " + std::to_string(drv));
        return STA_NOINIT;
    }
    return (g_disk.initialised ? 0 : STA_NOINIT) | (g_disk.write_protected ? STA_PROTECT : 0);
}

DRESULT disk_read(BYTE drv, BYTE *buff, DWORD sector, BYTE count)
{
    if (!ram_disk::check_transfer(drv, sector, count, "read")) {
        return RES_PARERR;
    }
    ram_disk::Call call{'r', sector, count};
    g_disk.calls.push_back(call);
    // On failure the caller's buffer is left untouched.
    if (g_disk.fail && g_disk.fail(call)) {
        return RES_ERROR;
    }
    std::memcpy(buff, &g_disk.image[static_cast<size_t>(sector) * 512], static_cast<size_t>(count) * 512);
    return RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE *buff, DWORD sector, BYTE count)
{
    if (!ram_disk::check_transfer(drv, sector, count, "write")) {
        return RES_PARERR;
    }
    // Tested before logging, so a refused write appears in misuse but not in calls.
    if (g_disk.write_protected) {
        g_disk.misuse.push_back("write to a write-protected disk");
        return RES_WRPRT;
    }
    ram_disk::Call call{'w', sector, count};
    g_disk.calls.push_back(call);
    if (g_disk.fail && g_disk.fail(call)) {
        return RES_ERROR;
    }
    std::memcpy(&g_disk.image[static_cast<size_t>(sector) * 512], buff, static_cast<size_t>(count) * 512);
    return RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void *)
{
    if (drv != 0 || ctrl != CTRL_SYNC) {
        g_disk.misuse.push_back("disk_ioctl drive " + std::to_string(drv) + " code " + std::to_string(ctrl));
        return RES_PARERR;
    }
    if (!g_disk.initialised) {
        g_disk.misuse.push_back("sync before initialisation");
        return RES_NOTRDY;
    }
    // Syncs that are made to fail are counted too.
    g_disk.sync_calls++;
    return g_disk.fail_sync ? RES_ERROR : RES_OK;
}

// 2008-02-26 14:00:00, the stamp the card driver gives every file.
DWORD get_fattime(void) { return 0x385A7000; }

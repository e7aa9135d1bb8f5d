/*
 * Implements the disk I/O calls over a single in-memory disk that stores just the sectors written
 * to it, so a large volume costs little memory. Reads and writes are first checked against the
 * disk's state and size, then may fail on demand, and only then touch the sector map. Refusals and
 * injected failures are counted in the shared disk object until the next reset. After a reset,
 * transfers are refused until disk_initialize has run.
 */
#include "tests/fuzz/sparse_disk.h"

#include <cstring>

#include "storage/diskio.h"

namespace fuzz {
namespace {

SparseDisk g_disk;

bool transfer_allowed(BYTE drv, DWORD sector, BYTE count)
{
    if (drv != 0 || count == 0 || !g_disk.initialised) {
        g_disk.misuse++;
        return false;
    }
    // Summed in 64 bits: sector 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(sector) + count > g_disk.sectors) {
        g_disk.outside++;
        return false;
    }
    return true;
}

// Counts a transfer towards an armed failure; true when this one fails.
bool injected(unsigned &armed)
{
    // Armed with 3, two transfers succeed and the third fails; the counter then rests at 0, which
    // means disarmed.
    if (armed != 0 && --armed == 0) {
        g_disk.failures++;
        return true;
    }
    return false;
}

} // namespace

SparseDisk &disk() { return g_disk; }

void SparseDisk::reset(uint32_t sector_count)
{
    sectors = sector_count;
    data.clear();
    initialised = false;
    fail_read_in = 0;
    fail_write_in = 0;
    fail_all_writes = false;
    failures = 0;
    misuse = 0;
    outside = 0;
    transfers = 0;
}

const uint8_t *SparseDisk::peek(uint32_t sector) const
{
    auto it = data.find(sector);
    return it == data.end() ? nullptr : it->second.data();
}

SparseDisk::Sector &SparseDisk::poke(uint32_t sector)
{
    // An existing sector keeps its contents, so store can change part of one.
    auto [it, added] = data.try_emplace(sector);
    if (added) {
        it->second.fill(0);
    }
    return it->second;
}

void SparseDisk::store(uint64_t offset, const uint8_t *bytes, size_t size)
{
    uint64_t end = static_cast<uint64_t>(sectors) * 512;
    while (size > 0 && offset < end) {
        uint32_t sector = static_cast<uint32_t>(offset / 512);
        size_t within = static_cast<size_t>(offset % 512);
        // Split at sector boundaries: 100 bytes at offset 1000 put 24 in sector 1 and 76 in sector
        // 2. Bytes past the disk's end are dropped silently.
        size_t n = 512 - within < size ? 512 - within : size;
        std::memcpy(poke(sector).data() + within, bytes, n);
        offset += n;
        bytes += n;
        size -= n;
    }
}

} // namespace fuzz

using fuzz::g_disk;

DSTATUS disk_initialize(BYTE drv)
{
    if (drv != 0) {
        g_disk.misuse++;
        return STA_NOINIT;
    }
    g_disk.initialised = true;
    return 0;
}

DSTATUS disk_status(BYTE drv)
{
    if (drv != 0) {
        g_disk.misuse++;
        return STA_NOINIT;
    }
    return g_disk.initialised ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE drv, BYTE *buff, DWORD sector, BYTE count)
{
    if (!fuzz::transfer_allowed(drv, sector, count)) {
        return RES_PARERR;
    }
    g_disk.transfers++;
    if (fuzz::injected(g_disk.fail_read_in)) {
        return RES_ERROR;
    }
    for (unsigned i = 0; i < count; i++) {
        const uint8_t *s = g_disk.peek(sector + i);
        if (s != nullptr) {
            std::memcpy(buff + i * 512, s, 512);
        } else {
            std::memset(buff + i * 512, 0, 512);
        }
    }
    return RES_OK;
}

DRESULT disk_write(BYTE drv, const BYTE *buff, DWORD sector, BYTE count)
{
    if (!fuzz::transfer_allowed(drv, sector, count)) {
        return RES_PARERR;
    }
    g_disk.transfers++;
    // Returns before the countdown, so fail_write_in does not advance meanwhile.
    if (g_disk.fail_all_writes) {
        g_disk.failures++;
        return RES_ERROR;
    }
    if (fuzz::injected(g_disk.fail_write_in)) {
        return RES_ERROR;
    }
    for (unsigned i = 0; i < count; i++) {
        std::memcpy(g_disk.poke(sector + i).data(), buff + i * 512, 512);
    }
    return RES_OK;
}

DRESULT disk_ioctl(BYTE drv, BYTE ctrl, void *)
{
    if (drv != 0 || ctrl != CTRL_SYNC || !g_disk.initialised) {
        g_disk.misuse++;
        return RES_PARERR;
    }
    // Nothing to flush, since disk_write stores its data at once.
    return RES_OK;
}

// A constant time keeps directory timestamps identical between runs.
DWORD get_fattime(void) { return 0x385A7000; }

void disk_timerproc(void) {}

/*
 * Keeps the mapped ranges sorted by base and free of overlaps, so that one binary search settles
 * which region, if any, holds an address.
 */
#include "sim/core/bus.h"

#include <algorithm>
#include <stdexcept>

#include "sim/core/device.h"
#include "sim/core/errors.h"

namespace sim {

void Bus::map(uint32_t base, uint32_t size, Device &device)
{
    // Ends are 64-bit: 0x1000 bytes at 0xFFFFF000 end at 0x100000000, which would wrap to 0 in 32
    // bits.
    uint64_t end = static_cast<uint64_t>(base) + size;
    for (const Region &region : regions_) {
        uint64_t region_end = static_cast<uint64_t>(region.base) + region.size;
        if (base < region_end && region.base < end) {
            throw std::logic_error(format("bus: %s at 0x%08X overlaps %s at 0x%08X", device.name().c_str(), base,
                                          region.device->name().c_str(), region.base));
        }
    }
    regions_.push_back(Region{base, size, &device});
    std::sort(regions_.begin(), regions_.end(), [](const Region &a, const Region &b) { return a.base < b.base; });
    // Inserting and sorting move regions, so the cached pointer could dangle or name another
    // region.
    last_ = nullptr;
}

const Bus::Region *Bus::find_slow(uint32_t addr) const
{
    auto it = std::upper_bound(regions_.begin(), regions_.end(), addr,
                               [](uint32_t a, const Region &region) { return a < region.base; });
    if (it == regions_.begin()) {
        return nullptr;
    }
    --it;
    // base is at most addr here, so the difference cannot wrap.
    if (addr - it->base >= it->size) {
        return nullptr;
    }
    last_ = &*it;
    return last_;
}

} // namespace sim

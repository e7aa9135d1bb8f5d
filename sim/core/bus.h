// The processor's bus: address ranges mapped to devices.
//
// Machine::access resolves every firmware access here. An address no device is mapped at is a
// bus fault, as is an access that is not aligned to its size (device memory takes no unaligned
// accesses) or one to a peripheral whose clock is off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Device;

class Bus {
public:
    struct Region {
        uint32_t base;
        uint32_t size; // bytes; the region ends at base + size - 1
        Device *device;
    };

    // Maps [base, base + size) to a device, which then sees offsets from base. Overlapping
    // regions are a programming error of the board set-up (std::logic_error).
    void map(uint32_t base, uint32_t size, Device &device);

    // The region that holds addr, or nullptr.
    const Region *find(uint32_t addr) const
    {
        if (last_ != nullptr && addr - last_->base < last_->size) {
            return last_;
        }
        return find_slow(addr);
    }

    const std::vector<Region> &regions() const { return regions_; }

private:
    const Region *find_slow(uint32_t addr) const;

    std::vector<Region> regions_; // sorted by base
    mutable const Region *last_ = nullptr;
};

} // namespace sim

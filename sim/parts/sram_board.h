// The SRAM/flash daughter board, as far as this system uses it: its two byte registers behind
// the external bus's RAM window, at offsets 0x0C000000 (release lines) and 0x0C000001 (drive lines
// low). Each write acts on the lines whose bits are 1 and leaves the others (lines 0 and 1 are the
// touch panel's X- and Y- contacts). The memories themselves are not modelled: any other access is
// a model error.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/device.h"

namespace sim {

class SramBoard final : public Device {
public:
    static constexpr uint32_t kLineSet = 0x0C000000;
    static constexpr uint32_t kLineClear = 0x0C000001;

    explicit SramBoard(const PartContext &context);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Bit n set: line n is driven low; clear: released.
    uint8_t driven_low() const { return driven_low_; }
    void on_change(std::function<void(uint8_t driven_low)> listener) { listeners_.push_back(std::move(listener)); }

private:
    uint8_t driven_low_ = 0;
    std::vector<std::function<void(uint8_t)>> listeners_;
};

} // namespace sim

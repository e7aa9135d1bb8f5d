// The board's SD card slot: the card (or none) on SSI0's wires, chip select on PA3.
//
// The card sees its chip select as the level of PA3 (low selects it) and bytes only from the
// serial port. PF0 selects another device on the same wires when low, so a byte sent with both
// selected is a model error. BoardConfig::sd_store says what is in the slot.
#pragma once

#include <memory>
#include <optional>

#include "sim/core/device.h"
#include "sim/core/wires.h"
#include "sim/parts/sdcard/sd_card.h"

namespace sim {

class SdCardSlot final : public Part, public SpiDevice {
public:
    static constexpr unsigned kChipSelectPin = 3; // PA3

    // An empty slot when store is null.
    // `chip_select`: PA3; `other_select`: PF0.
    SdCardSlot(const PartContext &context, std::shared_ptr<BlockStore> store, const CardConfig &config,
               const Pin &chip_select, const Pin &other_select);

    // The card, or nullptr for an empty slot.
    SdCard *card() { return card_.get(); }
    const SdCard *card() const { return card_.get(); }
    BlockStore *store() { return store_.get(); }

    std::optional<uint8_t> spi_exchange(uint8_t mosi) override;

    // Called when a port A pin changes.
    void pins_changed();

private:
    std::shared_ptr<BlockStore> store_;
    std::unique_ptr<SdCard> card_;
    const Pin &chip_select_;
    const Pin &other_select_;
};

} // namespace sim

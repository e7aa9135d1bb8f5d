/*
 * Joins an optional card to the serial wires: pins_changed() passes the chip select level on to
 * the card, and spi_exchange() then goes by the card's own select state, so a level change must be
 * reported before the next byte.
 */
#include "sim/parts/sdcard/sd_card_slot.h"

namespace sim {
SdCardSlot::SdCardSlot(const PartContext &context, std::shared_ptr<BlockStore> store, const CardConfig &config,
                       const Pin &chip_select, const Pin &other_select)
    : Part(context, "sd card"), store_(std::move(store)), chip_select_(chip_select), other_select_(other_select)
{
    if (store_) {
        ModelErrors &errors = context.errors;
        card_ =
            std::make_unique<SdCard>(*store_, config, [&errors](const std::string &message) { errors.add(message); });
    }
}

void SdCardSlot::pins_changed()
{
    if (card_) {
        card_->select(!chip_select_.level());
    }
}

std::optional<uint8_t> SdCardSlot::spi_exchange(uint8_t mosi)
{
    if (!card_) {
        return std::nullopt;
    }
    bool driving = card_->present() && card_->selected();
    if (driving && !other_select_.level()) {
        error("byte sent with the card selected (PA3 low) and PF0 low: two devices selected");
    }
    // The card gets the byte and the time even when it is not driving; only its reply is dropped.
    uint8_t out = card_->exchange(mosi, scheduler().now());
    return driving ? std::optional<uint8_t>(out) : std::nullopt;
}

} // namespace sim

#include "sim/parts/sdcard/sd_card_slot.h"

#include "sim/machine/machine.h"
#include "sim/mcu/gpio.h"

namespace sim {
namespace {

constexpr unsigned kOtherSelectPin = 0; // PF0

} // namespace

SdCardSlot::SdCardSlot(Machine &machine, std::shared_ptr<BlockStore> store, const CardConfig &config)
    : Part(machine, "sd card"), store_(std::move(store))
{
    if (store_) {
        card_ = std::make_unique<SdCard>(*store_, config, [&machine](const std::string &message) { machine.errors().add(message); });
    }
}

void SdCardSlot::pins_changed()
{
    if (card_) {
        card_->select(!machine().gpio('A').level(kChipSelectPin));
    }
}

std::optional<uint8_t> SdCardSlot::spi_exchange(uint8_t mosi)
{
    if (!card_) {
        return std::nullopt;
    }
    bool driving = card_->present() && card_->selected();
    if (driving && !machine().gpio('F').level(kOtherSelectPin)) {
        error("byte sent with the card selected (PA3 low) and PF0 low: two devices selected");
    }
    uint8_t out = card_->exchange(mosi, machine().now());
    return driving ? std::optional<uint8_t>(out) : std::nullopt;
}

} // namespace sim

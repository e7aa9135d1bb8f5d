// What is fitted to the simulated board. camsim's options fill one of these; tests build their
// own. Devices added later put their settings here too (one field each, with its default).
#pragma once

#include <memory>
#include <string>

#include "sim/parts/sdcard/sd_card.h"

namespace sim {

class FrameSource;

// The daughter board, told by what its ID EEPROM holds.
enum class EepromContent {
    fpga,     // the FPGA/camera board: its ID block (sim/parts/id_eeprom.h) and the FPGA behind the bus
    none,     // no daughter board: nothing answers at the EEPROM's address
    nomarker, // an EEPROM whose block lacks the "ID" marker
    sram,     // the SRAM/flash board: its ID block and its byte registers behind the bus
    flaky,    // the FPGA board, but the first read of its EEPROM is not acknowledged
};

struct BoardConfig {
    BoardConfig() = default;
    // This daughter board, everything else at its default.
    explicit BoardConfig(EepromContent content) : eeprom(content) {}

    EepromContent eeprom = EepromContent::fpga;
    // The SD card slot (sim/parts/sdcard/sd_card_slot.h): the card's blocks, none for an empty slot,
    // and the card's kind, timing and faults.
    std::shared_ptr<BlockStore> sd_store;
    CardConfig sd_card;
    // What the camera sees (sim/parts/frame_source.h); empty: its built-in test scene.
    std::shared_ptr<FrameSource> camera_source = nullptr;
};

// "fpga", "none", ... and back; false for an unknown name.
bool parse_eeprom_content(const std::string &name, EepromContent &content);
const char *eeprom_content_name(EepromContent content);

} // namespace sim

// A board with an SD card in its slot and the firmware's storage modules on it: the clock at
// 50 MHz, the port-control codes of PA2 to PA5 as PinoutSet sets them, and the 10 Hz tick calling
// disk_timerproc as the application's does. Tests run firmware calls on the firmware context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/board/board.h"
#include "sim/mcu/ssi.h"
#include "sim/parts/sdcard/sd_card_slot.h"

namespace sd_test {

class SdBoard {
public:
    // A card of this kind over this store, or an empty slot when store is null.
    SdBoard(std::shared_ptr<sim::BlockStore> store, sim::CardConfig card);
    ~SdBoard();

    // Runs job on the firmware context; fails the test when it does not return within limit.
    void run(const std::function<void()> &job, sim::Time limit = 60 * sim::kSecond);

    sim::Board &board() { return *board_; }
    sim::SdCard *card() { return board_->sd_slot().card(); }
    sim::Ssi &ssi() { return board_->ssi0(); }
    // The model errors, one per line, for failure messages.
    std::string errors() const;

private:
    std::unique_ptr<sim::Board> board_;
    bool set_up_ = false;
};

} // namespace sd_test

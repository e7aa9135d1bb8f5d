// The SD card slot built from its wires alone, as the board assembly hands them to it: the clock
// and error list, and two pins standing in for PA3 (the card's chip select) and PF0 (another
// device's select on the same wires). What the pins read decides whether the card answers and
// whether a byte finds two devices selected.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/core/device.h"
#include "sim/core/wires.h"
#include "sim/parts/sdcard/sd_card_slot.h"

namespace {

// A pin whose level the test sets; the slot only reads it.
class TestPin final : public sim::Pin {
public:
    bool high = true;
    bool level() const override { return high; }
    sim::PinDrive output() const override { return high ? sim::PinDrive::high : sim::PinDrive::low; }
    void drive(sim::PinDrive) override { ADD_FAILURE() << "the slot drove a select line"; }
    void on_change(std::function<void()>) override {}
};

struct Slot {
    sim::Scheduler scheduler;
    sim::ModelErrors errors;
    sim::BusFaults faults;
    TestPin chip_select;  // PA3
    TestPin other_select; // PF0
    sim::SdCardSlot slot{{scheduler, errors, faults},
                         std::make_shared<sim::MemoryStore>(1024),
                         sim::CardConfig{},
                         chip_select,
                         other_select};

    // CMD0 with its CRC, then up to eight bytes for the answer: the first byte the card drives
    // onto data-out, or nothing.
    std::optional<uint8_t> go_idle()
    {
        for (uint8_t byte : {0x40, 0x00, 0x00, 0x00, 0x00, 0x95}) {
            slot.spi_exchange(byte);
        }
        for (int i = 0; i < 8; ++i) {
            std::optional<uint8_t> answer = slot.spi_exchange(0xFF);
            if (answer && *answer != 0xFF) {
                return answer;
            }
        }
        return std::nullopt;
    }
};

TEST(SdCardSlotWires, ThePinsItIsHandedDecideWhoAnswers)
{
    struct Case {
        const char *name;
        bool chip_select_high;
        bool other_select_high;
        std::optional<uint8_t> answer; // R1 of CMD0: idle
        const char *error;             // nullptr: none
    };
    const Case cases[] = {
        {"card selected, the other device not", false, true, 0x01, nullptr},
        {"card not selected: nothing answers", true, true, std::nullopt, nullptr},
        {"the other device alone selected: the card stays off the line", true, false, std::nullopt, nullptr},
        {"both selected: the card answers and the clash is named", false, false, 0x01, "two devices selected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Slot s;
        // The clocks a card needs after power-up, with chip select high.
        for (int i = 0; i < 10; ++i) {
            s.slot.spi_exchange(0xFF);
        }
        s.chip_select.high = c.chip_select_high;
        s.other_select.high = c.other_select_high;
        s.slot.pins_changed();

        EXPECT_EQ(s.go_idle(), c.answer);
        if (c.error == nullptr) {
            EXPECT_TRUE(s.errors.empty()) << s.errors.lines();
        } else {
            EXPECT_TRUE(s.errors.contains(c.error)) << s.errors.lines();
        }
    }
}

} // namespace

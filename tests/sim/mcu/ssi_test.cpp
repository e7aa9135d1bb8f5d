// The SSI0 model on the board: timing, FIFOs, status, what reaches the card over which pins, and
// the misuse it records.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "periph/gpio.h"
#include "periph/registers.h"
#include "periph/ssi.h"
#include "periph/sysctl.h"
#include "platform/hwreg.h"
#include "sim/board/board.h"
#include "sim/mcu/ssi.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "tests/support/misuse.h"

namespace {

constexpr uint32_t kSsi = SSI0_BASE;

// A device that records what it is sent and answers with a counter.
class Recorder final : public sim::SpiDevice {
public:
    // The byte and its time are recorded even when the device is silent. The push comes before the
    // answer is formed, so the first answer is 0x81 and the eighth 0x88. An empty result means
    // that the device does not drive the receive line.
    std::optional<uint8_t> spi_exchange(uint8_t mosi) override
    {
        sent.push_back(mosi);
        times.push_back(board->now());
        if (silent) {
            return std::nullopt;
        }
        return static_cast<uint8_t>(0x80 + sent.size());
    }
    // Must be set before the first exchange, which reads the time through it.
    sim::Board *board = nullptr;
    bool silent = false;
    std::vector<uint8_t> sent;
    std::vector<sim::Time> times;
};

class SsiModel : public ::testing::Test {
protected:
    SsiModel()
    {
        // Gives the recorder its clock before it is connected and can receive a byte.
        recorder.board = &board;
        ssi().connect(&recorder);
    }
    sim::Ssi &ssi() { return board.ssi0(); }

    // The driver's set-up of the pins and the port at the reset clock of 16 MHz.
    static void set_up(uint32_t rate = 400000, uint32_t protocol = SSI_FRF_MOTO_MODE_0, uint32_t width = 8)
    {
        // The set-up is static and works only through registers, so it configures whichever board
        // is running the call. The misuse cases need this, as each runs on a board of its own.
        SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
        for (uint32_t pin_config : {0x00000801u, 0x00000C01u, 0x00001001u, 0x00001401u}) {
            GPIOPinConfigure(pin_config);
        }
        // PA3 is not in this mask. The card slot test drives that pin as a plain output to select
        // the card.
        GPIOPinTypeSSI(GPIO_PORTA_BASE, GPIO_PIN_2 | GPIO_PIN_4 | GPIO_PIN_5);
        GPIOPadConfigSet(GPIO_PORTA_BASE, GPIO_PIN_2 | GPIO_PIN_4 | GPIO_PIN_5, GPIO_STRENGTH_4MA,
                         GPIO_PIN_TYPE_STD_WPU);
        SSIConfigSetExpClk(kSsi, SysCtlClockGet(), protocol, SSI_MODE_MASTER, rate, width);
        // Enabling comes last, because a write to SSICR0 on an enabled port is recorded as misuse.
        SSIEnable(kSsi);
    }
    bool errors_contain(const std::string &text) const { return board.errors().contains(text); }

    sim::Board board;
    Recorder recorder;
};

TEST_F(SsiModel, FramesTakeTheirBitTimesBackToBack)
{
    std::vector<uint32_t> received;
    uint32_t status_while_busy = 0, status_after = 0;
    sim::Time start = 0;
    ASSERT_TRUE(board.call([&] {
        set_up(400000); // 16 MHz / 400 kHz: prescaler 2, SCR 19, 400 kbit/s exactly
        start = board.now();
        for (uint32_t i = 0; i < 8; i++) {
            SSIDataPut(kSsi, 0x10 + i);
        }
        status_while_busy = HWREG(kSsi + SSI_O_SR);
        for (int i = 0; i < 8; i++) {
            uint32_t value;
            // Waits until a frame has arrived, so after eight of these the transfer is over and
            // the receive FIFO is empty again.
            SSIDataGet(kSsi, &value);
            received.push_back(value);
        }
        status_after = HWREG(kSsi + SSI_O_SR);
    }));
    // 16 MHz / (2 * (1 + 19)) = 400 kHz.
    EXPECT_EQ(ssi().bit_rate(), 400000u);
    EXPECT_EQ(recorder.sent, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_EQ(received, (std::vector<uint32_t>{0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}));
    // An assertion, since the loop below indexes eight entries.
    ASSERT_EQ(recorder.times.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        // Eight bits of 2.5 us each, the first frame starting with the first write.
        EXPECT_NEAR(static_cast<double>(recorder.times[i] - start), (i + 1) * 20e6, 1e6) << i;
    }
    // 0x12 is the busy bit 0x10 plus 0x02, transmit FIFO not full. The first of the eight bytes
    // went straight into the shifter, so seven of eight places are taken. The receive bit 0x04 is
    // still clear.
    EXPECT_EQ(status_while_busy & 0x1F, 0x12u) << "busy, seven frames waiting, nothing received yet";
    EXPECT_EQ(status_after & 0x1F, 0x03u) << "idle, transmit FIFO empty and not full";
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages()[0];
}

TEST_F(SsiModel, MisuseIsRecorded)
{
    const std::vector<test_support::Misuse> cases = {
        {"clock polarity 1",
         [] {
             set_up(400000, SSI_FRF_MOTO_MODE_2);
             SSIDataPut(kSsi, 0);
         },
         "frame format 0 only"},
        {"FRF 1, the synchronous serial format",
         [] {
             set_up(400000, 0x10);
             SSIDataPut(kSsi, 0);
         },
         "only the SPI format (FRF 0)"},
        {"16-bit frames",
         [] {
             set_up(400000, SSI_FRF_MOTO_MODE_0, 16);
             SSIDataPut(kSsi, 0);
         },
         "16-bit frames"},
        {"configured while enabled",
         [] {
             set_up();
             HWREG(kSsi + SSI_O_CR0) = 0x0007;
         },
         "SSICR0 written while the port is enabled"},
        {"odd prescaler",
         [] {
             set_up();
             SSIDisable(kSsi);
             HWREG(kSsi + SSI_O_CPSR) = 3;
         },
         "must be even"},
        {"transmit FIFO overfilled",
         [] {
             set_up();
             SSIDisable(kSsi);
             // With the port disabled nothing leaves the transmit FIFO, so eight writes fill it
             // and the ninth finds no room.
             for (int i = 0; i < 9; i++) {
                 HWREG(kSsi + SSI_O_DR) = i;
             }
         },
         "transmit FIFO full"},
        {"empty receive FIFO read",
         [] {
             set_up();
             (void)static_cast<uint32_t>(HWREG(kSsi + SSI_O_DR));
         },
         "receive FIFO empty"},
        {"receive FIFO overrun",
         [] {
             set_up();
             // Nothing is read back, so eight answers fill the receive FIFO and the ninth overruns
             // it. Nine frames take 180 us, and the delay after the loop gives the last ones time
             // to finish.
             for (int i = 0; i < 9; i++) {
                 SSIDataPut(kSsi, i);
             }
             CoreDelayLoop(10000);
         },
         "overrun"},
        {"clock pin not the port's",
         [] {
             set_up();
             GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_2);
             SSIDataPut(kSsi, 0);
             CoreDelayLoop(1000);
         },
         "no clock reaches the card"},
        {"reserved control bits",
         [] {
             set_up();
             HWREG(kSsi + SSI_O_CR1) = 0x102;
         },
         "reserved"},
        {"byte access",
         [] {
             set_up();
             HWREGB(kSsi + SSI_O_DR) = 1;
         },
         "SSIDR"},
    };
    // Each case gets its own board and recorder, so an error from one cannot satisfy another. The
    // lambda returns the error list by value, as the board is gone when it ends.
    test_support::ExpectEachRecorded(cases, [](const test_support::Misuse &c) {
        sim::Board fresh;
        Recorder r;
        r.board = &fresh;
        fresh.ssi0().connect(&r);
        EXPECT_TRUE(fresh.call(c.misuse)) << "the misuse ran to its end";
        return fresh.errors();
    });
}

TEST_F(SsiModel, WhatTheWiresCarry)
{
    // The transmit pin held high as a GPIO, as in the initial clock train; then nobody driving
    // the receive line, with and without its pull-up.
    std::vector<uint32_t> received;
    // Waiting for the answer means that the frame is over before the caller changes a pin. It also
    // keeps received in step with the recorder's list, one entry for each call.
    auto exchange = [&](uint32_t byte) {
        uint32_t value;
        SSIDataPut(kSsi, byte);
        SSIDataGet(kSsi, &value);
        received.push_back(value);
    };
    ASSERT_TRUE(board.call([&] {
        set_up();
        GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_5);
        GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_5, GPIO_PIN_5);
        exchange(0x00);
        GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_5, 0);
        exchange(0xFF);
        GPIOPinTypeSSI(GPIO_PORTA_BASE, GPIO_PIN_5);
        // From here on the device leaves the receive line alone, so what is read depends only on
        // the pad: 0xFF with the pull-up, 0x00 once the next pad setting removes it.
        recorder.silent = true;
        exchange(0x5A);
        GPIOPadConfigSet(GPIO_PORTA_BASE, GPIO_PIN_4, GPIO_STRENGTH_4MA, GPIO_PIN_TYPE_STD);
        exchange(0x5A);
        // Switching PA5 in the middle of a frame would cut the byte.
        SSIDataPut(kSsi, 0x5A);
        // The byte was only put, not waited for, so its frame is still running when the pin
        // changes hands.
        GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_5);
        uint32_t value;
        SSIDataGet(kSsi, &value);
    }));
    EXPECT_EQ(recorder.sent[0], 0xFF) << "PA5 held high";
    EXPECT_EQ(recorder.sent[1], 0x00) << "PA5 held low";
    EXPECT_EQ(recorder.sent[2], 0x5A) << "PA5 the port's again";
    // Frames 1 and 2 went out with PA5 as a GPIO and frame 5 lost the pin partway. Frames 3 and 4
    // had it as the port's own.
    EXPECT_EQ(ssi().frames_with_gpio_tx(), 3u) << "two held, and the one cut short";
    EXPECT_EQ(received[2], 0xFFu) << "the pull-up";
    EXPECT_EQ(received[3], 0x00u) << "no pull-up: a floating line reads low";
    EXPECT_TRUE(board.errors().contains("during a frame"));
    // Only the switch during a frame is an error. Holding the pin as a GPIO for whole frames is
    // counted but not reported.
    EXPECT_EQ(board.errors().messages().size(), 1u) << board.errors().messages()[0];
}

TEST(SdCardSlot, ChipSelectAndTheOtherDeviceOnTheWires)
{
    auto store = std::make_shared<sim::MemoryStore>(64);
    sim::BoardConfig config;
    config.sd_store = store;
    sim::Board board(config);
    sim::SdCard *card = board.sd_slot().card();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(board.call([] {
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
        SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
        GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_3);
        GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_0);
        // High deselects the card, which gives the first check a known state before PA3 goes low.
        GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_3, GPIO_PIN_3);
    }));
    EXPECT_FALSE(card->selected());
    ASSERT_TRUE(board.call([] { GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_3, 0); }));
    EXPECT_TRUE(card->selected()) << "PA3 low selects the card";
    // With PF0 low as well, the next byte goes to two devices at once.
    ASSERT_TRUE(board.call([] {
        // Sets up the same port as the fixture's set_up, which a plain TEST cannot reach, but with
        // one pin configuration fewer. PA3 stays an output here and keeps the card selected.
        for (uint32_t pin_config : {0x00000801u, 0x00001001u, 0x00001401u}) {
            GPIOPinConfigure(pin_config);
        }
        SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
        GPIOPinTypeSSI(GPIO_PORTA_BASE, GPIO_PIN_2 | GPIO_PIN_4 | GPIO_PIN_5);
        SSIConfigSetExpClk(kSsi, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, 400000, 8);
        SSIEnable(kSsi);
        GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_0, 0);
        uint32_t value;
        // PA3 is still low from the call before, so this byte goes out with both selects active,
        // which is what the error names.
        SSIDataPut(kSsi, 0xFF);
        SSIDataGet(kSsi, &value);
    }));
    EXPECT_TRUE(board.errors().contains("two devices selected"));
}

} // namespace

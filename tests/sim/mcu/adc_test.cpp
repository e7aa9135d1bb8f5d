// ADC0's sample sequence 3: what a pin gives the converter, hardware averaging, the FIFO, the
// interrupt, the timer trigger, and the uses of it the model reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/mcu/adc.h"
#include "sim/mcu/core_peripherals.h"
#include "sim/mcu/gpio.h"

namespace {

using sim::Adc;

constexpr uint32_t kRcgc0 = 0x400FE100, kRcgc1 = 0x400FE104, kRcgc2 = 0x400FE108;
constexpr uint32_t kAdc = 0x40038000;
constexpr uint32_t kActss = 0x000, kRis = 0x004, kIm = 0x008, kIsc = 0x00C, kOstat = 0x010, kEmux = 0x014,
                   kUstat = 0x018, kPssi = 0x028, kSac = 0x030, kCtl = 0x038, kSsmux3 = 0x0A0, kSsctl3 = 0x0A4,
                   kSsfifo3 = 0x0A8, kSsfstat3 = 0x0AC;
constexpr uint32_t kPortE = 0x40024000;
constexpr uint32_t kGpioData = 0x3FC, kGpioDir = 0x400, kGpioDen = 0x51C, kGpioAmsel = 0x528;

class AdcTest : public ::testing::Test {
protected:
    // Both clock gates open before any test touches an ADC or port E register. The callback
    // appends each finished conversion to done, so tests can count conversions and compare their
    // times without reading the FIFO.
    void SetUp() override
    {
        board.poke(kRcgc0, 1u << 16);
        board.poke(kRcgc2, 1u << 4);
        adc.on_conversion([this](const Adc::Conversion &c) { done.push_back(c); });
    }
    void set(uint32_t offset, uint32_t value) { board.poke(kAdc + offset, value); }
    uint32_t get(uint32_t offset) { return board.peek(kAdc + offset); }
    void pin(uint32_t offset, uint32_t value) { board.poke(kPortE + offset, value); }

    // Sequence 3 as the touch driver sets it up, triggered by the processor here.
    void configure(uint32_t sac, uint32_t input)
    {
        set(kSac, sac);
        set(kEmux, 0x0000);
        set(kSsctl3, 0x6);
        set(kSsmux3, input);
        set(kActss, 0x8);
        set(kIm, 0x8);
    }
    // One conversion, with time for the slowest averaging.
    void convert()
    {
        set(kPssi, 0x8);
        // The slowest averaging takes 64 samples of 8 us, 512 us in all, so one millisecond covers
        // any setting at the reset speed.
        board.run_ms(1);
    }

    // Must stay above adc, which is bound to a part of this board while the members are
    // initialised in order.
    sim::Board board;
    Adc &adc = board.adc0();
    std::vector<Adc::Conversion> done;
    double volts = 0;
};

TEST_F(AdcTest, ConvertsWhatThePinGivesIt)
{
    // The callback returns volts as it stands when the converter samples, so a test only has to
    // change the member before the next conversion.
    adc.attach_analog('E', 7, [this] { return volts; }); // analog input 0
    struct Case {
        const char *what;
        uint32_t amsel, dir, data;
        double outside;
        uint32_t code;
    };
    // The reference is 3.0 V and the code is volts / 3.0 * 1024, cut to a whole number: 1.5 V
    // gives 512, and 1.499 V gives 511.66, so 511. 3.2 V would give 1092 and is held at 1023. In
    // the last two rows the port's own output level wins over the 1.5 V outside.
    const Case cases[] = {
        {"analog pin, half the reference outside", 0x80, 0x00, 0x00, 1.5, 512},
        {"the code is truncated", 0x80, 0x00, 0x00, 1.5 - 0.001, 511},
        {"above the reference: full scale", 0x80, 0x00, 0x00, 3.2, 1023},
        {"below ground: zero", 0x80, 0x00, 0x00, -0.2, 0},
        {"digital pin: the converter sees nothing", 0x00, 0x00, 0x00, 1.5, 0},
        {"analog pin the port still drives high", 0x80, 0x80, 0x80, 1.5, 1023},
        {"analog pin the port still drives low", 0x80, 0x80, 0x00, 1.5, 0},
    };
    pin(kGpioDen, 0xFF);
    configure(0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pin(kGpioAmsel, c.amsel);
        pin(kGpioDir, c.dir);
        pin(kGpioData, c.data);
        volts = c.outside;
        convert();
        // This read also empties the one-entry FIFO. Without it the next case's result would be
        // lost and the old code read again.
        EXPECT_EQ(get(kSsfifo3), c.code);
    }
    // An input nothing is attached to floats and reads as discharged.
    pin(kGpioAmsel, 0x40);
    set(kSsmux3, 1);
    // Input 1 is pin E6, the pin the averaging test attaches a source to. Here it is in analog
    // mode with no source, so the 0 comes from the missing source and not from a digital pin.
    convert();
    EXPECT_EQ(get(kSsfifo3), 0u);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(AdcTest, HardwareAveragingTruncatesTheMeanAndTakesItsSampleTimes)
{
    std::vector<double> samples;
    adc.attach_analog('E', 6, [&] {
        // The size is taken before the push, so the first sample after a clear is 100. The half
        // code added below puts the voltage in the middle of its step, where rounding in the
        // floating-point arithmetic cannot tip it into a neighbouring code.
        double code = 100 + static_cast<double>(samples.size() % 4); // 100, 101, 102, 103, ...
        samples.push_back(code);
        return (code + 0.5) * Adc::kReferenceVolts / 1024;
    });
    pin(kGpioAmsel, 0x40);
    struct Case {
        uint32_t sac;
        unsigned samples;
        uint32_t code;
    };
    // The hardware takes 2^sac samples. Two give (100 + 101) / 2 = 100.5, cut to 100; four give
    // 406 / 4 = 101.5, cut to 101. Eight and 64 samples repeat the same cycle of four and keep
    // that mean.
    const Case cases[] = {{0, 1, 100}, {1, 2, 100}, {2, 4, 101}, {3, 8, 101}, {6, 64, 101}};
    configure(0, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sac);
        // Restarts the cycle at 100, so that each case averages a known run of codes.
        samples.clear();
        set(kSac, c.sac);
        set(kPssi, 0x8);
        // At the reset speed (125 thousand samples a second) each sample takes 8 us.
        board.run_for(c.samples * 8 * sim::kMicrosecond - sim::kNanosecond);
        // Nothing may be raised one nanosecond before the last sample is due, and the status must
        // be there one nanosecond later. The pair fixes the conversion time exactly, for example
        // 512 us for 64 samples.
        EXPECT_EQ(get(kRis), 0u);
        board.run_for(sim::kNanosecond);
        EXPECT_EQ(get(kRis), 0x8u);
        EXPECT_EQ(samples.size(), c.samples);
        EXPECT_EQ(get(kSsfifo3), c.code);
        set(kIsc, 0x8);
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(AdcTest, FifoHoldsOneResultAndFlagsOverflowAndUnderflow)
{
    adc.attach_analog('E', 7, [this] { return volts; });
    pin(kGpioAmsel, 0x80);
    configure(0, 0);
    EXPECT_EQ(get(kSsfstat3), 0x100u); // empty
    volts = 0.75;
    convert();
    volts = 2.25;
    convert(); // the FIFO is full: this result is lost
    EXPECT_EQ(get(kSsfstat3), 0x1000u);
    EXPECT_EQ(get(kOstat), 0x8u);
    EXPECT_EQ(adc.overflows(), 1u);
    // 0.75 V is code 256 and 2.25 V would be 768. Reading 256 shows that a full FIFO keeps the
    // older result and drops the new one.
    EXPECT_EQ(get(kSsfifo3), 256u);
    // An overflow shows only in the status register and the counter. Reading an empty FIFO, below,
    // is recorded as a model error too.
    EXPECT_TRUE(board.errors().empty());

    EXPECT_EQ(get(kSsfifo3), 256u) << "an empty FIFO gives its stale value";
    EXPECT_EQ(get(kUstat), 0x8u);
    EXPECT_TRUE(board.errors().contains("ADCSSFIFO3 read while the FIFO is empty (underflow)"));
    set(kOstat, 0x8);
    set(kUstat, 0x8);
    EXPECT_EQ(get(kOstat) | get(kUstat), 0u);
}

TEST_F(AdcTest, InterruptFollowsRawStatusAndMask)
{
    configure(2, 0);
    set(kIm, 0);
    convert();
    EXPECT_EQ(get(kRis), 0x8u);
    EXPECT_EQ(get(kIsc), 0u) << "ADCISC reads the masked status";
    EXPECT_FALSE(board.core().line(sim::irq::adc0_ss3));
    set(kIm, 0x8);
    // No new conversion has run: the raw status was held while masked, and opening the mask lets
    // it through to the line at once.
    EXPECT_EQ(get(kIsc), 0x8u);
    EXPECT_TRUE(board.core().line(sim::irq::adc0_ss3));
    set(kIsc, 0x8);
    EXPECT_EQ(get(kRis), 0u);
    EXPECT_FALSE(board.core().line(sim::irq::adc0_ss3));

    // Without the step's interrupt bit a conversion raises nothing.
    set(kActss, 0);
    set(kSsctl3, 0x2);
    set(kActss, 0x8);
    (void)get(kSsfifo3);
    // The sequence was disabled around the change of ADCSSCTL3, because changing it while enabled
    // is reported as an error. The FIFO was emptied so that this result has room.
    convert();
    EXPECT_EQ(get(kRis), 0u);
    // Both conversions finished, so the second really ran and only its interrupt was left out.
    EXPECT_EQ(done.size(), 2u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(AdcTest, TimerTriggersConvertOnlyAnEnabledTimerTriggeredSequence)
{
    constexpr uint32_t kTimer = 0x40031000;
    board.poke(kRcgc1, 1u << 17);
    configure(2, 0);
    // Timer A of timer 1 as a 1 ms periodic half with its trigger output, at the reset 16 MHz.
    board.poke(kTimer + 0x000, 4);
    board.poke(kTimer + 0x004, 0x22);
    // The counter passes through 15999 + 1 = 16000 ticks a period, which is 1 ms at 16 MHz.
    board.poke(kTimer + 0x028, 15999);
    board.poke(kTimer + 0x00C, 0x21);

    board.run_ms(5);
    EXPECT_EQ(done.size(), 0u) << "a processor-triggered sequence ignores the timer";

    set(kActss, 0);
    set(kEmux, 0x5000);
    board.run_ms(5);
    EXPECT_EQ(done.size(), 0u) << "a disabled sequence ignores its trigger";

    set(kActss, 0x8);
    board.run_for(sim::milliseconds(5) + sim::microseconds(100)); // the last one takes its 32 us
    ASSERT_EQ(done.size(), 5u);
    EXPECT_EQ(done[1].at - done[0].at, sim::kMillisecond);

    // Both halves in step, each with its trigger output on: two pulses an instant, still one
    // conversion a millisecond.
    board.poke(kTimer + 0x00C, 0);
    board.poke(kTimer + 0x008, 0x22);
    board.poke(kTimer + 0x02C, 15999);
    // One write starts both halves, so they time out at the same instants.
    board.poke(kTimer + 0x00C, 0x2121);
    done.clear();
    board.run_for(sim::milliseconds(5) + sim::microseconds(100));
    ASSERT_EQ(done.size(), 5u);
    EXPECT_EQ(done[1].at - done[0].at, sim::kMillisecond);
    // One pulse of each of the five pairs is absorbed. The count is not reset between the phases,
    // so it also shows that the single-timer phase absorbed none.
    EXPECT_EQ(adc.absorbed_triggers(), 5u);
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(AdcTest, ATriggerWhileOneIsPendingIsTakenUpInIt)
{
    // Four samples at the reset rate: a conversion takes 32 us.
    struct Case {
        const char *what;
        std::vector<unsigned> triggers_us;    // when triggers arrive
        std::vector<unsigned> conversions_us; // when conversions sample
        uint64_t absorbed;
    };
    // In the third case the trigger at 0 starts a conversion that runs to 32 us, the one at 10
    // waits for its end, and the one at 20 finds one waiting already and is absorbed. Two
    // conversions result, at 0 and 32.
    const Case cases[] = {
        {"two at one instant make one conversion", {0, 0}, {0}, 1},
        {"one while a conversion runs starts the next at its end", {0, 10}, {0, 32}, 0},
        {"more while one waits are taken up in it", {0, 10, 20}, {0, 32}, 1},
        {"one at the instant the waiting one starts is taken up", {0, 10, 32}, {0, 32}, 1},
        {"one after the conversion has ended starts its own", {0, 40}, {0, 40}, 0},
    };
    configure(2, 0);
    set(kActss, 0);
    set(kEmux, 0x5000);
    set(kActss, 0x8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        done.clear();
        // The counter and the board's clock run on through the whole table, so each case is
        // measured from its own starting values.
        uint64_t absorbed = adc.absorbed_triggers();
        sim::Time begin = board.now();
        for (unsigned at : c.triggers_us) {
            // Runs only the time still left until the trigger, so the times in a case must ascend.
            // For two triggers at 0 the second run has zero length and both fall on one instant.
            board.run_for(begin + sim::microseconds(at) - board.now());
            adc.timer_trigger();
        }
        // Lets a running and a waiting conversion finish, so the next case starts with an idle
        // converter.
        board.run_ms(1);
        std::vector<unsigned> sampled;
        for (const Adc::Conversion &conversion : done) {
            sampled.push_back(static_cast<unsigned>((conversion.at - begin) / sim::kMicrosecond));
        }
        EXPECT_EQ(sampled, c.conversions_us);
        EXPECT_EQ(adc.absorbed_triggers() - absorbed, c.absorbed);
    }
    EXPECT_TRUE(board.errors().empty()) << board.errors().messages().front();
}

TEST_F(AdcTest, UsesOutsideTheModelAreReported)
{
    struct Step {
        uint32_t offset, value;
    };
    struct Case {
        const char *expected;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ADCACTSS 0x1: only sample sequence 3 is modelled", {{kActss, 0x1}}},
        {"ADCIM 0x9: only sample sequence 3 is modelled", {{kIm, 0x9}}},
        {"trigger source 6 for sequence 3 is not modelled", {{kEmux, 0x6000}}},
        {"trigger changed from 5 to 0 while the sequence is enabled", {{kEmux, 0x5000}, {kActss, 8}, {kEmux, 0}}},
        {"differential and temperature-sensor steps are not modelled", {{kSsctl3, 0xE}}},
        {"ADCSSCTL3 changed from 0x6 to 0x4 while sequence 3 is enabled", {{kSsctl3, 6}, {kActss, 8}, {kSsctl3, 4}}},
        {"step 0 not marked as the last step (END0)", {{kSsctl3, 4}, {kActss, 8}, {kPssi, 8}}},
        {"ADCSAC 7: averaging codes above 6", {{kSac, 7}}},
        {"the external voltage reference is not modelled", {{kCtl, 1}}},
        {"ADCPSSI: sequence 3 is triggered by source 5", {{kEmux, 0x5000}, {kActss, 8}, {kPssi, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        board.poke(0x400FE040, 1u << 16); // reset pulse
        board.poke(0x400FE040, 0);
        // The errors are cleared after the reset pulse, so only messages from this case's own
        // steps are counted.
        board.errors().clear();
        for (const Step &step : c.steps) {
            set(step.offset, step.value);
        }
        EXPECT_TRUE(board.errors().contains(c.expected));
        // Exactly one message means that the steps leading up to the misuse are accepted silently
        // and that the misuse is reported once.
        EXPECT_EQ(board.errors().messages().size(), 1u);
    }
}

} // namespace

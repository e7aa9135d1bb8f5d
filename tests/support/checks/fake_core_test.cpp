// The fake core takes interrupts exactly where it is told, clears the exclusive monitor when
// it does, holds them while the firmware masks interrupts, and answers reads as scripted.

#include <gtest/gtest.h>

#include "platform/core.h"
#include "platform/hwreg.h"
#include "tests/support/fake_core.h"

namespace {

using test_support::FakeCore;
using Kind = FakeCore::Kind;

TEST(FakeCore, TakesAnInterruptBeforeTheChosenAccessAndNotBefore)
{
    FakeCore core;
    std::vector<std::string> order;
    core.interrupt_before(Kind::write, 2, [&] { order.push_back("isr"); });
    HWREG(0x40000000) = 1;
    order.push_back("write 1");
    HWREG(0x40000000) = 2;
    order.push_back("write 2");
    (void)static_cast<uint32_t>(HWREG(0x40000000));
    EXPECT_EQ(order, (std::vector<std::string>{"write 1", "isr", "write 2"}));
    EXPECT_EQ(core.interrupts_taken(), 1u);
}

TEST(FakeCore, AnInterruptBetweenExclusiveLoadAndStoreMakesTheStoreFail)
{
    FakeCore core;
    volatile uint8_t byte = 0;
    core.interrupt_before(Kind::exclusive, 2, [] {});
    EXPECT_EQ(CoreExclusiveLoadByte(&byte), 0);
    EXPECT_EQ(CoreExclusiveStoreByte(&byte, 1), 1u);
    EXPECT_EQ(byte, 0);
    // Without an interrupt the pair succeeds.
    EXPECT_EQ(CoreExclusiveLoadByte(&byte), 0);
    EXPECT_EQ(CoreExclusiveStoreByte(&byte, 1), 0u);
    EXPECT_EQ(byte, 1);
}

TEST(FakeCore, HoldsADueInterruptWhileMaskedAndTakesItOnUnmask)
{
    FakeCore core;
    bool taken = false;
    core.interrupt_before(Kind::read, 1, [&] { taken = true; });
    CoreInterruptsDisable();
    (void)static_cast<uint32_t>(HWREG(0x40001000));
    EXPECT_FALSE(taken);
    EXPECT_EQ(core.interrupts_pending(), 1u);
    CoreInterruptsEnable();
    EXPECT_TRUE(taken);
    EXPECT_EQ(core.interrupts_pending(), 0u);
}

TEST(FakeCore, InterruptsDoNotNestAndTheirAccessesAreMarked)
{
    FakeCore core;
    // Both are due at the main write. The first one's own write does not count towards the
    // second, which is taken only after the first has returned.
    core.interrupt_before(Kind::any, 1, [] { HWREG(0x40002000) = 7; });
    core.interrupt_before(Kind::write, 1, [] { HWREG(0x40002008) = 9; });
    HWREG(0x40002004) = 8;
    auto writes = core.log_of(Kind::write);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].addr, 0x40002000u);
    EXPECT_EQ(writes[1].addr, 0x40002008u);
    EXPECT_EQ(writes[2].addr, 0x40002004u);
    EXPECT_TRUE(writes[0].in_interrupt && writes[1].in_interrupt);
    EXPECT_FALSE(writes[2].in_interrupt);
    EXPECT_EQ(core.interrupts_taken(), 2u);
}

TEST(FakeCore, AnswersReadsFromScriptsThenFromTheLastWrite)
{
    FakeCore core;
    core.script_read(0x40003000, {5, 6});
    EXPECT_EQ(static_cast<uint32_t>(HWREG(0x40003000)), 5u);
    EXPECT_EQ(static_cast<uint32_t>(HWREG(0x40003000)), 6u);
    EXPECT_EQ(static_cast<uint32_t>(HWREG(0x40003000)), 6u) << "the last scripted value stays";
    HWREGH(0x40003010) = 0x1234;
    EXPECT_EQ(static_cast<uint16_t>(HWREGH(0x40003010)), 0x1234);
    auto reads = core.log_of(Kind::read);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[3].size, 2u);
}

TEST(FakeCore, HaltStopsTheFirmwareForGood)
{
    FakeCore core;
    EXPECT_THROW(CoreHalt("test"), FakeCore::Halted);
}

} // namespace

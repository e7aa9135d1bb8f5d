// The processor's own peripherals through their registers: the interrupt controller's set and
// clear register pairs, the fault status registers the firmware acknowledges bit by bit, and
// SysTick's count flag, which a read takes and a debugger's read leaves. Built from the core
// alone: a scheduler, an error list and the model.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/mcu/core_peripherals.h"

namespace {

constexpr uint32_t kStCtrl = 0x010, kStReload = 0x014;
constexpr uint32_t kEn0 = 0x100, kEn1 = 0x104, kDis0 = 0x180, kDis1 = 0x184;
constexpr uint32_t kPend0 = 0x200, kUnpend0 = 0x280;
constexpr uint32_t kCfsr = 0xD28, kHfsr = 0xD2C, kMmfar = 0xD34, kBfar = 0xD38;
constexpr uint32_t kCountFlag = 1u << 16;

// The scheduler and the two error collectors must be declared before core, which is built from
// them in member order. Accesses go straight to the model as 4-byte words at an offset, with no
// board or bus between.
struct Core {
    sim::Scheduler scheduler;
    sim::ModelErrors errors;
    sim::BusFaults faults;
    sim::CorePeripherals core{{scheduler, errors, faults}};

    void write(uint32_t offset, uint32_t value) { core.write(offset, value, 4); }
    uint32_t read(uint32_t offset) { return core.read(offset, 4); }
};

TEST(CorePeripheralRegisters, SetAndClearRegistersChangeOnlyTheBitsWrittenWithOne)
{
    struct Write {
        uint32_t offset, value;
    };
    struct Case {
        const char *what;
        std::vector<Write> writes;
        uint32_t offset; // read after the writes
        uint32_t expected;
    };
    // A write to a set register ORs its 1s in, and a write to a clear register takes its 1s out:
    // 0x5 then 0x2 gives 0x7, and 0x7 with 0x4 cleared gives 0x3. Both registers of a pair read
    // back the same state.
    const Case cases[] = {
        {"set-enable adds to what is enabled", {{kEn0, 0x5}, {kEn0, 0x2}}, kEn0, 0x7},
        {"writing 0 to set-enable disables nothing", {{kEn0, 0x5}, {kEn0, 0}}, kEn0, 0x5},
        {"clear-enable removes only its 1s", {{kEn0, 0x7}, {kDis0, 0x4}}, kEn0, 0x3},
        {"clear-enable reads the enables", {{kEn0, 0x7}, {kDis0, 0x1}}, kDis0, 0x6},
        {"the second word is its own", {{kEn0, 0x1}, {kEn1, 0x400000}, {kDis1, 0x1}}, kEn1, 0x400000},
        {"clearing the second word leaves the first", {{kEn0, 0x3}, {kDis1, 0x3}}, kEn0, 0x3},
        {"set-pending adds to what is pending", {{kPend0, 0x1}, {kPend0, 0x8}}, kPend0, 0x9},
        {"clear-pending removes only its 1s", {{kPend0, 0x9}, {kUnpend0, 0x8}}, kUnpend0, 0x1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new core for each case, so no enable or pending bit carries over from the one before.
        Core core;
        for (const Write &w : c.writes) {
            core.write(w.offset, w.value);
        }
        EXPECT_EQ(core.read(c.offset), c.expected);
        EXPECT_TRUE(core.errors.empty()) << core.errors.lines();
    }
}

TEST(CorePeripheralRegisters, ClearPendingLeavesALineHeldHighAndTakesAPulse)
{
    Core c;
    c.core.set_line(3, true);
    c.core.pulse(4);
    c.write(kPend0, 0x1);
    c.write(kUnpend0, 0x9);
    // Bit 3 comes from the held line, bit 4 from the pulse and bit 0 from the register write.
    // Clearing 0x9 removes bit 0, but bit 3 stays while its line is high, which leaves 0x08 + 0x10
    // = 0x18.
    EXPECT_EQ(c.read(kPend0), 0x18u) << "the line still pending, the pulse not cleared";
    c.write(kUnpend0, 0x10);
    EXPECT_EQ(c.read(kPend0), 0x08u);
    // Dropping the line ends its pending state without any register write.
    c.core.set_line(3, false);
    EXPECT_EQ(c.read(kPend0), 0u);
}

TEST(CorePeripheralRegisters, TheCoreTakesWhatTheRegistersEnableAndPend)
{
    Core c;
    c.write(kEn0, 1u << 5);
    c.write(kPend0, (1u << 5) | (1u << 2));
    EXPECT_EQ(c.core.pending_vector(), static_cast<int>(sim::vector_of(5))) << "interrupt 2 is pending but disabled";
    c.write(kDis0, 1u << 5);
    // -1 means that nothing can be taken, which is why the vector is compared as a signed int
    // above. Interrupt 2 stays pending, as disabling or being disabled does not discard a request.
    EXPECT_EQ(c.core.pending_vector(), -1);
    EXPECT_TRUE(c.core.pending(2));
    EXPECT_FALSE(c.core.any_enabled());
}

TEST(CorePeripheralRegisters, FaultStatusBitsClearWhereOnesAreWritten)
{
    struct Case {
        const char *what;
        uint32_t offset;
        uint32_t write;
        uint32_t expected;
    };
    // A precise data bus error at a known address (BFARVALID with it) and a divide by zero;
    // a forced hard fault and a vector table read fault.
    const uint32_t cfsr = (1u << 9) | (1u << 15) | (1u << 25);
    const uint32_t hfsr = (1u << 30) | (1u << 1);
    const Case cases[] = {
        {"writing 0 clears nothing", kCfsr, 0, cfsr},
        {"a 1 clears its own bit only", kCfsr, 1u << 25, (1u << 9) | (1u << 15)},
        {"writing back what was read clears it all", kCfsr, cfsr, 0},
        {"1s over bits that are clear set nothing", kCfsr, 0xFF, cfsr},
        {"the hard fault status likewise", kHfsr, 1u << 30, 1u << 1},
        {"the address a fault recorded holds", kBfar, 0, 0x60000010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Core core;
        // Only bits 9 and 25 are passed in. The model adds bit 15, the address-valid flag, by
        // itself, and the expected values contain it.
        core.core.record_fault((1u << 9) | (1u << 25), 0x60000010);
        core.core.record_hard_fault(hfsr);
        // The address case only reads: it checks that the recorded address is still there after
        // the fault.
        if (c.offset != kBfar) {
            core.write(c.offset, c.write);
        }
        EXPECT_EQ(core.read(c.offset), c.expected);
        EXPECT_EQ(core.read(kMmfar), 0u) << "a bus fault's address is not a memory-management one";
        EXPECT_TRUE(core.errors.empty()) << core.errors.lines();
    }
}

TEST(CorePeripheralRegisters, TheCountFlagIsTakenByAReadAndLeftByWritesAndTheDebugger)
{
    Core c;
    c.scheduler.set_cpu_hz(16000000);
    c.write(kStReload, 99);
    c.write(kStCtrl, 0x5); // processor clock, enabled, no interrupt
    // A reload of 99 gives a period of 100 cycles, so 150 cycles hold one wrap and leave the
    // counter halfway through the next period.
    c.scheduler.advance(c.scheduler.cycles_to_time(150));
    EXPECT_EQ(c.core.systick_wraps(), 1u);

    uint32_t shown = 0;
    ASSERT_TRUE(c.core.debug_read(kStCtrl, 4, shown));
    EXPECT_EQ(shown, kCountFlag | 0x5) << "a debugger sees the flag";
    c.write(kStCtrl, kCountFlag | 0x5); // written back by a read-modify-write: ignored
    c.write(kStCtrl, 0x5);              // a 0 written does not clear it either
    // The order of these two reads matters: the first returns the flag and clears it, the second
    // finds it gone. The debugger's read and both writes before them must have left it set.
    EXPECT_EQ(c.read(kStCtrl), kCountFlag | 0x5) << "the firmware's first read takes it";
    EXPECT_EQ(c.read(kStCtrl), 0x5u);
    EXPECT_TRUE(c.core.systick_running()) << "rewriting the control register did not stop the counter";

    // Brings the total to 250 cycles, past the wrap at 200, which sets the flag again for the
    // check after the stop.
    c.scheduler.advance(c.scheduler.cycles_to_time(100));
    EXPECT_EQ(c.core.systick_wraps(), 2u);
    c.write(kStCtrl, 0x4); // stopped
    EXPECT_FALSE(c.core.systick_running());
    EXPECT_EQ(c.read(kStCtrl), kCountFlag | 0x4) << "stopping the counter leaves the flag";
    // Ten periods' worth of time. A counter still running would have wrapped again.
    c.scheduler.advance(c.scheduler.cycles_to_time(1000));
    EXPECT_EQ(c.core.systick_wraps(), 2u);
    EXPECT_TRUE(c.errors.empty()) << c.errors.lines();
}

} // namespace

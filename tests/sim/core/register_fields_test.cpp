// The register declaration's fields on a device of the test's own, built from the core alone:
// what a write does to bits that hold what is written, write-one-to-clear bits (in the register
// itself and in the status an interrupt-clear register clears), write-one-to-set bits and the
// set/clear pair they make with a clearing register, read-only bits, self-clearing bits,
// clear-on-read bits, and what the model's `written` function sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace {

class FieldDevice final : public sim::RegisterDevice {
public:
    explicit FieldDevice(const sim::PartContext &context) : RegisterDevice(context, "fields", 0x30)
    {
        define_value(0x00, "PLAIN", 0xFF);
        define_value(0x04, "W1C", 0x0F).write_one_to_clear(0x0F);
        // Bits 0 to 3 hold what is written, 4 and 5 clear on a 1, 6 and 7 are the model's.
        define_value(0x08, "MIXED", 0xFF).write_one_to_clear(0x30).read_only_field(0xC0);
        // Bit 0 a command that clears itself, bit 1 an enable that holds.
        define_value(0x0C, "CMD", 0x03, 0, [this](uint32_t before) {
            seen.push_back(find(0x0C)->value);
            befores.push_back(before);
        }).self_clearing_field(0x01);
        status = &define(0x10, "STATUS", Access::read_only, 0, {});
        define(0x14, "ICR", Access::write_only, 0x07, {}).clearing(*status, 0x07).on_write([this](uint32_t before) {
            befores.push_back(before);
        });
        // A set/clear pair over one state (an interrupt controller's enables): SET reads it.
        define_value(0x18, "SET", 0x0F).write_one_to_set(0x0F);
        define(0x1C, "CLR", Access::read_write, 0x0F, [this] {
            return find(0x18)->value;
        }).clearing(*const_cast<Register *>(find(0x18)), 0x0F);
        // Bit 4 a flag that a read acknowledges, bits 0 and 1 an enable that holds.
        define_value(0x20, "FLAGS", 0x13).read_only_field(0x10).clear_on_read_field(0x10);
        // The flag in a register whose reads the model works out.
        define(0x24, "WORKED", Access::read_only, 0, [this] {
            return find(0x24)->value | 0x100;
        }).clear_on_read_field(0x01);
    }

    // Sets what a register holds, as the model does.
    void set(uint32_t offset, uint32_t value) { const_cast<Register *>(find(offset))->value = value; }

    Register *status;
    std::vector<uint32_t> seen;    // what CMD held when the model was told of the write
    std::vector<uint32_t> befores; // what the register written (or the status cleared) held before
};

struct Device {
    sim::Scheduler scheduler;
    sim::ModelErrors errors;
    sim::BusFaults faults;
    FieldDevice device{{scheduler, errors, faults}};
};

TEST(RegisterFields, EachFieldTakesAWriteByItsOwnRule)
{
    struct Case {
        const char *name;
        uint32_t offset; // the register written
        uint32_t held;   // what it holds before, set by the model
        uint32_t write;
        uint32_t after; // what it holds after
    };
    const Case cases[] = {
        {"plain bits hold what is written", 0x00, 0xA5, 0x3C, 0x3C},
        {"a 1 clears a write-one-to-clear bit", 0x04, 0x0F, 0x05, 0x0A},
        {"a 0 leaves a write-one-to-clear bit", 0x04, 0x0A, 0x00, 0x0A},
        {"writing the value read back clears what was set", 0x04, 0x06, 0x06, 0x00},
        {"mixed: plain bits written, a 1 clears, read-only bits stay", 0x08, 0xF0, 0x1F, 0xEF},
        {"mixed: writing 0 keeps the status and the model's bits", 0x08, 0xF5, 0x00, 0xF0},
        {"mixed: read-only bits are not set by a write either", 0x08, 0x00, 0xC3, 0x03},
        {"a self-clearing command reads 0, the enable beside it holds", 0x0C, 0x00, 0x03, 0x02},
        {"a 1 sets a write-one-to-set bit, a 0 leaves those set", 0x18, 0x05, 0x02, 0x07},
        {"writing 0 to a write-one-to-set register changes nothing", 0x18, 0x0A, 0x00, 0x0A},
        {"a clearing register clears what its pair holds, 0s leave it", 0x1C, 0x0F, 0x05, 0x0A},
        {"a write leaves a clear-on-read flag, the enable beside it holds", 0x20, 0x10, 0x13, 0x13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.device.set(c.offset == 0x1C ? 0x18 : c.offset, c.held);
        d.device.write(c.offset, c.write, 4);
        // A clearing register's pair holds the result; the clearing one reads it.
        uint32_t holder = c.offset == 0x1C ? 0x18 : c.offset;
        EXPECT_EQ(d.device.find(holder)->value, c.after);
        EXPECT_EQ(d.device.read(c.offset, 4), c.after);
        EXPECT_TRUE(d.errors.empty()) << d.errors.lines();
    }
}

TEST(RegisterFields, TheModelSeesASelfClearingCommandBeforeItClears)
{
    Device d;
    d.device.write(0x0C, 0x03, 4);
    d.device.write(0x0C, 0x02, 4);
    EXPECT_EQ(d.device.seen, (std::vector<uint32_t>{0x03, 0x02}));
    EXPECT_EQ(d.device.befores, (std::vector<uint32_t>{0x00, 0x02}));
}

TEST(RegisterFields, AnInterruptClearRegisterClearsTheStatusItNames)
{
    Device d;
    d.device.status->value = 0x07;
    d.device.write(0x14, 0x05, 4);
    EXPECT_EQ(d.device.status->value, 0x02u);
    EXPECT_EQ(d.device.befores, (std::vector<uint32_t>{0x07}));
    EXPECT_TRUE(d.errors.empty()) << d.errors.lines();

    // Still a declared register: bits beyond its fields are reserved, its reads a misuse.
    d.device.write(0x14, 0x08, 4);
    EXPECT_TRUE(d.errors.contains("changes reserved bits 0x00000008")) << d.errors.lines();
    d.device.read(0x14, 4);
    EXPECT_TRUE(d.errors.contains("read of the write-only register ICR")) << d.errors.lines();
    EXPECT_EQ(d.device.status->value, 0x02u);
}

TEST(RegisterFields, AReadClearsAClearOnReadFlagAfterTakingIt)
{
    struct Case {
        const char *name;
        uint32_t offset;
        uint32_t held;
        uint32_t first, second; // what two reads in a row give
        uint32_t after;         // what the register holds after them
    };
    const Case cases[] = {
        {"a held register: the flag reads once, the enable stays", 0x20, 0x13, 0x13, 0x03, 0x03},
        {"a held register without the flag: nothing changes", 0x20, 0x02, 0x02, 0x02, 0x02},
        {"a register read by the model's function: the flag it holds clears", 0x24, 0x03, 0x103, 0x102, 0x02},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.device.set(c.offset, c.held);
        uint32_t shown = 0;
        ASSERT_TRUE(d.device.debug_read(c.offset, 4, shown));
        EXPECT_EQ(shown, c.first) << "a debugger sees the flag";
        EXPECT_EQ(d.device.read(c.offset, 4), c.first) << "and leaves it for the firmware";
        EXPECT_EQ(d.device.read(c.offset, 4), c.second);
        EXPECT_EQ(d.device.find(c.offset)->value, c.after);
        EXPECT_TRUE(d.errors.empty()) << d.errors.lines();
    }
}

} // namespace

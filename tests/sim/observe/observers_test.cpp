// The observers on small fixtures: the profile's shadow stacks from the blocks and exceptions
// a processor tells, the trace's lines from accesses made on a machine, the capture's edges
// from the facts the models state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/arm/arm_image.h"
#include "sim/machine/machine.h"
#include "sim/mcu/ssi.h"
#include "sim/observe/functions.h"
#include "sim/observe/profile.h"
#include "sim/observe/text_format.h"
#include "sim/observe/trace.h"
#include "sim/observe/vcd.h"

namespace {

// An image with four functions: main at 0x100, f at 0x200, g at 0x300, the handler at 0x400,
// each 0x100 bytes long.
sim::ArmImage FourFunctions()
{
    sim::ArmImage image;
    image.firmware.symbols["main"] = {0x101, 0x100, true};
    image.firmware.symbols["f"] = {0x201, 0x100, true};
    image.firmware.symbols["_Z1gv"] = {0x301, 0x100, true}; // g(), as the compiler names it
    image.firmware.symbols["handler"] = {0x401, 0x100, true};
    image.firmware.symbols["table"] = {0x500, 0x40, false}; // data: no function
    return image;
}

// A step a processor tells: a block at an address with its cycles, an exception entered with
// its handler, a return.
struct Step {
    enum Kind { block, enter, leave } kind;
    uint32_t address = 0;
    uint64_t cycles = 0;
};

struct ProfileCase {
    const char *name;
    std::vector<Step> steps;
    std::string collapsed;
};

class ProfileStacks : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileStacks, CyclesGoToTheStackTheyWereChargedIn)
{
    sim::ArmImage image = FourFunctions();
    sim::FunctionNames functions(image);
    sim::Profile profile(functions);
    uint64_t sum = 0;
    for (const Step &s : GetParam().steps) {
        // As the processor tells them: a block or an entry, then its cycles; a return's
        // cycles, then the return.
        switch (s.kind) {
        case Step::block: profile.block(s.address); break;
        case Step::enter: profile.exception_entered(15, s.address); break;
        case Step::leave: break;
        }
        profile.cycles(s.cycles);
        if (s.kind == Step::leave) {
            profile.exception_returned();
        }
        sum += s.cycles;
    }
    EXPECT_EQ(profile.collapsed(), GetParam().collapsed);
    EXPECT_EQ(profile.total(), sum);
}

INSTANTIATE_TEST_SUITE_P(
    Observers, ProfileStacks,
    ::testing::Values(
        ProfileCase{
            "call_and_return",
            {{Step::block, 0x100, 5}, {Step::block, 0x200, 7}, {Step::block, 0x210, 3}, {Step::block, 0x120, 2}},
            "main 7\nmain;f 10\n"},
        ProfileCase{
            "nested_calls_return_past_the_middle",
            {{Step::block, 0x100, 1}, {Step::block, 0x200, 2}, {Step::block, 0x300, 4}, {Step::block, 0x130, 8}},
            "main 9\nmain;f 2\nmain;f;g 4\n"},
        ProfileCase{"a_handler_under_its_own_root",
                    {{Step::block, 0x100, 1},
                     {Step::block, 0x200, 2},
                     {Step::enter, 0x400, 12},
                     {Step::block, 0x400, 3},
                     {Step::block, 0x300, 5},
                     {Step::block, 0x420, 1},
                     {Step::leave, 0, 10},
                     {Step::block, 0x220, 4}},
                    "handler 26\nhandler;g 5\nmain 1\nmain;f 6\n"},
        ProfileCase{"a_jump_into_another_function_replaces_the_frame",
                    {{Step::block, 0x100, 1}, {Step::block, 0x200, 2}, {Step::block, 0x380, 4}},
                    "main 1\nmain;f 2\nmain;g 4\n"},
        ProfileCase{"code_outside_every_symbol",
                    {{Step::block, 0x100, 1}, {Step::block, 0x520, 6}},
                    "[no symbol] 6\nmain 1\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Observers, AProfileStartedAfreshHoldsOnlyItsSpanAndKeepsFollowingTheStack)
{
    sim::ArmImage image = FourFunctions();
    sim::FunctionNames functions(image);
    sim::Profile profile(functions);
    profile.block(0x100);
    profile.cycles(100);
    profile.block(0x200);
    profile.stop();
    profile.cycles(50);
    profile.block(0x300); // called while stopped: still on the stack
    profile.start();
    profile.cycles(7);
    profile.block(0x240);
    profile.cycles(3);
    profile.stop();
    profile.cycles(1000);
    EXPECT_EQ(profile.collapsed(), "main;f 3\nmain;f;g 7\n");
    EXPECT_EQ(profile.total(), 10u);
}

TEST(Observers, FunctionNamesAreTheSourcesNamesAndCoverOnlyTheirBytes)
{
    sim::ArmImage image = FourFunctions();
    sim::FunctionNames functions(image);
    EXPECT_EQ(functions.name_at(0x300), "g");
    EXPECT_EQ(functions.name_at(0x3FF), "g");
    EXPECT_EQ(functions.name_at(0x100), "main");
    EXPECT_EQ(functions.name_at(0x0FF), "");
    EXPECT_EQ(functions.name_at(0x520), ""); // data
}

// ---- the trace ----

struct TraceCase {
    const char *name;
    sim::TraceFormat format;
    std::vector<std::string> filter;
    std::string expected;
};

class TraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLines, EachAccessAndModelErrorIsALine)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Trace trace(output, GetParam().format);
    trace.attach(machine, nullptr, nullptr);
    ASSERT_EQ(trace.set_filter(GetParam().filter), "");
    machine.set_observer(&trace);
    machine.access(0x400FE104, 0x10, 4, true);             // RCGC1: SSI0's clock on
    machine.peek(0x40008004);                              // a harness's look: not the firmware's
    machine.access(0x40008010, 2, 4, true);                // SSICPSR
    machine.access(0x4000800C, 0, 4, false);               // SSISR
    machine.access(0x42100000 + 0x4 * 32 + 4, 1, 4, true); // SSICR1 bit 1, through the alias
    machine.access(0x40008008, 0, 4, false);               // SSIDR with nothing received: a model error
    EXPECT_EQ(output.text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Observers, TraceLines,
    ::testing::Values(
        TraceCase{"text_everything",
                  sim::TraceFormat::text,
                  {},
                  "0 sysctl.RCGC1 w32 0x00000010\n"
                  "0 ssi0.SSICPSR w32 0x00000002\n"
                  "0 ssi0.SSISR r32 0x00000003\n"
                  "0 ssi0.SSICR1 w32 0x00000001\n"
                  "0 model error: ssi0: SSIDR read with the receive FIFO empty\n"
                  "0 ssi0.SSIDR r32 0x00000000\n"},
        TraceCase{"text_one_register",
                  sim::TraceFormat::text,
                  {"ssi0.SSISR"},
                  "0 ssi0.SSISR r32 0x00000003\n"
                  "0 model error: ssi0: SSIDR read with the receive FIFO empty\n"},
        TraceCase{
            "jsonl_one_device",
            sim::TraceFormat::jsonl,
            {"sysctl"},
            "{\"t_ns\":0,\"kind\":\"access\",\"device\":\"sysctl\",\"register\":\"RCGC1\",\"op\":\"w\",\"bits\":32,"
            "\"value\":16}\n"
            "{\"t_ns\":0,\"kind\":\"model_error\",\"message\":\"ssi0: SSIDR read with the receive FIFO empty\"}\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The trace keeps what it works out for each register: a filter set later must still decide.
TEST(Observers, ATraceFilterSetAfterTheRegistersWereSeenDecidesAgain)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Trace trace(output, sim::TraceFormat::text);
    trace.attach(machine, nullptr, nullptr);
    machine.set_observer(&trace);
    machine.access(0x400FE104, 0x10, 4, true); // RCGC1: SSI0's clock on
    machine.access(0x4000800C, 0, 4, false);   // SSISR
    ASSERT_EQ(trace.set_filter({"ssi0.SSISR"}), "");
    machine.access(0x400FE104, 0x10, 4, true);
    machine.access(0x4000800C, 0, 4, false);
    ASSERT_EQ(trace.set_filter({"sysctl"}), "");
    machine.access(0x4000800C, 0, 4, false);
    machine.access(0x400FE104, 0x10, 4, true);
    EXPECT_EQ(output.text(), "0 sysctl.RCGC1 w32 0x00000010\n"
                             "0 ssi0.SSISR r32 0x00000003\n"
                             "0 ssi0.SSISR r32 0x00000003\n"
                             "0 sysctl.RCGC1 w32 0x00000010\n");
}

// Times keep their upper digits from the time written before: each must still come out whole,
// the lower ones padded, across every kind of step.
TEST(Observers, TimesAreWrittenWholeWhateverTheTimeBeforeThem)
{
    const std::vector<uint64_t> times = {0,
                                         7,
                                         999'999,
                                         1'000'000,
                                         1'000'001,
                                         1'000'100,
                                         1'999'999,
                                         2'000'000,
                                         12'345'000'001,
                                         12'345'999'999,
                                         12'346'000'000,
                                         12'346'000'000,
                                         5,
                                         40'000'123'456,
                                         UINT64_MAX};
    sim::text::Times writer;
    for (uint64_t t : times) {
        char text[24];
        char *end = writer.write(text, t);
        EXPECT_EQ(std::string(text, end), std::to_string(t));
    }
}

TEST(Observers, ATraceFilterNamesOnlyWhatTheBoardHas)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Trace trace(output, sim::TraceFormat::text);
    trace.attach(machine, nullptr, nullptr);
    EXPECT_EQ(trace.set_filter({"gpio.A", "ssi0.SSICR0"}), "");
    EXPECT_NE(trace.set_filter({"ssi1"}), "");
    EXPECT_NE(trace.set_filter({"ssi0.NOSUCH"}), "");
    EXPECT_NE(trace.set_filter({"ssi0."}), "");
    std::vector<std::string> items;
    EXPECT_FALSE(sim::split_trace_filter("ssi0,,fpga", items));
    EXPECT_TRUE(sim::split_trace_filter("ssi0,fpga.FPGA_MEM_PAGE", items));
    EXPECT_EQ(items, (std::vector<std::string>{"ssi0", "fpga.FPGA_MEM_PAGE"}));
}

// ---- the capture ----

// The value-change lines after the header.
std::string Changes(const std::string &vcd) { return vcd.substr(vcd.find("$enddefinitions $end\n") + 21); }

TEST(Observers, ACaptureDrawsAFramesClockAndDataFromItsStartAndBitTime)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Vcd vcd(output);
    ASSERT_EQ(vcd.choose({"ssi0_clk", "ssi0_tx", "ssi0_rx"}), "");
    vcd.attach(machine); // at 0: clock low, the data lines as port A's pins stand (low)
    // 0xA5 out, 0x3C in, 80 ns a bit from 1000 ns.
    vcd.serial_frame(sim::SerialFrame{1000000, 80000, 8, 0xA5, 0x3C});
    vcd.finish();
    std::string expected = "#0\n0!\n0\"\n0#\n";
    const char *out = "10100101", *in = "00111100";
    char tx = '0', rx = '0';
    for (int i = 0; i < 8; ++i) {
        uint64_t slot = 1000000 + 80000ull * i;
        std::string at = "#" + std::to_string(slot) + "\n";
        std::string lines;
        if (i != 0) {
            lines += "0!\n"; // the clock falls as the next bit goes out
        }
        if (out[i] != tx) {
            lines += std::string(1, out[i]) + "\"\n";
            tx = out[i];
        }
        if (in[i] != rx) {
            lines += std::string(1, in[i]) + "#\n";
            rx = in[i];
        }
        if (!lines.empty()) {
            expected += at + lines;
        }
        expected += "#" + std::to_string(slot + 40000) + "\n1!\n";
    }
    expected += "#1640000\n0!\n";
    EXPECT_EQ(Changes(output.text()), expected);
}

TEST(Observers, ACaptureWritesAChangeToldLateInItsPlace)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Vcd vcd(output);
    ASSERT_EQ(vcd.choose({"ssi0_clk", "sd_cs"}), "");
    vcd.attach(machine);
    vcd.pins(1000, 'A', 0x08);  // chip select high
    vcd.pins(50000, 'A', 0x00); // low, during the frame told below
    vcd.serial_frame(sim::SerialFrame{40000, 20000, 1, 1, 1});
    vcd.finish();
    // Signals keep their letters whichever are chosen: the clock '!', chip select '$'. The
    // chip select fell at 50 us, told before the frame that raised the clock then.
    EXPECT_EQ(Changes(output.text()), "#0\n0!\n0$\n#1000\n1$\n#50000\n0$\n1!\n#60000\n0!\n");
}

TEST(Observers, ACaptureDrawsAnI2cWriteWithStartAcknowledgesAndStop)
{
    sim::Machine machine;
    sim::ObserverOutput output;
    sim::Vcd vcd(output);
    ASSERT_EQ(vcd.choose({"i2c0_scl", "i2c0_sda"}), "");
    vcd.attach(machine);
    sim::I2cTransfer x;
    x.start = 0;
    x.bit_time = 8;
    x.has_start = true;
    x.address_byte = 0x42; // 0x21, write
    x.address_ack = true;
    x.has_data = true;
    x.data = 0x80;
    x.data_ack = false;
    x.has_stop = true;
    vcd.i2c_transfer(x);
    vcd.finish();
    // Read back the bus: a bit is a clock pulse, SDA taken as the clock rose; starts and stops
    // are SDA's changes while SCL is high.
    std::string text = Changes(output.text());
    char scl = '1', sda = '1', taken = '?';
    std::string seen;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line[0] == '#') {
            continue;
        }
        if (line[1] == '%') { // SCL's letter ('&' is SDA's)
            if (scl == '0' && line[0] == '1') {
                taken = sda;
            } else if (scl == '1' && line[0] == '0' && taken != '?') {
                seen += taken;
                taken = '?';
            }
            scl = line[0];
        } else {
            if (scl == '1' && sda == '1' && line[0] == '0') {
                seen += 'S';
                taken = '?';
            } else if (scl == '1' && sda == '0' && line[0] == '1') {
                seen += 'P';
                taken = '?';
            }
            sda = line[0];
        }
    }
    EXPECT_EQ(seen, "S010000100"
                    "100000001"
                    "P");
}

TEST(Observers, ACaptureRefusesASignalItDoesNotHave)
{
    sim::ObserverOutput output;
    sim::Vcd vcd(output);
    EXPECT_NE(vcd.choose({"ssi0_clk", "ssi1_clk"}), "");
    EXPECT_EQ(vcd.choose({"fpga_int"}), "");
}

} // namespace

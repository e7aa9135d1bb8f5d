// camsim's --trace, --profile and --vcd run as a user runs them, on each processor: what the
// files hold, the script's commands that switch them, and a full disk ending the run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fat_image.h"
#include "tests/support/processor.h"

namespace {

using test_support::CommandResult;
using test_support::run_command;
using test_support::shell_quote;

// Each test starts the camsim binary in a shell of its own and judges it by exit status, captured
// output and the files it leaves behind. Scripts are written into a scratch directory before the
// run, and traces, profiles and statistics are read back from it afterwards. The directory lives
// only as long as one test, so no test sees another's files.
class CamsimSeeing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart; tests within one
        // process reuse the name in turn.
        dir_ = std::filesystem::temp_directory_path() / ("camsim-seeing-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    CommandResult camsim(const std::string &args)
    {
        // args goes to the shell as it stands, so callers quote their own paths. Error output is
        // merged in because the tests search it for messages.
        return run_command(shell_quote(CAMSIM_PATH) + test_support::CamsimProcessorOptions() +
                           " --headless --sd none " + args + " 2>&1");
    }
    std::string read(const std::string &name) const
    {
        // A file that cannot be opened reads as an empty string, so callers must check that
        // something was there.
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on file before
    // camsim starts.
    void write(const std::string &name, const std::string &text) const { std::ofstream(path(name)) << text; }
    std::filesystem::path dir_;
};

// The number after "key": in a statistics file.
uint64_t StatsNumber(const std::string &stats, const std::string &key)
{
    size_t at = stats.find("\"" + key + "\": ");
    // Skips two quotes, a colon and a space besides the key: 10 characters for "cycles". A missing
    // key gives UINT64_MAX, which no plausible sum equals.
    return at == std::string::npos ? UINT64_MAX : std::stoull(stats.substr(at + key.size() + 4));
}

TEST_F(CamsimSeeing, ATraceSwitchedByTheScriptHoldsOnlyItsSpanAndFilter)
{
    // Script times are in milliseconds and trace times in nanoseconds. Quitting at 1300 leaves 100
    // ms in which lines written after the switch-off would show up.
    write("s.txt", "at 0 trace off\nat 1000 trace on ssi0.SSICR0,i2c0\nat 1200 trace off\nat 1300 quit\n");
    CommandResult r = camsim("--script " + shell_quote(path("s.txt")) + " --trace " + shell_quote(path("t.txt")));
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(read("t.txt"));
    std::string line;
    unsigned accesses = 0;
    while (std::getline(lines, line)) {
        uint64_t ns = std::stoull(line);
        EXPECT_GE(ns, 1000000000u) << line;
        // Allows 2000 ns past the switch-off: 1200001500 passes, 1200002001 does not.
        EXPECT_LE(ns, 1200000000u + 2000) << line;
        // These lines must keep to the span but not to the filter, and they don't count as
        // accesses.
        if (line.find(" exception ") != std::string::npos || line.find(" model error: ") != std::string::npos) {
            continue;
        }
        ++accesses;
        EXPECT_TRUE(line.find(" ssi0.SSICR0 ") != std::string::npos || line.find(" i2c0.") != std::string::npos)
            << line;
        if (test_support::OnArm()) {
            EXPECT_NE(line.find(" 0x"), std::string::npos) << "no program counter: " << line;
        }
    }
    EXPECT_GT(accesses, 0u) << "the span traced nothing";
}

TEST_F(CamsimSeeing, ATraceToAFullDiskEndsTheRunWithTheReason)
{
    // /dev/full opens normally and fails on writing, so this reaches the write error, not a failed
    // open.
    CommandResult r = camsim("--run-ms 1000 --trace /dev/full");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("--trace: cannot write '/dev/full': No space left on device"), std::string::npos)
        << r.output;
    r = camsim("--run-ms 1000 --vcd /dev/full");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("--vcd: cannot write '/dev/full': No space left on device"), std::string::npos) << r.output;
}

TEST_F(CamsimSeeing, AProfileAddsUpToTheRunsCycles)
{
    CommandResult r =
        camsim("--run-ms 1200 --profile " + shell_quote(path("p.txt")) + " --stats " + shell_quote(path("s.json")));
    if (!test_support::OnArm()) {
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("--profile profiles the board image: it needs --elf"), std::string::npos) << r.output;
        return;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(read("p.txt"));
    std::string line;
    uint64_t sum = 0;
    bool handler_root = false;
    while (std::getline(lines, line)) {
        // The count follows the last space: "ResetISR;main 120" adds 120.
        size_t space = line.rfind(' ');
        ASSERT_NE(space, std::string::npos) << line;
        sum += std::stoull(line.substr(space + 1));
        // Without a ';' find returns npos, the largest value, so a handler alone on its line
        // passes, while a line lacking "Handler" fails.
        EXPECT_TRUE(line.rfind("ResetISR", 0) == 0 || line.find("Handler") < line.find(';')) << line;
        handler_root = handler_root || line.rfind("SysTickIntHandler", 0) == 0;
    }
    EXPECT_TRUE(handler_root) << "the tick's handler is not a root of its own";
    EXPECT_EQ(sum, StatsNumber(read("s.json"), "cycles"));
}

TEST_F(CamsimSeeing, OptionsThatCannotWorkAreRefusedBeforeTheRun)
{
    // An option error, told before anything is set up, ends with how to get the usage; what
    // only the board can say (a trace filter's names) is told once the board is there.
    const char *hint = "camsim --help lists the options";
    struct Case {
        const char *args;
        const char *message;
        const char *also = nullptr;
    } cases[] = {
        {"--run-ms 10 --trace-only ssi0", "--trace-only and --trace-format go with --trace FILE", hint},
        {"--run-ms 10 --trace t.txt --trace-only ssi9",
         "--trace-only: 'ssi9' is neither a device nor a device's register"},
        {"--run-ms 10 --trace t.txt --trace-only ssi0,,fpga", "--trace-only: an empty item in 'ssi0,,fpga'", hint},
        {"--run-ms 10 --trace t.txt --trace-format xml", "--trace-format is text or jsonl"},
        {"--run-ms 10 --vcd v.vcd --vcd-only ssi0_clk,sdcs", "--vcd-only: 'sdcs' is not a signal", hint},
        {"--run-ms 10 --vcd v.vcd --vcd-only ssi0_clk,", "--vcd-only: an empty signal name", hint},
        {"--run-ms 10 --script s.txt", "expected 'profile start' or 'profile stop'"},
    };
    write("s.txt", "at 5 profile begin\n");
    for (const Case &c : cases) {
        // Running inside the scratch directory makes the relative names in the cases resolve
        // there.
        CommandResult r =
            run_command("cd " + shell_quote(dir_.string()) + " && " + shell_quote(CAMSIM_PATH) +
                        test_support::CamsimProcessorOptions() + " --headless --sd none " + c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        if (c.also != nullptr) {
            EXPECT_NE(r.output.find(c.also), std::string::npos) << c.args << "\n" << r.output;
        }
    }
}

} // namespace

// camsim's --gdb options: what the command line accepts and what it refuses before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/camsim/options.h"

namespace {

// Runs the option parser by itself over a table of command lines and checks its verdict. Each
// row's words become a writable argv; parse_options then returns true with the port and wait flag
// filled in, or false with an error text. An accepted row is compared by those two values, a
// refused one by a fragment of the error.
struct Case {
    std::vector<std::string> args;
    const char *error; // a part of the error; nullptr: accepted
    int port;
    bool wait;
};

TEST(CamsimGdbOptions, AreCheckedTogether)
{
    const Case cases[] = {
        {{"--elf", "camera.elf", "--gdb", "3333"}, nullptr, 3333, true},
        {{"--elf", "camera.elf", "--gdb", "0", "--gdb-nowait"}, nullptr, 0, false},
        {{"--gdb", "3333"}, "it needs --elf FILE", -1, true},
        {{"--elf", "camera.elf", "--gdb-nowait"}, "--gdb-nowait goes with --gdb PORT", -1, false},
        {{"--elf", "camera.elf", "--gdb", "65536"}, "from 0 to 65535, not '65536'", -1, true},
        {{"--elf", "camera.elf", "--gdb", "-1"}, "from 0 to 65535", -1, true},
        {{"--elf", "camera.elf", "--gdb", ":3333"}, "from 0 to 65535", -1, true},
        {{"--elf", "camera.elf", "--gdb"}, "--gdb needs a value", -1, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"camsim"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // The pointers lead into the strings held by words, so words must be complete before this
        // loop and stay unchanged until parse_options has returned.
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(w.data());
        }
        camsim::Options options;
        std::string error;
        bool ok = camsim::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
        SCOPED_TRACE(words.back());
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error;
            // Only accepted rows get here: the port and wait of a refused row are not read.
            EXPECT_EQ(options.gdb_port, c.port);
            EXPECT_EQ(options.gdb_wait, c.wait);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

} // namespace

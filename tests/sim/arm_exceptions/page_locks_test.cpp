// The page locks are free only in the library build that was read: the build id they check is
// the loaded library's own, as the system's ELF reader shows it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/arm/page_locks.h"
#include "tests/support/fat_image.h"

namespace {

// The file of the emulator library this process has loaded.
std::string LoadedLibrary()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (auto at = line.find('/'); at != std::string::npos && line.find("libunicorn") != std::string::npos) {
            return line.substr(at);
        }
    }
    return {};
}

TEST(PageLocks, CheckTheBuildIdOfTheLoadedLibrary)
{
    std::string id = sim::emulator_library_build_id();
    std::string library = LoadedLibrary();
    ASSERT_FALSE(library.empty());
    test_support::CommandResult notes = test_support::run_command("readelf -n " + test_support::shell_quote(library));
    ASSERT_EQ(notes.status, 0) << notes.output;
    if (notes.output.find("Build ID: ") == std::string::npos) {
        EXPECT_TRUE(id.empty()) << id;
        EXPECT_FALSE(sim::emulator_page_locks_free()) << "an unidentified build keeps its own locks";
        return;
    }
    EXPECT_EQ(id.size(), 40u) << id;
    EXPECT_NE(notes.output.find("Build ID: " + id), std::string::npos) << id << "\n" << notes.output;
}

} // namespace

// The writer of the files camsim makes for the user: what each kind of path gets, and that a
// write that fails leaves what was there and removes only what the writer made.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/imageio/output_file.h"

namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override { umask(022); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    static void put(const std::string &file, const std::string &text) { std::ofstream(file) << text; }
    static std::string get(const std::string &file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in the directory: nothing half-made may be left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    static mode_t mode_of(const std::string &file)
    {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Makes writes past the first `bytes` of any file fail with EFBIG: a disk that fills up, for
    // root as for anyone. The process ignores SIGXFSZ, so that the write fails rather than
    // ending the process.
    static void limit_file_size(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {bytes, bytes};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    test_support::TempDir scratch_{"camsim-output"};
    const fs::path &dir_ = scratch_.path();
};

TEST_F(OutputFile, ANewFileTakesTheNameWithTheModeTheUmaskAllows)
{
    std::string error;
    ASSERT_TRUE(imageio::write_file(path("new.json"), "{}\n", error)) << error;
    EXPECT_EQ(get(path("new.json")), "{}\n");
    EXPECT_EQ(mode_of(path("new.json")), 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"new.json"});
}

TEST_F(OutputFile, AFileIsReplacedWholeAndKeepsItsMode)
{
    put(path("old.json"), "a much longer old content than the new one\n");
    chmod(path("old.json").c_str(), 0600);
    std::string error;
    ASSERT_TRUE(imageio::write_file(path("old.json"), "new\n", error)) << error;
    EXPECT_EQ(get(path("old.json")), "new\n");
    EXPECT_EQ(mode_of(path("old.json")), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"old.json"});
}

TEST_F(OutputFile, ALinkIsWrittenThroughAndALinkToNothingIsReplaced)
{
    put(path("target.png"), "old");
    fs::create_symlink("target.png", path("link.png"));
    fs::create_symlink("nowhere.png", path("dangling.png"));
    std::string error;
    ASSERT_TRUE(imageio::write_file(path("link.png"), "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(path("link.png")));
    EXPECT_EQ(get(path("target.png")), "new");
    ASSERT_TRUE(imageio::write_file(path("dangling.png"), "made", error)) << error;
    EXPECT_FALSE(fs::is_symlink(path("dangling.png")));
    EXPECT_EQ(get(path("dangling.png")), "made");
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling.png", "link.png", "target.png"}));
}

TEST_F(OutputFile, DevicesAreWrittenIntoAndNeverReplacedDirectoriesAndDisksRefused)
{
    std::string error;
    EXPECT_TRUE(imageio::write_file("/dev/null", "anything", error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A full device must survive a failed write: a node of our own standing for /dev/full
    // where the system lets us make one (root, who could remove /dev/full itself), else
    // /dev/full, which this account cannot remove.
    const bool own = mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    const std::string full = own ? path("full") : "/dev/full";
    EXPECT_FALSE(imageio::write_file(full, "anything", error));
    EXPECT_EQ(error, "No space left on device");
    EXPECT_TRUE(fs::is_character_file(full));

    fs::create_directory(path("shots"));
    EXPECT_FALSE(imageio::write_file(path("shots"), "anything", error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(fs::is_directory(path("shots")));

    // A disk is never written: its node is refused before it is opened.
    if (mknod(path("disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
        GTEST_SKIP() << "no block device node of our own: this account may not make one";
    }
    EXPECT_FALSE(imageio::write_file(path("disk"), "anything", error));
    EXPECT_EQ(error, "it is a block device");
    EXPECT_TRUE(fs::is_block_file(path("disk")));
}

TEST_F(OutputFile, AWriteThatFailsLeavesWhatWasThereAndNothingElse)
{
    put(path("old.png"), "old");
    fs::create_symlink("old.png", path("link.png"));
    limit_file_size(512);
    const std::string big(4096, 'x');
    std::string error;
    for (const char *name : {"old.png", "link.png", "new.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(imageio::write_file(path(name), big, error));
        EXPECT_EQ(error, "File too large");
        EXPECT_EQ(get(path("old.png")), "old");
        EXPECT_TRUE(fs::is_symlink(path("link.png")));
        EXPECT_EQ(names(), (std::vector<std::string>{"link.png", "old.png"})) << "a half-made file left";
    }
}

TEST_F(OutputFile, ADirectoryThatTakesNoNewFileIsReported)
{
    std::string error;
    EXPECT_FALSE(imageio::write_file(path("missing/shot.png"), "x", error));
    EXPECT_EQ(error, "No such file or directory");
}

} // namespace

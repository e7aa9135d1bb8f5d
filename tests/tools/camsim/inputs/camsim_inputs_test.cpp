// camsim's inputs as a careless or hostile command line gives them. No output ever lands on the
// board image or its ROM, whatever name leads there; a directory, a device, a FIFO (one nobody
// writes, a read-only one as the card) or a file far too large is refused with exit code 2 and
// its reason before the run, at once (each run is stopped after a while: one that waits or reads
// for ever shows as the timeout's code); a script's card block past the card's end is refused
// as a script error; and the command line's words: --rom without --elf, an option error that
// says how to get the usage instead of printing it, the keyword pattern beside a file of that
// name, and a last line that says which firmware ran on which daughter board.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/image_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::CommandResult;
using test_support::run_command;
using test_support::shell_quote;

// Runs the camsim program through a shell in a scratch directory and judges it from outside: by
// its exit status, by fragments of its output, and by whether the files it was given still hold
// the same bytes. Each test first lays out its files, then walks a table of command lines through
// the fixture's camsim(). The text "simulated at" serves as the sign that a run took place, so a
// refusal must come without it. Tests that need the board build's images copy them first and are
// skipped, or leave out a few rows, when there are none.
const std::string kBoardBuild = BOARD_BUILD;

// GoogleTest makes a new fixture object for each test, so each one starts in a scratch directory
// of its own and no file is left over from another test.
class CamsimInputs : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // camsim run headless in the test's directory, stopped after 20 s: everything here is
    // refused at once or runs a few hundred ms, so a run that waits shows as exit code 124.
    CommandResult camsim(const std::string &args) const
    {
        // The cd lets the rows use bare file names, which also appear unchanged in the expected
        // messages. args is not quoted, since the shell has to split it into words; a file name
        // with a space would need quotes of its own.
        return run_command("cd " + shell_quote(dir_.string()) + " && timeout 20 " + shell_quote(CAMSIM) +
                           " --headless " + args + " </dev/null");
    }
    static void put(const std::string &file, const std::string &bytes)
    {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before camsim is started. A file already there is replaced.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string get(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened reads as an empty string, so a vanished image also shows up
        // as a difference.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The board build's images copied here as fw.elf and rom.elf (its default ROM, beside it).
    bool copy_board_images() const
    {
        // Both images are looked for before either is copied, so false means that the directory is
        // unchanged. copy_file throws when its target exists: call this once in a test.
        if (!fs::exists(kBoardBuild + "/camera.elf") || !fs::exists(kBoardBuild + "/rom.elf")) {
            return false;
        }
        fs::copy_file(kBoardBuild + "/camera.elf", path("fw.elf"));
        fs::copy_file(kBoardBuild + "/rom.elf", path("rom.elf"));
        return true;
    }

    test_support::TempDir scratch_{"camsim-inputs"};
    // Members are initialised in the order they are declared, and this reference is bound to the
    // path inside scratch_, so scratch_ has to stay above it.
    const fs::path &dir_ = scratch_.path();
};

TEST_F(CamsimInputs, NoOutputMayBeTheBoardImageOrItsRom)
{
    // GTEST_SKIP leaves the test body at once and reports the test as skipped, not failed.
    if (!copy_board_images()) {
        GTEST_SKIP() << "no board build in " << kBoardBuild << " (cmake --preset arm && cmake --build build/arm)";
    }
    fs::create_directory(path("other"));
    // This ROM is not beside fw.elf, so camsim learns of it only through --rom.
    fs::copy_file(path("rom.elf"), path("other/rom2.elf"));
    fs::create_symlink("fw.elf", path("link.elf"));
    // A symbolic link can be resolved to the name it points to, but a hard link is an equal second
    // name of the same file: comparing resolved paths would miss it.
    fs::create_hard_link(path("rom.elf"), path("hard.elf"));
    // The script asks for its screenshot at 50 ms, yet the refusal must come before simulated time
    // starts, so the script's output names have to be checked beforehand.
    put(path("shoots_elf.txt"), "at 50 screenshot fw.elf\n");
    struct Case {
        const char *what;
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"screenshot on the board image", "--elf fw.elf --run-ms 100 --screenshot fw.elf",
         "camsim: --screenshot: 'fw.elf' is the board image: camsim never writes over a file it reads"},
        {"stats on the default ROM beside it", "--elf fw.elf --run-ms 100 --stats rom.elf",
         "camsim: --stats: 'rom.elf' is the ROM image"},
        {"stats on a ROM named with --rom", "--elf fw.elf --rom other/rom2.elf --run-ms 100 --stats other/rom2.elf",
         "camsim: --stats: 'other/rom2.elf' is the ROM image"},
        {"screenshot on a link to the board image", "--elf fw.elf --run-ms 100 --screenshot link.elf",
         "camsim: --screenshot: 'link.elf' is the board image 'fw.elf'"},
        {"stats on a hard link to the ROM", "--elf fw.elf --run-ms 100 --stats hard.elf",
         "camsim: --stats: 'hard.elf' is the ROM image 'rom.elf'"},
        {"the script's screenshot on the board image", "--elf fw.elf --script shoots_elf.txt",
         "camsim: shoots_elf.txt:1: screenshot: 'fw.elf' is the board image"},
    };
    // Read once before the loop, so that each row is held to the original bytes; damage done by
    // one row would show in the rows after it too.
    const std::string elf = get(path("fw.elf")), rom = get(path("rom.elf")), rom2 = get(path("other/rom2.elf"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult run = camsim("--sd none " + c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("simulated at"), std::string::npos) << "refused before the run: " << run.output;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both images in full on a
        // failure.
        EXPECT_TRUE(get(path("fw.elf")) == elf) << "the board image was written";
        EXPECT_TRUE(get(path("rom.elf")) == rom) << "the ROM image was written";
        EXPECT_TRUE(get(path("other/rom2.elf")) == rom2) << "the other ROM image was written";
    }
}

TEST_F(CamsimInputs, InputsThatAreNotRegularFilesOfASaneSizeAreRefusedBeforeTheRun)
{
    fs::create_directory(path("folder"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // Mode 0444 gives no write permission, the case of a card image that can only be opened for
    // reading.
    ASSERT_EQ(::mkfifo(path("readonly_fifo").c_str(), 0444), 0);
    // Sparse: their size is what they claim, not what the disk holds.
    fs::resize_file((put(path("huge.elf"), ""), path("huge.elf")), (64ull << 20) + 1);
    // The comma expression creates the empty file first, because resize_file needs one that
    // exists. One byte past 16 MiB is the smallest size refused, and the message, in whole MiB,
    // still says 16.
    fs::resize_file((put(path("huge.txt"), ""), path("huge.txt")), (16ull << 20) + 1);
    struct Case {
        std::string args;
        std::string says;
    };
    // A vector, not an array, because the ROM rows are added below only when there is a board
    // image to go with them.
    std::vector<Case> cases = {
        {"--elf folder --run-ms 100", "camsim: --elf: cannot read the board image 'folder': Is a directory"},
        {"--elf /dev/zero --run-ms 100",
         "camsim: --elf: cannot read the board image '/dev/zero': a character device, not a regular file"},
        {"--elf fifo --run-ms 100", "camsim: --elf: cannot read the board image 'fifo': a FIFO, not a regular file"},
        {"--elf huge.elf --run-ms 100",
         "camsim: --elf: cannot read the board image 'huge.elf': it holds 64 MiB, more than the 64 MiB camsim takes"},
        {"--script /dev/zero", "camsim: cannot read the script '/dev/zero': a character device, not a regular file"},
        {"--script fifo", "camsim: cannot read the script 'fifo': a FIFO, not a regular file"},
        {"--script huge.txt",
         "camsim: cannot read the script 'huge.txt': it holds 16 MiB, more than the 16 MiB camsim takes"},
        {"--camera fifo --run-ms 100", "camsim: --camera: cannot read 'fifo': a FIFO, not a regular file"},
        {"--camera /dev/zero --run-ms 100",
         "camsim: --camera: cannot read '/dev/zero': a character device, not a regular file"},
        {"--sd readonly_fifo --run-ms 100",
         "camsim: cannot open the SD card image 'readonly_fifo': a FIFO, not a regular file"},
        {"--sd /dev/zero --run-ms 100",
         "camsim: cannot open the SD card image '/dev/zero': a character device, not a regular file"},
    };
    // The --rom rows need a real image for --elf, so that the ROM is what gets refused. Without a
    // board build the other rows still run.
    if (copy_board_images()) {
        cases.push_back(
            {"--elf fw.elf --rom /dev/zero --run-ms 100",
             "camsim: --rom: cannot read the ROM image '/dev/zero': a character device, not a regular file"});
        cases.push_back({"--elf fw.elf --rom fifo --run-ms 100",
                         "camsim: --rom: cannot read the ROM image 'fifo': a FIFO, not a regular file"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // A row that tests the card brings its own --sd; the others are given none, so that no
        // card plays a part in their result.
        CommandResult run = camsim((c.args.find("--sd ") == std::string::npos ? "--sd none " : "") + c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("simulated at"), std::string::npos) << "nothing ran: " << run.output;
    }
}

TEST_F(CamsimInputs, ACardBlockPastTheCardsEndIsAScriptError)
{
    // A block is 512 bytes, so 1 MiB is 2048 blocks, numbered 0 to 2047: block 2048 is the first
    // one past the end.
    fs::resize_file((put(path("card.img"), ""), path("card.img")), 1 << 20); // 2048 blocks
    put(path("past.txt"), "at 10 status\nat 20 card refuse 2048\n");
    // This number does not fit in 32 bits. Cut down to them it would be 3567587327, so the message
    // shows that the block was kept whole.
    put(path("far.txt"), "at 20 card refuse 999999999999\n");
    // Used by two rows: the last block is accepted on the card and refused when the slot has none.
    put(path("last.txt"), "at 20 card refuse 2047\n");
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"--sd card.img --script past.txt", 2,
         "camsim: past.txt:2: card refuse: block 2048 lies past the card's last block, 2047"},
        {"--sd card.img --script far.txt", 2,
         "camsim: far.txt:1: card refuse: block 999999999999 lies past the card's last block, 2047"},
        {"--sd none --script last.txt", 2, "camsim: last.txt:1: card refuse: the slot is given no card (--sd none)"},
        {"--sd card.img --script last.txt", 0, "ms simulated at"}, // the last block is the card's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // The accepted row expects "simulated at" in its output, so only refusals are checked for
        // its absence.
        if (c.status == 2) {
            EXPECT_EQ(run.output.find("simulated at"), std::string::npos) << "refused before the run: " << run.output;
        }
    }
}

TEST_F(CamsimInputs, TheCommandLineSaysWhatItMeans)
{
    // The content is deliberately no picture: --camera ./pattern must fail on reading this file,
    // while the bare keyword must run without touching it.
    put(path("pattern"), "not a picture");
    struct Case {
        const char *what;
        std::string args;
        int status;
        std::vector<std::string> says;
        // The default lets a row leave out its last member when no text is forbidden.
        std::vector<std::string> never = {};
    };
    // Stands for the whole usage text: it must appear for --help and must not appear after an
    // option error.
    const std::string usage_line = "usage: camsim";
    // The last row ends with the firmware halted and still expects status 0: a halt of the
    // firmware is reported in the last line, not through the exit code.
    const Case cases[] = {
        {"--rom without --elf",
         "--sd none --rom rom.elf --run-ms 100",
         2,
         {"camsim: --rom is the ROM for the board image: it needs --elf FILE\n", "camsim --help lists the options"},
         {"simulated at", usage_line}},
        {"an unknown option",
         "--sd none --frobnicate",
         2,
         {"camsim: unknown option '--frobnicate'\n", "camsim --help lists the options"},
         {usage_line}},
        {"a bad value",
         "--sd none --zoom 99",
         2,
         {"camsim: --zoom needs a whole number from 1 to 16, not '99'"},
         {usage_line}},
        {"--help", "--help", 0, {usage_line, "--eeprom", "--camera pattern|FILE", "./pattern", "Ctrl-C"}},
        {"a picture file named pattern",
         "--sd none --camera ./pattern --run-ms 100",
         2,
         {"camsim: --camera: cannot read './pattern'"},
         {"simulated at"}},
        {"the keyword beside a file of its name",
         "--sd none --camera pattern --run-ms 100",
         0,
         {"--camera pattern is the test scene; the picture file named pattern here is --camera ./pattern",
          "camsim: running the PC build of the firmware, with the FPGA camera daughter board\n",
          "ms simulated at 50000000 Hz: the PC build of the firmware, which found the FPGA camera daughter board; "
          "running"}},
        {"another daughter board",
         "--sd none --eeprom sram --run-ms 200",
         0,
         {"camsim: running the PC build of the firmware, with the SRAM and flash daughter board\n",
          "which found the SRAM and flash daughter board; halted: the daughter board is not the FPGA board"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is put in front of the row's words here, unlike in the tests above: each row
        // names its own --sd, and --help is tried without one.
        CommandResult run = camsim(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string &text : c.says) {
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
        for (const std::string &text : c.never) {
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
    }
}

TEST_F(CamsimInputs, TheLastLineNamesTheBoardImageOnTheArmProcessor)
{
    if (!copy_board_images()) {
        GTEST_SKIP() << "no board build in " << kBoardBuild << " (cmake --preset arm && cmake --build build/arm)";
    }
    CommandResult run = camsim("--sd none --elf fw.elf --run-ms 300");
    EXPECT_EQ(run.status, 0) << run.output;
    // Announced with the run, as a line of its own; the newline in the expected text makes sure
    // that nothing follows the board's name.
    EXPECT_NE(
        run.output.find(
            "camsim: running the board image 'fw.elf' on the Arm processor, with the FPGA camera daughter board\n"),
        std::string::npos)
        << run.output;
    // The expected text starts after the number of milliseconds, so the exact length of the run is
    // not pinned, and it ends at "running", which a halted firmware would not give.
    EXPECT_NE(
        run.output.find("ms simulated at 50000000 Hz: the board image 'fw.elf' on the Arm processor, which found the "
                        "FPGA camera daughter board; running"),
        std::string::npos)
        << run.output;
}

} // namespace

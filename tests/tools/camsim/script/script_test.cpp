// camsim's script: what a well-formed script becomes, the exact error for each kind of
// malformed line, and commands carried out at their simulated times.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "sim/parts/touch_panel.h"
#include "tools/camsim/script.h"

namespace {

using camsim::Script;

// Wraps the text in a string stream and names it drag.txt, so each parse or run error below that
// cites a line begins with that name and the line's number. The same Script may be passed again: a
// later parse replaces what an earlier one left in it, as the second script of the first test
// shows with its four commands after five.
bool parse(const std::string &text, Script &script, std::string &error)
{
    std::istringstream in(text);
    return camsim::parse_script(in, "drag.txt", script, error);
}

TEST(ScriptParse, WellFormedLinesBecomeCommandsInOrder)
{
    const std::string text = "# a drag across the picture\n"
                             "\n"
                             "at 100 press 100 100\n"
                             "at 150\tmove 60 80   \r\n"
                             "  at 150 move 0 0\n"
                             "at 200 release\n"
                             "at 900 screenshot out/shot.png\n";
    Script script;
    std::string error;
    ASSERT_TRUE(parse(text, script, error)) << error;
    // What is checked of a command: when it is due and the line it came from. The same pair serves
    // for the write triggers further down, where at_ms holds a count of writes instead of a time.
    struct Expected {
        uint64_t at_ms;
        unsigned line;
    };
    const Expected expected[] = {{100, 3}, {150, 4}, {150, 5}, {200, 6}, {900, 7}};
    // An assertion rather than an expectation, since the loop below indexes the commands by the
    // size of the expected table and would read past the end of a shorter list.
    ASSERT_EQ(script.commands.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(script.commands[i].at_ms, expected[i].at_ms);
        EXPECT_EQ(script.commands[i].line, expected[i].line);
    }
    EXPECT_EQ(script.last_ms(), 900u);
    // The files it writes, for camsim to check against its inputs before the run.
    EXPECT_EQ(script.outputs, (std::vector<std::pair<unsigned, std::string>>{{7, "out/shot.png"}}));

    // Write triggers stand apart from the timed commands, in order of their counts, and leave
    // the run's length to the timed ones.
    ASSERT_TRUE(parse("at write 3 card remove\n"
                      "at 500 card insert\n"
                      "at write 3 power-cycle\n"
                      "at write 17 card refuse 1234\n"
                      "at 900 status\n"
                      "at 950 card tear half\n"
                      "at 960 card tear erased\n",
                      script, error))
        << error;
    ASSERT_EQ(script.commands.size(), 4u);
    EXPECT_EQ(script.commands[0].line, 2u);
    EXPECT_EQ(script.commands[1].line, 5u);
    ASSERT_EQ(script.on_writes.size(), 3u);
    const Expected writes[] = {{3, 1}, {3, 3}, {17, 4}};
    for (size_t i = 0; i < std::size(writes); ++i) {
        EXPECT_EQ(script.on_writes[i].at_ms, writes[i].at_ms);
        EXPECT_EQ(script.on_writes[i].line, writes[i].line);
    }
    EXPECT_EQ(script.last_ms(), 960u);

    // The latest time the simulated clock can hold with room to spare: 200 days.
    ASSERT_TRUE(parse("at 17280000000 status\n", script, error)) << error;
    // 200 days of 86400000 ms each make 17280000000 ms, which needs more than 32 bits. This is the
    // accepted side of the limit; the malformed lines below hold 17280000001, the first time to be
    // rejected.
    EXPECT_EQ(script.last_ms(), 17280000000u);
}

// Every command, as the messages list them.
const std::string kCommands =
    "press X Y, move X Y, release, screenshot FILE, status, card remove|insert|refuse BLOCK|tear half|erased, "
    "power-cycle, trace on [FILTER]|off, profile start|stop, record start FILE|stop or quit";

// Compares whole messages, so a change to the parser's wording, or to the list of commands in
// kCommands, has to be made here as well. Order matters in several cases: times, write counts, the
// finger, a recording and quit are all followed from line to line while parsing, before anything
// runs.
TEST(ScriptParse, MalformedLinesAreReportedWithTheirLineAndWhatWasExpected)
{
    // The text is a std::string rather than a C string because one case holds a zero byte, which
    // would end a C string early, and another is built with five million digits.
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"press 1 2", "drag.txt:1: expected 'at MS' or 'at write N' at the start of the line, not 'press'"},
        {"at", "drag.txt:1: expected a time in whole milliseconds after 'at'"},
        {"at -5 release", "drag.txt:1: expected a time in whole milliseconds after 'at', not '-5'"},
        {"at 1.5 release", "drag.txt:1: expected a time in whole milliseconds after 'at', not '1.5'"},
        {"at 10", "drag.txt:1: expected a command after 'at 10': " + kCommands},
        {"at 10 tap 1 2", "drag.txt:1: expected a command (" + kCommands + "), not 'tap'"},
        {"at 10 PRESS 1 2", "drag.txt:1: expected a command (" + kCommands + "), not 'PRESS'"},
        {"at 10 press 1", "drag.txt:1: expected 'press X Y', but press is followed by 1 word"},
        {"at 10 press 1 2 3", "drag.txt:1: expected 'press X Y', but press is followed by 3 words"},
        {"at 10 press 320 0", "drag.txt:1: expected X as a whole number from 0 to 319, not '320'"},
        {"at 10 press -1 0", "drag.txt:1: expected X as a whole number from 0 to 319, not '-1'"},
        {"at 10 press 0 240", "drag.txt:1: expected Y as a whole number from 0 to 239, not '240'"},
        {"at 10 press 0 1e2", "drag.txt:1: expected Y as a whole number from 0 to 239, not '1e2'"},
        {"at 10 screenshot", "drag.txt:1: expected 'screenshot FILE', but screenshot is followed by 0 words"},
        {"at 10 screenshot my shot.png",
         "drag.txt:1: expected 'screenshot FILE', but screenshot is followed by 2 words"},
        {"at 10 press 5 5\nat 20 release now", "drag.txt:2: expected 'release', but release is followed by 1 word"},
        // Times and the finger's order.
        {"at 10 press 5 5\n# later\nat 9 release",
         "drag.txt:3: expected a time of 10 ms or later (line 1), not 9: times must not go back"},
        {"at 10 move 5 5", "drag.txt:1: expected press before move: the finger is up"},
        {"at 10 release", "drag.txt:1: expected press before release: the finger is up"},
        {"at 10 press 5 5\nat 20 move 6 6\nat 30 press 7 7",
         "drag.txt:3: expected release before another press: the finger is down since line 1"},
        {"at 10 press 5 5\nat 20 release\nat 30 move 1 1", "drag.txt:3: expected press before move: the finger is up"},
        {"at 10 status now", "drag.txt:1: expected 'status', but status is followed by 1 word"},
        {"at 10 quit 0", "drag.txt:1: expected 'quit', but quit is followed by 1 word"},
        {"at 10 quit\n# done\nat 10 screenshot a.png", "drag.txt:3: expected nothing after the quit on line 1"},
        // Times past what the simulated clock holds (2^64 ps is 18446744073 ms) would wrap.
        {"at 17280000001 status",
         "drag.txt:1: expected a time of at most 17280000000 ms (200 days), what the simulated clock can hold, not "
         "'17280000001'"},
        {"at 18446744074 status",
         "drag.txt:1: expected a time of at most 17280000000 ms (200 days), what the simulated clock can hold, not "
         "'18446744074'"},
        {"at 99999999999999999999999999 status",
         "drag.txt:1: expected a time of at most 17280000000 ms (200 days), what the simulated clock can hold, not "
         "'99999999999999999999999999'"},
        // The trace's and the profile's switches.
        {"at 10 trace", "drag.txt:1: expected 'trace on [DEVICE[.REGISTER],...]' or 'trace off'"},
        {"at 10 trace off ssi0", "drag.txt:1: expected 'trace on [DEVICE[.REGISTER],...]' or 'trace off'"},
        {"at 10 trace on ssi0,,fpga", "drag.txt:1: expected 'trace on [DEVICE[.REGISTER],...]' or 'trace off'"},
        {"at 10 trace on ssi0 i2c0", "drag.txt:1: expected 'trace on [DEVICE[.REGISTER],...]' or 'trace off'"},
        {"at 10 profile", "drag.txt:1: expected 'profile start' or 'profile stop'"},
        {"at 10 profile begin", "drag.txt:1: expected 'profile start' or 'profile stop'"},
        // Recordings: one span at a time, stopped only once started.
        {"at 10 record", "drag.txt:1: expected 'record start FILE' or 'record stop'"},
        {"at 10 record start", "drag.txt:1: expected 'record start FILE' or 'record stop'"},
        {"at 10 record begin a.mkv", "drag.txt:1: expected 'record start FILE' or 'record stop'"},
        {"at 10 record stop", "drag.txt:1: expected record start before record stop: nothing is being recorded"},
        {"at 10 record start a.mkv\nat 20 record start b.mkv",
         "drag.txt:2: expected record stop first: the recording of line 1 goes on"},
        // The card's commands, the power cycle and the write trigger.
        {"at 10 card", "drag.txt:1: expected 'card remove', 'card insert', 'card refuse BLOCK' or 'card tear "
                       "half|erased', but card is followed by nothing"},
        {"at 10 card pull", "drag.txt:1: expected 'card remove', 'card insert', 'card refuse BLOCK' or 'card tear "
                            "half|erased', not 'card pull'"},
        {"at 10 card Remove", "drag.txt:1: expected 'card remove', 'card insert', 'card refuse BLOCK' or 'card tear "
                              "half|erased', not 'card Remove'"},
        {"at 10 card remove now", "drag.txt:1: expected nothing after 'card remove', not 'now'"},
        {"at 10 card insert 3", "drag.txt:1: expected nothing after 'card insert', not '3'"},
        {"at 10 card refuse", "drag.txt:1: expected 'card refuse BLOCK', but card refuse is followed by 0 words"},
        {"at 10 card refuse 1 2", "drag.txt:1: expected 'card refuse BLOCK', but card refuse is followed by 2 words"},
        {"at 10 card refuse -1",
         "drag.txt:1: expected BLOCK as a whole number of blocks from the card's start, not '-1'"},
        {"at 10 card refuse 0x20",
         "drag.txt:1: expected BLOCK as a whole number of blocks from the card's start, not '0x20'"},
        {"at 10 card refuse 1.5",
         "drag.txt:1: expected BLOCK as a whole number of blocks from the card's start, not '1.5'"},
        {"at 10 card refuse 99999999999999999999",
         "drag.txt:1: expected BLOCK as a whole number of blocks from the card's start, not '99999999999999999999'"},
        {"at 10 card tear", "drag.txt:1: expected 'card tear half' or 'card tear erased', not 'card tear'"},
        {"at 10 card tear half erased",
         "drag.txt:1: expected 'card tear half' or 'card tear erased', not 'card tear half erased'"},
        {"at 10 card tear old", "drag.txt:1: expected 'card tear half' or 'card tear erased', not 'card tear old'"},
        {"at 10 power-cycle now", "drag.txt:1: expected 'power-cycle', but power-cycle is followed by 1 word"},
        {"at 10 power cycle", "drag.txt:1: expected a command (" + kCommands + "), not 'power'"},
        {"at write", "drag.txt:1: expected the count of block writes after 'at write', a whole number from 1"},
        {"at write 0 card remove",
         "drag.txt:1: expected the count of block writes after 'at write', a whole number from 1, not '0'"},
        {"at write -3 card remove",
         "drag.txt:1: expected the count of block writes after 'at write', a whole number from 1, not '-3'"},
        {"at write many card remove",
         "drag.txt:1: expected the count of block writes after 'at write', a whole number from 1, not 'many'"},
        {"at write 5", "drag.txt:1: expected a command after 'at write 5': " + kCommands},
        {"at write 5 card eject", "drag.txt:1: expected 'card remove', 'card insert', 'card refuse BLOCK' or 'card "
                                  "tear half|erased', not 'card eject'"},
        {"at write 5 card remove\nat write 4 card insert",
         "drag.txt:2: expected a write count of 5 or more (line 1), not 4: counts must not go back"},
        {"at 10 quit\nat write 5 card remove", "drag.txt:2: expected nothing after the quit on line 1"},
        {"at write 5 release", "drag.txt:1: expected press before release: the finger is up"},
        // An offending word is shown quoted, escaped and short, whatever it holds.
        {"at 10 tap\x1b[2J 1 2", "drag.txt:1: expected a command (" + kCommands + "), not 'tap\\x1B[2J'"},
        {std::string("at 10 press 1") + std::string(1, '\0') + "2 0",
         "drag.txt:1: expected X as a whole number from 0 to 319, not '1\\x002'"},
        {"at 10 press 5 " + std::string(5'000'000, '7'),
         "drag.txt:1: expected Y as a whole number from 0 to 239, not '" + std::string(64, '7') +
             "...' (5000000 bytes)"},
    };
    // Each case gets its own Script and error, so nothing of an earlier case, such as a finger
    // left down, can affect the next.
    for (const Case &c : cases) {
        Script script;
        std::string error;
        // Expectations let the remaining cases run after a failure. Only the first 100 bytes of
        // the text are printed, as one case is about five megabytes long.
        EXPECT_FALSE(parse(c.text, script, error)) << c.text.substr(0, 100);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 100);
    }
}

TEST(ScriptParse, AFileThatCannotBeReadIsReportedWithTheReason)
{
    // A directory opens as a file would, and a stream reading it finds only an end: it must not
    // pass for an empty script.
    struct Case {
        // A path on disk, unlike the in-memory text of the other tests. The messages name this
        // path and carry no line number, because the failure concerns the file as a whole.
        const char *file;
        const char *error;
    };
    const Case cases[] = {
        {"/nonexistent/drag.txt", "cannot read the script '/nonexistent/drag.txt': No such file or directory"},
        {"/", "cannot read the script '/': Is a directory"},
    };
    // Goes through load_script, which opens the file itself; the parse helper above starts from a
    // stream and cannot reach these errors.
    for (const Case &c : cases) {
        Script script;
        std::string error;
        EXPECT_FALSE(camsim::load_script(c.file, script, error)) << c.file;
        EXPECT_EQ(error, c.error);
    }
}

// Runs one script in two ways: first step by step, with the test moving the clock and calling
// run_due, then in a single run_script call that moves the clock itself. Both must take the
// pictures at the same simulated times.
TEST(ScriptRun, CommandsActAtTheirSimulatedTimes)
{
    Script script;
    std::string error;
    // The release and the first screenshot share 30 ms, so the order of their lines decides: the
    // callback below expects the finger to be up already when the picture is taken.
    ASSERT_TRUE(parse("at 10 press 100 100\n"
                      "at 20 move 60 80\n"
                      "at 30 release\n"
                      "at 30 screenshot a.png\n"
                      "at 45 screenshot b.png\n",
                      script, error))
        << error;

    sim::Board board; // the FPGA board: its calibration set
    sim::TouchPanel &panel = board.touch_panel();
    std::vector<std::pair<std::string, double>> shots;
    // The callback notes the file and the simulated time at which it was asked for. The empty
    // string it returns means success; any text would be taken as an error and stop the run. It
    // captures board, panel and shots by reference, so these must outlive the target.
    camsim::ScriptTarget target{board, [&](const std::string &file) {
                                    shots.emplace_back(file, sim::to_milliseconds(board.now()));
                                    EXPECT_FALSE(panel.touched()) << "the release on the same time came first";
                                    return std::string();
                                }};

    // The panel reports raw readings, not picture coordinates. The calibration that matches its
    // wiring turns them back into the X and Y the script gave, so the two can be compared below.
    const auto &set = sim::TouchPanel::calibration_for(panel.wiring());
    camsim::ScriptRunner runner(script);
    // The state expected once the commands due at ms have run. The coordinates are compared only
    // when touched is true, so their zeros in the other steps are fillers.
    struct Step {
        uint64_t ms;
        bool touched;
        int32_t x, y; // where the panel is touched
    };
    // The steps lie on both sides of each change: nothing at 9 ms and the press at 10, the first
    // position still held at 19 and the new one at 20.
    const Step steps[] = {
        {9, false, 0, 0}, {10, true, 100, 100}, {19, true, 100, 100}, {20, true, 60, 80}, {30, false, 0, 0}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.ms);
        // run_for takes a span, so the time already simulated is subtracted: from 9 ms to the step
        // at 10 ms it runs 1 ms. The board has to reach the step before run_due is called, since
        // the commands act on the board as it then stands and the callback reads its clock.
        board.run_for(sim::milliseconds(step.ms) - board.now());
        ASSERT_TRUE(runner.run_due(step.ms, target, error)) << error;
        EXPECT_EQ(panel.touched(), step.touched);
        if (step.touched) {
            sim::TouchPanel::Point at = sim::TouchPanel::calibrate(set, panel.raw().x, panel.raw().y);
            EXPECT_EQ(at.x, step.x);
            EXPECT_EQ(at.y, step.y);
        }
    }
    // After the step at 30 ms only the second screenshot is left. It is announced as next but has
    // not been taken, hence the single entry in shots.
    EXPECT_EQ(runner.next_ms(), 45u);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].first, "a.png");

    // The same from the start of a run in one call, on to the end of its span.
    sim::Board fresh;
    // The list is shared by both halves of the test; without clearing it the picture from the
    // stepped run would stand first in the comparison at the end.
    shots.clear();
    camsim::ScriptTarget whole{fresh, [&](const std::string &file) {
                                   shots.emplace_back(file, sim::to_milliseconds(fresh.now()));
                                   return std::string();
                               }};
    // The last command is at 45 ms, but the run is asked for 50, and the board must go on to the
    // end of that span instead of stopping after the last command.
    ASSERT_TRUE(camsim::run_script(script, 50, whole, error)) << error;
    EXPECT_EQ(fresh.now(), sim::milliseconds(50));
    const std::vector<std::pair<std::string, double>> expected = {{"a.png", 30.0}, {"b.png", 45.0}};
    EXPECT_EQ(shots, expected);
}

// A quit cuts the run short without making it fail: run_script still returns true, and the
// target's quit flag tells the caller why the clock stopped early.
TEST(ScriptRun, QuitEndsTheRunAtItsTime)
{
    Script script;
    std::string error;
    // Status and quit fall on the same millisecond. Status is on the earlier line, so it must
    // still be carried out, once, before the quit takes effect.
    ASSERT_TRUE(parse("at 5 press 1 1\nat 7 status\nat 7 quit\n", script, error)) << error;
    sim::Board board;
    std::vector<double> asked;
    // The second member is the screenshot callback, left empty as this script takes no pictures,
    // and the third answers status. Its text is the status to show and not an error: the run
    // succeeds although it returns "fine".
    camsim::ScriptTarget target{board, {}, [&] {
                                    asked.push_back(sim::to_milliseconds(board.now()));
                                    return std::string("fine");
                                }};
    ASSERT_TRUE(camsim::run_script(script, 100, target, error)) << error;
    EXPECT_TRUE(target.quit);
    EXPECT_EQ(board.now(), sim::milliseconds(7));
    EXPECT_EQ(asked, std::vector<double>{7.0});

    // The run goes no further, however far it is asked to.
    camsim::ScriptRunner runner(script);
    // A new runner and target on the board that already stands at 7 ms. No command of the script
    // lies later than that, so the quit has to hold the clock at 7 although run_until is asked to
    // go to 200. The status callback is shared with the first target and still writes to asked.
    camsim::ScriptTarget again{board, {}, target.status};
    ASSERT_TRUE(camsim::run_until(runner, sim::milliseconds(200), again, error)) << error;
    EXPECT_EQ(board.now(), sim::milliseconds(7));
}

// The failing command is the middle one of three, which shows that the one before it was accepted,
// that the clock stays at the failing command's time, and that the one after it is not carried
// out.
TEST(ScriptRun, AFailingCommandStopsTheRunWithItsLine)
{
    Script script;
    std::string error;
    ASSERT_TRUE(parse("at 5 screenshot a.png\nat 7 screenshot /no/such/dir/b.png\nat 9 press 1 1\n", script, error));
    sim::Board board;
    // Only a.png succeeds. The text returned for the other file becomes the error, with the
    // script's name and the command's line put in front of it.
    camsim::ScriptTarget target{
        board, [](const std::string &file) { return file == "a.png" ? std::string() : "cannot write " + file; }};
    EXPECT_FALSE(camsim::run_script(script, 100, target, error));
    EXPECT_EQ(error, "drag.txt:2: cannot write /no/such/dir/b.png");
    EXPECT_EQ(board.now(), sim::milliseconds(7));
    // The press is due at 9 ms, after the failure at 7, so the finger must never have touched the
    // panel.
    EXPECT_FALSE(board.touch_panel().touched());

    camsim::ScriptTarget without{board, {}};
    EXPECT_FALSE(camsim::run_script(script, 100, without, error));
    EXPECT_EQ(error, "drag.txt:1: screenshot: this run has no panel picture to take");

    ASSERT_TRUE(parse("at 5 status\n", script, error));
    EXPECT_FALSE(camsim::run_script(script, 100, without, error));
    EXPECT_EQ(error, "drag.txt:1: status: this run has no status to show");
}

// The card's commands on a board's slot: what each leaves the card doing, and the errors of those
// that cannot be carried out on this run.
TEST(ScriptRun, CardCommandsActOnTheSlotsCard)
{
    // One script and the state expected after it. The state is checked for failing scripts as
    // well, because a command that fails must leave the card and the target's record of it
    // unchanged.
    struct Case {
        const char *script;
        bool with_card; // a 64-block card in the slot, else an empty one
        bool ok;
        const char *error; // when not
        bool present;      // the card afterwards
        std::vector<uint64_t> refused;
    };
    // Removing a card that is out, or inserting one that is in, succeeds and changes nothing. A
    // 64-block card has blocks 0 to 63, so refusing 63 is accepted and 64 is the first number past
    // the end. That is found only when the command runs: parsing accepts the number, as the script
    // does not know the card's size.
    const Case cases[] = {
        {"at 5 card remove\n", true, true, "", false, {}},
        {"at 5 card remove\nat 6 card remove\n", true, true, "", false, {}},
        {"at 5 card remove\nat 6 card insert\n", true, true, "", true, {}},
        {"at 5 card insert\n", true, true, "", true, {}},
        {"at 5 card refuse 0\nat 6 card refuse 63\n", true, true, "", true, {0, 63}},
        {"at 5 card refuse 64\n",
         true,
         false,
         "drag.txt:1: card refuse: block 64 lies past the card's last block, 63",
         true,
         {}},
        {"at 5 card remove\n", false, false, "drag.txt:1: card: the slot was given no card (--sd none)", false, {}},
        {"at 5 card refuse 1\n",
         false,
         false,
         "drag.txt:1: card refuse: the slot was given no card (--sd none)",
         false,
         {}},
        {"at 5 power-cycle\n", true, false, "drag.txt:1: power-cycle: this run cannot build its board again", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Script script;
        std::string error;
        ASSERT_TRUE(parse(c.script, script, error)) << error;
        sim::BoardConfig config;
        if (c.with_card) {
            config.sd_store = std::make_shared<sim::MemoryStore>(uint64_t{64});
        }
        sim::Board board(config);
        // Only the board is given, which is enough for the card's commands. A power cycle needs a
        // way to build the board again, which this target lacks, so that case ends in an error.
        camsim::ScriptTarget target{board};
        EXPECT_EQ(camsim::run_script(script, 10, target, error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
        // A null card means the slot was given none. A card that was removed is still returned
        // here, with present() false, so the two states must be told apart.
        sim::SdCard *card = board.sd_slot().card();
        ASSERT_EQ(card != nullptr, c.with_card);
        if (card != nullptr) {
            EXPECT_EQ(card->present(), c.present);
            // The refused blocks and the card's absence are kept twice, on the card itself and in
            // the target, and the two must agree after each script. For the rejected block 64 both
            // lists stay empty.
            EXPECT_EQ(card->config().faults.refused_writes, c.refused);
            EXPECT_EQ(target.refused_writes, c.refused);
            EXPECT_EQ(target.card_out, !c.present);
        }
    }
}

} // namespace

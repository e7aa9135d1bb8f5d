// camsim --script FILE: timed commands carried out on the simulated board.
//
// The format is strict. Each line is
//
//     at MS COMMAND ARGUMENTS...
//     at write N COMMAND ARGUMENTS...
//
// with MS the simulated time in whole milliseconds from the start of the run, never going back
// (equal times run in file order) and at most kMaxTimeMs (tools/camsim/words.h: 200 days), and
// words separated by spaces or tabs. The second form is carried out the moment the card has
// taken the N-th block written to it in this run (counted from 1 across card pulls and power
// cycles; N never going back either, equal counts in file order), so that a fault lands on an
// exact step of a save whatever the processor's speed. Blank lines and lines
// starting with '#' are skipped. Commands:
//
//     press X Y         the finger touches the screen at (X, Y), 0 <= X <= 319, 0 <= Y <= 239
//     move X Y          the finger, already down, slides to (X, Y)
//     release           the finger lifts
//     screenshot FILE   the panel's picture is written to FILE as PNG
//     status            the run's status (running or halted, live or frozen video, the card) is
//                       printed, as the window's title shows it
//     card remove       the card leaves the slot: nothing answers on its wires
//     card insert       the card goes back in, freshly powered, holding what it held
//     card refuse BLOCK from now on the card answers every write of BLOCK with a write error
//     trace on [FILTER] the --trace traces again (FILTER as --trace-only replaces the filter)
//     trace off         the --trace stops tracing
//     profile start     the --profile throws away what it gathered and gathers from here
//     profile stop      the --profile stops gathering
//     power-cycle       the board loses power and starts again: every model and the processor
//                       as at power-up, the card holding what it had taken; the run's time
//                       goes on (from a write trigger the card loses power at once, the board
//                       is built again at the end of the run's current step)
//     record start FILE the panel is recorded to FILE (.mp4, .mkv or .gif) from now on
//     record stop       the recording ends and its file is completed
//     quit              the run ends here, as when the window is closed; nothing may follow
//
// Any other line is an error naming the file, the line number and what was expected there.
//
// Adding a command: one ScriptVerb entry in script_verbs() (script.cpp), whose parser checks
// the words after the command's name and returns the action to run at the command's time.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace sim {
class Board;
enum class TornBlock; // sim/parts/sdcard/sd_card.h
} // namespace sim

namespace camsim {

// What a command reaches when it runs.
struct ScriptTarget {
    ScriptTarget(sim::Board &board, std::function<std::string(const std::string &file)> screenshot = {},
                 std::function<std::string()> status = {})
        : screenshot(std::move(screenshot)), status(std::move(status)), board_(&board)
    {
    }

    // The board as it stands: a power cycle puts a new one in place.
    sim::Board &board() const { return *board_; }
    void set_board(sim::Board &board) { board_ = &board; }

    // Writes the panel's picture to a PNG file; returns an error text, empty on success. Unset
    // when the run has no renderer.
    std::function<std::string(const std::string &file)> screenshot;
    // The run's status in words, for the status command; unset when the run has none.
    std::function<std::string()> status;
    // Powers the board off and on again; an error text, empty on success. Unset when the run
    // cannot build its board again.
    std::function<std::string()> power_cycle = {};
    // Switches the run's looks inside ("trace on ssi0", "profile stop": tools/camsim/seeing.h);
    // an error text, empty on success. Unset when the run has none.
    std::function<std::string(const std::vector<std::string> &words)> seeing = {};
    // Starts recording the panel to a file (tools/camsim/recording.h), or stops; an error text.
    // Unset when the run cannot record.
    std::function<std::string(const std::string &file)> record_start = {};
    std::function<std::string()> record_stop = {};
    // Set by the quit command: the run ends at its time.
    bool quit = false;
    // What the card commands have done, which outlives a power cycle: the card is out of the
    // slot, and the blocks whose writes it refuses.
    bool card_out = false;
    std::vector<uint64_t> refused_writes = {};
    // How a block being programmed is left at a power loss (`card tear`), unset: whole.
    std::optional<sim::TornBlock> torn = {};

private:
    sim::Board *board_;
};

// A command's effect: returns an error text, empty on success.
using ScriptAction = std::function<std::string(ScriptTarget &target)>;

// What parsing has seen so far, for commands whose order matters.
struct ScriptParseState {
    unsigned finger_down_line = 0; // the line of the press the finger is down since, 0: up
    unsigned quit_line = 0;        // the line of the quit, 0: none yet
    uint64_t previous_write = 0;   // the count of the last 'at write' line, and its line
    unsigned previous_write_line = 0;
    unsigned record_line = 0;                                       // the line of the record start under way, 0: none
    std::vector<std::pair<unsigned, std::string>> outputs = {};     // the files commands write, by line
    std::vector<std::pair<unsigned, uint64_t>> refused_blocks = {}; // the card refuse lines' blocks
};

struct ScriptVerb {
    const char *name;
    const char *arguments; // as the messages show them: "X Y", "FILE", ""
    // Checks the words after the name; returns what was expected when they are wrong (empty on
    // success) and sets `action`.
    std::function<std::string(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                              ScriptAction &action)>
        parse;
};

const std::vector<ScriptVerb> &script_verbs();
// A line's words, split at spaces and tabs.
std::vector<std::string> split_words(const std::string &line);

struct ScriptCommand {
    uint64_t at_ms; // for a write trigger: the count of block writes it waits for
    unsigned line;
    std::string text; // the line as written
    ScriptAction action;
};

struct Script {
    std::string name; // the file, for messages
    std::vector<ScriptCommand> commands;
    // The 'at write N' lines, in order of N; their at_ms holds N.
    std::vector<ScriptCommand> on_writes;
    // The files its commands write, with their lines: camsim checks them against its inputs
    // before the run (tools/camsim/files.h).
    std::vector<std::pair<unsigned, std::string>> outputs;
    // The blocks its card refuse lines name, with their lines: camsim checks them against the
    // card before the run.
    std::vector<std::pair<unsigned, uint64_t>> refused_blocks;

    // The last timed command's time (write triggers have none).
    uint64_t last_ms() const { return commands.empty() ? 0 : commands.back().at_ms; }
};

// Parses a script. On a malformed line returns false with `error` set to "NAME:LINE: what was
// expected"; camsim exits with code 2 then.
bool parse_script(std::istream &in, const std::string &name, Script &script, std::string &error);
bool load_script(const std::string &file, Script &script, std::string &error);

// Steps through a script as simulated time passes.
class ScriptRunner {
public:
    explicit ScriptRunner(const Script &script) : script_(script) {}

    // When the next command is due, or nothing when all have run.
    std::optional<uint64_t> next_ms() const;
    // Runs every command due at or before `now_ms`. On a failing command returns false with
    // `error` set to "NAME:LINE: ...".
    bool run_due(uint64_t now_ms, ScriptTarget &target, std::string &error);
    // Runs every write-triggered command due once the card has taken `writes` blocks.
    bool run_writes_due(uint64_t writes, ScriptTarget &target, std::string &error);

private:
    bool run_command(const ScriptCommand &command, ScriptTarget &target, std::string &error);

    const Script &script_;
    size_t next_ = 0;
    size_t next_write_ = 0;
};

// Runs the board from where it stands to `end` (simulated time from the start of the run),
// carrying out each command due on the way at its time; after a quit command the board stays at
// the quit's time. False with `error` set on a failing command.
bool run_until(ScriptRunner &runner, sim::Time end, ScriptTarget &target, std::string &error);

// Runs the board from where it stands to `end_ms` of simulated time (from the start of the run),
// carrying out each command at its time.
bool run_script(const Script &script, uint64_t end_ms, ScriptTarget &target, std::string &error);

} // namespace camsim

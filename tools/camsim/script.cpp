/*
 * Turns the text of a camsim script into commands and carries them out on a simulated board. Each
 * line is split into words, its trigger (a time or a count of block writes) is checked against the
 * lines before it, and the verb table picks the parser for the rest. That parser checks the
 * arguments, updates the shared ScriptParseState and leaves a closure as the command's action.
 * What depends on the board, such as whether the slot holds a card, is checked only when the
 * closure runs. ScriptRunner keeps a separate place in the timed and the write-triggered commands,
 * and run_until moves the clock from one timed command to the next. Errors travel as texts, empty
 * on success.
 */
#include "tools/camsim/script.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>

#include "sim/board/board.h"
#include "sim/parts/sdcard/sd_card_slot.h"
#include "sim/parts/touch_panel.h"
#include "tools/camsim/files.h"
#include "tools/camsim/seeing.h"
#include "tools/camsim/words.h"

namespace camsim {

namespace {

// Exclusive limits for press and move: the largest X accepted is 319, the largest Y 239.
constexpr int32_t kScreenWidth = 320;
constexpr int32_t kScreenHeight = 240;

// The test for empty is needed because find_first_not_of finds nothing in an empty word, which
// would then pass as a number. Signs, points and blanks all fail.
bool all_digits(const std::string &word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// A coordinate on the screen: 0 to limit - 1.
std::string parse_coordinate(const std::string &word, const char *axis, int32_t limit, int32_t &value)
{
    // The length is checked before the conversion, so atoi sees at most four digits and cannot
    // overflow. With limit 320, "319" and "0319" pass, while "320" and the five-character "00319"
    // are refused.
    if (!all_digits(word) || word.size() > 4 || std::atoi(word.c_str()) >= limit) {
        return std::string("expected ") + axis + " as a whole number from 0 to " + std::to_string(limit - 1) +
               ", not " + quoted(word);
    }
    value = std::atoi(word.c_str());
    return {};
}

// "press X Y", "release".
std::string verb_form(const ScriptVerb &verb)
{
    // A verb without arguments has an empty string there, so its first character is the terminator
    // and no trailing space is added.
    return std::string(verb.name) + (*verb.arguments ? " " : "") + verb.arguments;
}

// The words after a command's name must be `count`.
std::string expect_count(const char *name, const std::vector<std::string> &words, size_t count)
{
    // `words` holds only what follows the command's name: for "at 100 press 10" that is one word,
    // and the text reads "expected 'press X Y', but press is followed by 1 word".
    if (words.size() == count) {
        return {};
    }
    std::string form = name;
    // The form quoted to the user comes from the verb table, so the message and the table cannot
    // drift apart. A name that is not in the table is quoted bare.
    for (const ScriptVerb &verb : script_verbs()) {
        if (form == verb.name) {
            form = verb_form(verb);
        }
    }
    return "expected '" + form + "', but " + name + " is followed by " + std::to_string(words.size()) +
           (words.size() == 1 ? " word" : " words");
}

// The actions ask for the panel when they run and must not keep the pointer: a power cycle
// replaces the board and its touch panel with it.
sim::TouchPanel *panel_of(ScriptTarget &target) { return &target.board().touch_panel(); }

// The X Y of press and move.
std::string parse_point(const char *name, const std::vector<std::string> &words, int32_t &x, int32_t &y)
{
    // The first error wins and skips the later checks. On an error x and y may be only partly set,
    // so callers return before using them.
    std::string error = expect_count(name, words, 2);
    if (error.empty()) {
        error = parse_coordinate(words[0], "X", kScreenWidth, x);
    }
    if (error.empty()) {
        error = parse_coordinate(words[1], "Y", kScreenHeight, y);
    }
    return error;
}

std::string parse_press(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                        ScriptAction &action)
{
    int32_t x = 0, y = 0;
    std::string error = parse_point("press", words, x, y);
    if (!error.empty()) {
        return error;
    }
    if (state.finger_down_line != 0) {
        return "expected release before another press: the finger is down since line " +
               std::to_string(state.finger_down_line);
    }
    // Line numbers start at 1, so 0 can stand for a finger that is up. The line kept here is what
    // the error for a second press names.
    state.finger_down_line = line;
    // The coordinates are captured by value, as the action runs long after this function has
    // returned.
    action = [x, y](ScriptTarget &target) {
        panel_of(target)->press(x, y);
        return std::string();
    };
    return {};
}

std::string parse_move(const std::vector<std::string> &words, unsigned, ScriptParseState &state, ScriptAction &action)
{
    int32_t x = 0, y = 0;
    std::string error = parse_point("move", words, x, y);
    if (!error.empty()) {
        return error;
    }
    if (state.finger_down_line == 0) {
        return "expected press before move: the finger is up";
    }
    action = [x, y](ScriptTarget &target) {
        // In a window run the mouse shares the one finger and may have lifted it meanwhile.
        if (panel_of(target)->touched()) {
            panel_of(target)->move(x, y);
        }
        return std::string();
    };
    return {};
}

std::string parse_release(const std::vector<std::string> &words, unsigned, ScriptParseState &state,
                          ScriptAction &action)
{
    std::string error = expect_count("release", words, 0);
    if (!error.empty()) {
        return error;
    }
    if (state.finger_down_line == 0) {
        return "expected press before release: the finger is up";
    }
    state.finger_down_line = 0;
    action = [](ScriptTarget &target) {
        panel_of(target)->release();
        return std::string();
    };
    return {};
}

std::string parse_screenshot(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                             ScriptAction &action)
{
    std::string error = expect_count("screenshot", words, 1);
    if (!error.empty()) {
        return error;
    }
    std::string file = words[0];
    // The name is also noted with its line, so the parsed script lists the files it will write
    // before any command has run.
    state.outputs.push_back({line, file});
    action = [file](ScriptTarget &target) {
        if (!target.screenshot) {
            // Spelled as a std::string because both returns of the closure must have the same type
            // for its return type to be deduced.
            return std::string("screenshot: this run has no panel picture to take");
        }
        return target.screenshot(file);
    };
    return {};
}

std::string parse_status(const std::vector<std::string> &words, unsigned, ScriptParseState &, ScriptAction &action)
{
    std::string error = expect_count("status", words, 0);
    if (!error.empty()) {
        return error;
    }
    action = [](ScriptTarget &target) {
        if (!target.status) {
            return std::string("status: this run has no status to show");
        }
        std::printf("camsim: at %llu ms: %s\n",
                    static_cast<unsigned long long>(target.board().now() / sim::kMillisecond), target.status().c_str());
        // When stdout is a pipe or a file it is buffered in blocks, and without the flush the line
        // could appear much later than the moment it describes.
        std::fflush(stdout);
        return std::string();
    };
    return {};
}

std::string parse_quit(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                       ScriptAction &action)
{
    std::string error = expect_count("quit", words, 0);
    if (!error.empty()) {
        return error;
    }
    // From here on parse_line refuses any further command, timed or write-triggered, and names
    // this line.
    state.quit_line = line;
    action = [](ScriptTarget &target) {
        // Only a flag is set: the loops of ScriptRunner, run_until and Run::advance_to look at it
        // before they go on, so the caller ends the run in its own way.
        target.quit = true;
        return std::string();
    };
    return {};
}

// "record start FILE", "record stop": one recording at a time.
std::string parse_record(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                         ScriptAction &action)
{
    if (words.size() == 2 && words[0] == "start") {
        // This tracks the script's own recording by the line that started it, 0 for none. A stop
        // clears it, so a script may record several times in turn. A script that ends without a
        // stop is accepted.
        if (state.record_line != 0) {
            return "expected record stop first: the recording of line " + std::to_string(state.record_line) +
                   " goes on";
        }
        std::string file = words[1];
        state.record_line = line;
        state.outputs.push_back({line, file});
        action = [file](ScriptTarget &target) {
            return target.record_start ? target.record_start(file) : std::string("record: this run cannot record");
        };
        return {};
    }
    if (words.size() == 1 && words[0] == "stop") {
        if (state.record_line == 0) {
            return "expected record start before record stop: nothing is being recorded";
        }
        state.record_line = 0;
        action = [](ScriptTarget &target) {
            return target.record_stop ? target.record_stop() : std::string("record: this run cannot record");
        };
        return {};
    }
    return "expected 'record start FILE' or 'record stop'";
}

// A whole number of at most 19 digits (below 10^19, within 64 bits); false for anything else.
bool parse_count(const std::string &word, uint64_t &value)
{
    if (!all_digits(word) || word.size() > 19) {
        return false;
    }
    value = std::strtoull(word.c_str(), nullptr, 10);
    return true;
}

// "card remove", "card insert", "card refuse BLOCK", "card tear half|erased".
std::string parse_card(const std::vector<std::string> &words, unsigned line, ScriptParseState &state,
                       ScriptAction &action)
{
    const char *expected = "expected 'card remove', 'card insert', 'card refuse BLOCK' or 'card tear half|erased'";
    if (words.empty()) {
        return std::string(expected) + ", but card is followed by nothing";
    }
    const std::string &what = words[0];
    if (what == "remove" || what == "insert") {
        if (words.size() != 1) {
            return "expected nothing after 'card " + what + "', not " + quoted(words[1]);
        }
        bool out = what == "remove";
        action = [out](ScriptTarget &target) {
            sim::SdCard *card = target.board().sd_slot().card();
            if (card == nullptr) {
                return std::string("card: the slot was given no card (--sd none)");
            }
            // The wish is kept in the target as well as carried out on the card: Run::attach_card
            // reads it after a power cycle, and without it the new board would start with the card
            // in.
            target.card_out = out;
            // The card may already be where the command wants it, for instance after the window's
            // C key, so it is moved only when its state differs.
            if (out && card->present()) {
                card->remove();
            } else if (!out && !card->present()) {
                card->insert();
            }
            return std::string();
        };
        return {};
    }
    if (what == "refuse") {
        uint64_t block = 0;
        if (words.size() != 2) {
            return "expected 'card refuse BLOCK', but card refuse is followed by " + std::to_string(words.size() - 1) +
                   (words.size() == 2 ? " word" : " words");
        }
        if (!parse_count(words[1], block)) {
            return "expected BLOCK as a whole number of blocks from the card's start, not " + quoted(words[1]);
        }
        state.refused_blocks.push_back({line, block});
        action = [block](ScriptTarget &target) {
            sim::SdCard *card = target.board().sd_slot().card();
            if (card == nullptr) {
                return std::string("card refuse: the slot was given no card (--sd none)");
            }
            // The script is parsed without a board, so the card's size can be checked only now.
            // Blocks count from 0: on a card of 1000 blocks, 999 is accepted and 1000 refused.
            uint64_t blocks = target.board().sd_slot().store()->blocks();
            if (block >= blocks) {
                return "card refuse: block " + std::to_string(block) + " lies past the card's last block, " +
                       std::to_string(blocks - 1);
            }
            // Noted twice on purpose: the card's own list takes effect at once, while the target's
            // list outlives the card and is copied to the new one by Run::attach_card after a
            // power cycle.
            target.refused_writes.push_back(block);
            card->faults().refused_writes.push_back(block);
            return std::string();
        };
        return {};
    }
    if (what == "tear") {
        // The way a card leaves the block it is programming when the power goes: from then on,
        // for the rest of the run, at every power cut and card pull.
        static const std::pair<const char *, sim::TornBlock> kTears[] = {{"half", sim::TornBlock::half_new},
                                                                         {"erased", sim::TornBlock::erased}};
        for (const auto &entry : kTears) {
            if (words.size() == 2 && words[1] == entry.first) {
                const sim::TornBlock tear = entry.second;
                action = [tear](ScriptTarget &target) {
                    sim::SdCard *card = target.board().sd_slot().card();
                    if (card == nullptr) {
                        return std::string("card tear: the slot was given no card (--sd none)");
                    }
                    // As with refused blocks, the target's copy carries the setting over a power
                    // cycle. A later tear command replaces it.
                    target.torn = tear;
                    card->faults().torn = tear;
                    return std::string();
                };
                return {};
            }
        }
        // The whole command is put together again for the message, with single blanks between the
        // words, so a missing or surplus word shows as well as a wrong one.
        std::string given = "card";
        for (const std::string &word : words) {
            given += " " + word;
        }
        return "expected 'card tear half' or 'card tear erased', not " + quoted(given);
    }
    return std::string(expected) + ", not " + quoted("card " + what);
}

std::string parse_power_cycle(const std::vector<std::string> &words, unsigned, ScriptParseState &, ScriptAction &action)
{
    std::string error = expect_count("power-cycle", words, 0);
    if (!error.empty()) {
        return error;
    }
    action = [](ScriptTarget &target) {
        // Run sets this function only when it builds its own board, so a run on a board it was
        // given ends up here.
        if (!target.power_cycle) {
            return std::string("power-cycle: this run cannot build its board again");
        }
        // From a write trigger this returns before the board has been replaced: Run only pulls the
        // card and marks the cycle as due, and settle() does the rest once the step is over.
        return target.power_cycle();
    };
    return {};
}

// trace and profile: checked here, carried out by the run's looks inside (seeing.h).
std::string parse_seeing(const char *name, const std::vector<std::string> &words, ScriptAction &action)
{
    // The name goes back in front because both the check here and the run's handler take the
    // command as a whole, such as "trace", "on", "FILTER".
    std::vector<std::string> command = {name};
    command.insert(command.end(), words.begin(), words.end());
    if (std::string wrong = check_seeing_command(command); !wrong.empty()) {
        return wrong;
    }
    action = [command](ScriptTarget &target) {
        if (!target.seeing) {
            return command[0] + ": this run has no --" + command[0] + " FILE";
        }
        return target.seeing(command);
    };
    return {};
}

std::string verb_list()
{
    std::string list;
    const auto &verbs = script_verbs();
    for (size_t i = 0; i < verbs.size(); ++i) {
        // Joins the forms as "press X Y, move X Y, ... or quit": nothing before the first, "or"
        // before the last and a comma before the others.
        list += i == 0 ? "" : i + 1 == verbs.size() ? " or " : ", ";
        list += verb_form(verbs[i]);
    }
    return list;
}

// Parses one line that is not blank or a comment; returns what was expected, empty on success.
std::string parse_line(const std::string &text, unsigned line, uint64_t previous_ms, unsigned previous_line,
                       ScriptParseState &state, ScriptCommand &command, bool &trigger_on_write)
{
    // There is at least one word, because parse_script skips blank lines before it calls this;
    // words[0] relies on that.
    std::vector<std::string> words = split_words(text);
    if (words[0] != "at") {
        return "expected 'at MS' or 'at write N' at the start of the line, not " + quoted(words[0]);
    }
    if (words.size() >= 2 && words[1] == "write") {
        // A write trigger: the words after "at write N" are a command as after "at MS".
        uint64_t writes = 0;
        // The size test comes first so that words[2] is read only if it exists. A count of 0 is
        // refused because Run counts a write before it looks for triggers, so the first one seen
        // is 1.
        if (words.size() < 3 || !parse_count(words[2], writes) || writes == 0) {
            return "expected the count of block writes after 'at write', a whole number from 1" +
                   (words.size() < 3 ? std::string() : ", not " + quoted(words[2]));
        }
        // Equal counts are allowed and run in the order of their lines. Ascending order is what
        // lets ScriptRunner walk the list with a single index.
        if (writes < state.previous_write) {
            return "expected a write count of " + std::to_string(state.previous_write) + " or more (line " +
                   std::to_string(state.previous_write_line) + "), not " + words[2] + ": counts must not go back";
        }
        // "at write 5 press 10 20" becomes "at 5 press 10 20", so the count is words[1], the verb
        // words[2] and the arguments start at index 3, as on a timed line.
        words.erase(words.begin() + 1); // what follows reads as "at N COMMAND ..."
        if (words.size() < 3) {
            return "expected a command after 'at write " + words[1] + "': " + verb_list();
        }
        if (state.quit_line != 0) {
            return "expected nothing after the quit on line " + std::to_string(state.quit_line);
        }
        for (const ScriptVerb &verb : script_verbs()) {
            if (words[2] == verb.name) {
                std::vector<std::string> arguments(words.begin() + 3, words.end());
                // For a write trigger the field at_ms holds the count of writes, not a time. The
                // two kinds are kept in separate lists, and run_writes_due compares it with the
                // writes so far.
                command = ScriptCommand{writes, line, text, {}};
                state.previous_write = writes;
                state.previous_write_line = line;
                trigger_on_write = true;
                return verb.parse(arguments, line, state, command.action);
            }
        }
        return "expected a command (" + verb_list() + "), not " + quoted(words[2]);
    }
    uint64_t at_ms = 0;
    bool too_large = false;
    // too_large tells a number beyond the simulated clock from a word that is no time at all, so
    // that each gets its own message.
    if (words.size() < 2 || !parse_milliseconds(words[1], at_ms, too_large)) {
        if (too_large) {
            return "expected a time of at most " + max_time_text() + ", what the simulated clock can hold, not " +
                   quoted(words[1]);
        }
        return "expected a time in whole milliseconds after 'at'" +
               (words.size() < 2 ? std::string() : ", not " + quoted(words[1]));
    }
    // Only timed lines are compared with each other: after "at 100 ..." and "at write 5 ...", a
    // line "at 50 ..." is refused with a reference to the first of them. The same time twice is
    // fine.
    if (at_ms < previous_ms) {
        return "expected a time of " + std::to_string(previous_ms) + " ms or later (line " +
               std::to_string(previous_line) + "), not " + words[1] + ": times must not go back";
    }
    if (words.size() < 3) {
        return "expected a command after 'at " + words[1] + "': " + verb_list();
    }
    if (state.quit_line != 0) {
        return "expected nothing after the quit on line " + std::to_string(state.quit_line);
    }
    for (const ScriptVerb &verb : script_verbs()) {
        if (words[2] == verb.name) {
            std::vector<std::string> arguments(words.begin() + 3, words.end());
            command = ScriptCommand{at_ms, line, text, {}};
            // The verb's parser fills in the action of the command just built and may change the
            // state, and its error text becomes the line's.
            return verb.parse(arguments, line, state, command.action);
        }
    }
    return "expected a command (" + verb_list() + "), not " + quoted(words[2]);
}

} // namespace

// Only blanks and tabs separate words and there is no quoting, so a file name with a blank in it
// becomes two words. Runs of blanks yield no empty words, and a blank line yields an empty list;
// parse_script relies on both.
std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    // The last word has no separator after it when the line ends there, so it is still waiting to
    // be added.
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// The one table that parsing and the error texts share: a verb added here is recognised after both
// kinds of trigger and listed in the messages. It is built at the first call and lives until the
// program ends, so references into it stay valid.
const std::vector<ScriptVerb> &script_verbs()
{
    static const std::vector<ScriptVerb> verbs = {
        {"press", "X Y", parse_press},
        {"move", "X Y", parse_move},
        {"release", "", parse_release},
        {"screenshot", "FILE", parse_screenshot},
        {"status", "", parse_status},
        {"card", "remove|insert|refuse BLOCK|tear half|erased", parse_card},
        {"power-cycle", "", parse_power_cycle},
        {"trace", "on [FILTER]|off",
         [](const std::vector<std::string> &w, unsigned, ScriptParseState &, ScriptAction &a) {
             // The parser signature of the table has no place for the verb's name, which the
             // parser shared by trace and profile needs, so a lambda supplies it.
             return parse_seeing("trace", w, a);
         }},
        {"profile", "start|stop",
         [](const std::vector<std::string> &w, unsigned, ScriptParseState &, ScriptAction &a) {
             return parse_seeing("profile", w, a);
         }},
        {"record", "start FILE|stop", parse_record},
        {"quit", "", parse_quit},
    };
    return verbs;
}

bool parse_script(std::istream &in, const std::string &name, Script &script, std::string &error)
{
    // Whatever the script held before is dropped. After a failure it keeps the commands up to the
    // bad line, so a caller must go by the result.
    script = Script{name, {}, {}, {}, {}};
    ScriptParseState state;
    std::string text;
    unsigned line = 0;
    while (std::getline(in, text)) {
        // Counted before blank lines and comments are skipped, so that the numbers in messages
        // match the file.
        ++line;
        if (!text.empty() && text.back() == '\r') {
            text.pop_back(); // a file written with CR LF line ends
        }
        std::vector<std::string> words = split_words(text);
        // A comment needs a line of its own: in "at 5 quit # done" the last two words count as
        // arguments, and quit is refused as being followed by 2 words.
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        // The lower bound for the next time comes from the last timed command. Write triggers go
        // to the other list and do not move it.
        uint64_t previous_ms = script.commands.empty() ? 0 : script.commands.back().at_ms;
        unsigned previous_line = script.commands.empty() ? 0 : script.commands.back().line;
        ScriptCommand command;
        bool on_write = false;
        std::string expected = parse_line(text, line, previous_ms, previous_line, state, command, on_write);
        if (!expected.empty()) {
            error = name + ":" + std::to_string(line) + ": " + expected;
            return false;
        }
        (on_write ? script.on_writes : script.commands).push_back(std::move(command));
    }
    script.outputs = std::move(state.outputs);
    script.refused_blocks = std::move(state.refused_blocks);
    return true;
}

bool load_script(const std::string &file, Script &script, std::string &error)
{
    // Read whole first: a stream would take a directory, or a read that fails half-way, for
    // the end of the file.
    std::string text;
    // A size limit applies to the whole file. Its name is passed on as the script's name, which
    // stands in front of every parse and run error.
    if (!read_input("the script", file, kMaxScriptBytes, text, error)) {
        return false;
    }
    std::istringstream in(text);
    return parse_script(in, file, script, error);
}

std::optional<uint64_t> ScriptRunner::next_ms() const
{
    // No value means that no timed command is left. Write triggers may still be waiting, but they
    // have no time to report.
    if (next_ >= script_.commands.size()) {
        return std::nullopt;
    }
    return script_.commands[next_].at_ms;
}

bool ScriptRunner::run_command(const ScriptCommand &command, ScriptTarget &target, std::string &error)
{
    std::string failure = command.action(target);
    if (!failure.empty()) {
        // The same "name:line: reason" form as a parse error, so a command that fails during the
        // run also points to its line.
        error = script_.name + ":" + std::to_string(command.line) + ": " + failure;
        return false;
    }
    return true;
}

bool ScriptRunner::run_due(uint64_t now_ms, ScriptTarget &target, std::string &error)
{
    // Commands due at the same time run in one call, in the order of their lines. The quit flag is
    // tested before each one, since it can also be set from outside the script through
    // Run::request_quit.
    while (next_ < script_.commands.size() && script_.commands[next_].at_ms <= now_ms && !target.quit) {
        // The index moves on before the action runs, so a command that failed is not run again by
        // a later call.
        if (!run_command(script_.commands[next_++], target, error)) {
            return false;
        }
    }
    return true;
}

bool ScriptRunner::run_writes_due(uint64_t writes, ScriptTarget &target, std::string &error)
{
    // With triggers at 3, 3 and 5, the call for write 3 runs the first two and the third waits for
    // write 5. Run calls this from inside the card's write, so these actions happen while the
    // board is still in run_for.
    while (next_write_ < script_.on_writes.size() && script_.on_writes[next_write_].at_ms <= writes && !target.quit) {
        if (!run_command(script_.on_writes[next_write_++], target, error)) {
            return false;
        }
    }
    return true;
}

bool run_until(ScriptRunner &runner, sim::Time end, ScriptTarget &target, std::string &error)
{
    // A command due exactly at `end` still belongs to this call. With the board at 0, end at 20 ms
    // and commands at 5 and 20, the board runs 5 ms, then 15 ms, each followed by its command, and
    // nothing is left for the final run.
    for (std::optional<uint64_t> due = runner.next_ms(); due && sim::milliseconds(*due) <= end && !target.quit;
         due = runner.next_ms()) {
        sim::Time at = sim::milliseconds(*due);
        sim::Board &board = target.board(); // each time: a power cycle builds a new one
        // The board may already have reached the time, as with a command at 0 on a board that
        // starts at 0; the difference is taken only when it is positive.
        if (board.now() < at) {
            board.run_for(at - board.now());
            if (board.processor().stopped()) {
                // This is no failure, hence true. The runner's index has not moved, so the next
                // call finds the same command due.
                return true; // a debugger stopped the processor: the command waits for its time
            }
        }
        // If a write trigger asked to quit during run_for above, this runs nothing and the loop
        // ends.
        if (!runner.run_due(*due, target, error)) {
            return false;
        }
    }
    // Covers the stretch after the last command, or all of it if none was due. After a quit the
    // board is not run any further. The board is asked for again because the last command may have
    // replaced it.
    if (!target.quit && target.board().now() < end) {
        target.board().run_for(end - target.board().now());
    }
    return true;
}

bool run_script(const Script &script, uint64_t end_ms, ScriptTarget &target, std::string &error)
{
    // A fresh runner starts at the first command, so each call plays the script from its
    // beginning. Only the timed commands are driven from here: write triggers need a caller of
    // run_writes_due, as Run is.
    ScriptRunner runner(script);
    return run_until(runner, sim::milliseconds(end_ms), target, error);
}

} // namespace camsim

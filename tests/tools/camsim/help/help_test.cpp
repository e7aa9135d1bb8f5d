// camsim --help is where a user learns the script's commands, so a command the parser takes
// but the help leaves out is one nobody finds. The parser's own table is the list to hold the
// help to: each command, and each form of its words ("card remove", "card tear half"...),
// must be on a line of the help's script section that names that command.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/camsim/options.h"
#include "tools/camsim/script.h"

namespace {

// The help's lines for one command: those of the script section that start "  at MS VERB".
std::vector<std::string> help_lines_of(const std::string &usage, const std::string &verb)
{
    std::vector<std::string> lines;
    std::istringstream in(usage);
    std::string line;
    const std::string start = "  at MS " + verb;
    while (std::getline(in, line)) {
        if (line.compare(0, start.size(), start) == 0 && (line.size() == start.size() || line[start.size()] == ' ')) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The first word of each '|'-separated form of a command's arguments, as the table gives them.
std::vector<std::string> first_words_of_forms(const std::string &arguments)
{
    std::vector<std::string> words;
    std::istringstream forms(arguments);
    std::string form;
    while (std::getline(forms, form, '|')) {
        std::istringstream in(form);
        std::string word;
        if (in >> word) {
            words.push_back(word);
        }
    }
    return words;
}

TEST(CamsimHelp, ShowsEveryScriptCommandAndEachOfItsForms)
{
    const std::string usage = camsim::usage();
    ASSERT_FALSE(camsim::script_verbs().empty());
    for (const camsim::ScriptVerb &verb : camsim::script_verbs()) {
        SCOPED_TRACE(verb.name);
        const std::vector<std::string> lines = help_lines_of(usage, verb.name);
        ASSERT_FALSE(lines.empty()) << "--help shows no 'at MS " << verb.name << "' line";
        for (const std::string &word : first_words_of_forms(verb.arguments)) {
            bool shown = false;
            for (const std::string &line : lines) {
                shown = shown || line.find(" " + word) != std::string::npos;
            }
            EXPECT_TRUE(shown) << "--help's 'at MS " << verb.name << "' lines leave out '" << word << "'";
        }
    }
}

} // namespace

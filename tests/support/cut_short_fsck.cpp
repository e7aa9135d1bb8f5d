#include "tests/support/cut_short_fsck.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

namespace test_support {

namespace {

// fsck.fat's own lines on any volume: its version, that it changed nothing, the summary.
const std::vector<std::regex> &Boilerplate()
{
    static const std::vector<std::regex> lines = {
        std::regex(R"(fsck\.fat \d+\.\d+ \(\d{4}-\d\d-\d\d\))"),
        std::regex(R"(Leaving filesystem unchanged\.)"),
        std::regex(R"(.*: \d+ files, \d+/\d+ clusters)"),
    };
    return lines;
}

// The traces of a file cut short, and nothing more.
const std::vector<std::regex> &CutShortTraces()
{
    static const std::vector<std::regex> lines = {
        std::regex(R"(Reclaimed \d+ unused clusters \(\d+ bytes\)\.)"),
        std::regex(R"(Free cluster summary wrong \(\d+ vs\. really \d+\))"),
        std::regex(R"(  Auto-correcting\.)"),
        std::regex(R"(FATs differ but appear to be intact\.)"),
        std::regex(R"(  Using first FAT\.)"),
    };
    return lines;
}

// fsck.fat's summary, the last line of a check it carried through: without it nothing was
// checked (the tool missing, the image unreadable), and no output is no verdict.
const std::regex &Summary()
{
    static const std::regex line(R"(.*: \d+ files, \d+/\d+ clusters)");
    return line;
}

std::string LinesNotMatching(const std::string &output, bool traces_accepted)
{
    auto matches = [](const std::vector<std::regex> &list, const std::string &line) {
        return std::any_of(list.begin(), list.end(), [&](const std::regex &r) { return std::regex_match(line, r); });
    };
    std::string left;
    bool summarised = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        summarised = summarised || std::regex_match(line, Summary());
        bool accepted =
            line.empty() || matches(Boilerplate(), line) || (traces_accepted && matches(CutShortTraces(), line));
        if (!accepted) {
            left += line + "\n";
        }
    }
    if (!summarised) {
        left += "(no summary line: fsck.fat did not check the volume)\n";
    }
    return left;
}

} // namespace

std::string UnacceptedFsck(const std::string &output) { return LinesNotMatching(output, true); }

std::string UnexpectedFsck(const std::string &output) { return LinesNotMatching(output, false); }

} // namespace test_support

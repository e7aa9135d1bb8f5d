// Fuzzer of camsim's script parser (tools/camsim/script.cpp): any text at all, as --script would
// read it.
//
// What is a finding: a crash, a sanitizer report, a parse that does not end, a script accepted
// whose times go back or pass the limit, or whose lines are out of order, and a refusal whose
// message does not name the file and line or shows a control byte raw or runs on without bound.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/camsim/script.h"
#include "tools/camsim/words.h"

namespace {

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "script fuzzer finding: %s\n", what.c_str());
    std::abort();
}

constexpr size_t kMaxMessage = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    camsim::Script script;
    std::string error;
    if (camsim::parse_script(in, "fuzz.txt", script, error)) {
        uint64_t previous_ms = 0;
        unsigned previous_line = 0;
        for (const camsim::ScriptCommand &c : script.commands) {
            if (c.at_ms < previous_ms || c.at_ms > camsim::kMaxTimeMs) {
                finding("a command at " + std::to_string(c.at_ms) + " ms after one at " + std::to_string(previous_ms));
            }
            if (c.line <= previous_line) {
                finding("command lines out of order");
            }
            if (!c.action) {
                finding("a command without an action, line " + std::to_string(c.line));
            }
            previous_ms = c.at_ms;
            previous_line = c.line;
        }
        return 0;
    }
    if (error.rfind("fuzz.txt:", 0) != 0) {
        finding("a refusal that does not name the file: " + error.substr(0, 200));
    }
    if (error.size() > kMaxMessage) {
        finding("a refusal of " + std::to_string(error.size()) + " bytes");
    }
    for (char c : error) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            finding("a refusal showing a control byte raw: " + error.substr(0, 200));
        }
    }
    return 0;
}

// camsim's looks inside the board: --trace (every register access, the exceptions and model
// errors), --profile (the board image's cycles by call stack) and --vcd (a logic-analyser
// capture of the buses), and the commands that switch them while a run goes on, the same from
// a script, GDB's monitor and the window:
//
//     trace on [FILTER]   trace again (FILTER, as --trace-only, replaces the filter)
//     trace off           stop tracing (what was traced stays in the file)
//     profile start       throw away what was gathered and gather from here
//     profile stop        stop gathering: the profile holds the span since its start
//
// A trace and a capture are written as the run goes, through a buffer; a profile is written at
// the end. A write that fails (a full disk) ends the run with exit code 1 and the reason.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/observe/functions.h"
#include "sim/observe/observers.h"
#include "sim/observe/profile.h"
#include "sim/observe/trace.h"
#include "sim/observe/vcd.h"

namespace sim {
class Board;
struct ArmImage;
} // namespace sim

namespace camsim {

struct Options;
class InputFiles;

// Checks a command's words ("trace", "on", "ssi0"): an error text saying what was expected,
// empty when it is well formed.
std::string check_seeing_command(const std::vector<std::string> &words);

class Seeing {
public:
    // Opens the outputs the options name; nullptr with `error` set when one cannot be
    // written (or is an input). `image`: the board image, for --profile and for naming
    // functions (nullptr on the PC processor).
    static std::unique_ptr<Seeing> open(const Options &options, const InputFiles &inputs, const sim::ArmImage *image,
                                        std::string &error);
    ~Seeing();

    // Watches a board (the first, and each a power cycle brings); an error text for a
    // --trace-only item the board does not have.
    std::string attach(sim::Board &board);
    // One of the commands above; an error text, empty on success.
    std::string command(const std::vector<std::string> &words);
    // Why the run must end: an output could not be written. Empty while all is well.
    const std::string &failure() const { return failure_; }
    // Writes what is left (the capture's last changes, the profile); false with failure() set.
    bool finish(const InputFiles &inputs);

private:
    Seeing() = default;
    struct Stream;
    sim::ObserverOutput &stream_output(std::unique_ptr<Stream> &stream, const char *option, const std::string &path,
                                       std::string &error);

    std::string failure_;
    std::unique_ptr<Stream> trace_stream_, vcd_stream_;
    std::unique_ptr<sim::Trace> trace_;
    std::unique_ptr<sim::Vcd> vcd_;
    sim::FunctionNames functions_;
    bool have_functions_ = false;
    std::unique_ptr<sim::Profile> profile_;
    std::string profile_file_;
    std::vector<std::string> trace_only_;
    sim::Observers observers_;
    sim::Board *board_ = nullptr;
};

} // namespace camsim

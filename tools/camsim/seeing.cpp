/*
 * Opens the trace, VCD and profile outputs a run asks for, hooks their observers to the board and
 * its processor, and carries out script commands that switch them. Trace and VCD text passes
 * through an ObserverOutput into a Stream and so to the file as the run goes, while the profile is
 * gathered in memory and written at the end. The order is open, then attach for the first board
 * and again for each one that replaces it, then finish while the last board still exists. The
 * streams and the profile share one failure text, and finish reports success only if it is empty.
 */
#include "tools/camsim/seeing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/arm/arm_processor.h"
#include "sim/board/board.h"
#include "tools/camsim/files.h"
#include "tools/camsim/options.h"
#include "tools/camsim/words.h"

namespace camsim {

// A file written as the run goes: pieces of the observer's buffer, straight into the file. The
// first write that fails closes it and says why; the run then ends.
struct Seeing::Stream {
    std::string option;
    std::string path;
    int fd = -1;
    // Points at the owning Seeing's failure_, which all its streams share, so the Seeing must
    // outlive the stream.
    std::string *failure = nullptr;
    std::unique_ptr<sim::ObserverOutput> output;

    ~Stream()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    void write(std::string_view bytes)
    {
        // A write may take only part of the bytes: if 1000 of 4096 are taken, the remaining 3096
        // go round again. Once fd is -1, bytes are dropped silently.
        while (fd >= 0 && !bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero counts as a failure too, otherwise the loop could spin without progress.
            if (n <= 0) {
                fail(n < 0 ? std::strerror(errno) : "nothing was written");
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    void fail(const std::string &why)
    {
        // Only the first failure is kept, whichever stream it came from.
        if (failure->empty()) {
            *failure = option + ": cannot write " + quoted_file(path) + ": " + why;
        }
        ::close(fd);
        fd = -1;
    }
    bool close()
    {
        // The flush has to come before the descriptor is closed, since it sends the buffered rest
        // through write().
        output->flush();
        if (fd >= 0 && ::close(fd) != 0) {
            // The descriptor is already given up here, so it is forgotten before fail(), which
            // would otherwise close the same number a second time.
            fd = -1;
            fail(std::strerror(errno));
        }
        fd = -1;
        return failure->empty();
    }
};

// Checks form only and returns an empty text when the words are well formed. Whether a filter's
// names exist is left to set_filter, and whether there is a trace or profile at all to
// Seeing::command.
std::string check_seeing_command(const std::vector<std::string> &words)
{
    if (!words.empty() && words[0] == "trace") {
        if (words.size() == 2 && words[1] == "off") {
            return {};
        }
        std::vector<std::string> items;
        if (words.size() >= 2 && words.size() <= 3 && words[1] == "on" &&
            (words.size() == 2 || sim::split_trace_filter(words[2], items))) {
            return {};
        }
        return "expected 'trace on [DEVICE[.REGISTER],...]' or 'trace off'";
    }
    if (!words.empty() && words[0] == "profile") {
        if (words.size() == 2 && (words[1] == "start" || words[1] == "stop")) {
            return {};
        }
        return "expected 'profile start' or 'profile stop'";
    }
    return "expected trace or profile";
}

// Returns a usable reference even when opening fails, so callers must look at `error` before going
// on. The lambda's plain pointer stays valid because the Stream is on the heap and owns the output
// that calls it.
sim::ObserverOutput &Seeing::stream_output(std::unique_ptr<Stream> &stream, const char *option, const std::string &path,
                                           std::string &error)
{
    stream = std::make_unique<Stream>();
    stream->option = option;
    stream->path = path;
    stream->failure = &failure_;
    stream->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (stream->fd < 0) {
        error = std::string(option) + ": cannot write " + quoted_file(path) + ": " + std::strerror(errno);
    }
    Stream *s = stream.get();
    stream->output = std::make_unique<sim::ObserverOutput>([s](std::string_view bytes) { s->write(bytes); });
    return *stream->output;
}

// `error` must be empty on entry, as any text in it after stream_output is taken as a failure to
// open.
std::unique_ptr<Seeing> Seeing::open(const Options &options, const InputFiles &inputs, const sim::ArmImage *image,
                                     std::string &error)
{
    std::unique_ptr<Seeing> seeing(new Seeing());
    // All three names are checked before any file is opened, because opening truncates: an output
    // naming an input file would empty it.
    for (const auto &[option, file] : {std::pair<const char *, std::string>{"--trace", options.trace_file},
                                       {"--vcd", options.vcd_file},
                                       {"--profile", options.profile_file}}) {
        if (std::string refused = file.empty() ? std::string() : inputs.refusal(file); !refused.empty()) {
            error = std::string(option) + ": " + refused;
            return nullptr;
        }
    }
    if (image != nullptr) {
        seeing->functions_ = sim::FunctionNames(*image);
        seeing->have_functions_ = true;
    }
    if (!options.trace_file.empty()) {
        sim::ObserverOutput &out = seeing->stream_output(seeing->trace_stream_, "--trace", options.trace_file, error);
        if (!error.empty()) {
            return nullptr;
        }
        seeing->trace_ = std::make_unique<sim::Trace>(out, options.trace_format == "jsonl" ? sim::TraceFormat::jsonl
                                                                                           : sim::TraceFormat::text);
        seeing->observers_.add(*seeing->trace_);
        // The filter is only split here; attach applies it, once the trace has a board.
        if (!options.trace_only.empty() && !sim::split_trace_filter(options.trace_only, seeing->trace_only_)) {
            error = "--trace-only: an empty item in " + quoted(options.trace_only);
            return nullptr;
        }
    }
    if (!options.vcd_file.empty()) {
        sim::ObserverOutput &out = seeing->stream_output(seeing->vcd_stream_, "--vcd", options.vcd_file, error);
        if (!error.empty()) {
            return nullptr;
        }
        seeing->vcd_ = std::make_unique<sim::Vcd>(out);
        std::vector<std::string> names;
        if (!options.vcd_only.empty() && !sim::split_trace_filter(options.vcd_only, names)) {
            error = "--vcd-only: an empty signal name in " + quoted(options.vcd_only);
            return nullptr;
        }
        if (std::string refused = seeing->vcd_->choose(names); !refused.empty()) {
            error = "--vcd-only: " + refused;
            return nullptr;
        }
        seeing->observers_.add(*seeing->vcd_);
    }
    if (!options.profile_file.empty()) {
        if (image == nullptr) {
            error = "--profile profiles the board image: it needs --elf";
            return nullptr;
        }
        seeing->profile_ = std::make_unique<sim::Profile>(seeing->functions_);
        seeing->profile_file_ = options.profile_file;
    }
    return seeing;
}

// Defined here because destroying the stream pointers needs the complete Stream type.
Seeing::~Seeing() = default;

std::string Seeing::attach(sim::Board &board)
{
    // Must be read before board_ is set. On later boards the --trace-only filter is not applied
    // again, so one set since by 'trace on FILTER' is not overwritten.
    bool first = board_ == nullptr;
    board_ = &board;
    auto *arm = dynamic_cast<sim::ArmProcessor *>(&board.processor());
    if (trace_) {
        trace_->attach(board, &board.processor(), have_functions_ ? &functions_ : nullptr);
        if (first && !trace_only_.empty()) {
            if (std::string wrong = trace_->set_filter(trace_only_); !wrong.empty()) {
                return "--trace-only: " + wrong;
            }
        }
    }
    if (vcd_) {
        vcd_->attach(board);
    }
    if (!observers_.empty()) {
        // Trace and VCD reach the board through one joined observer; the profile is hooked to the
        // processor instead.
        board.set_observer(observers_.seam());
    }
    if (profile_ && arm != nullptr) {
        // A new processor does not continue the calls the old one was in, so the stacks are begun
        // afresh while the profile object itself is kept.
        if (!first) {
            profile_->restart_stacks();
        }
        arm->set_cycle_observer(profile_.get());
    }
    return {};
}

std::string Seeing::command(const std::vector<std::string> &words)
{
    // This check is what makes words[0] and words[1] below valid to read.
    if (std::string wrong = check_seeing_command(words); !wrong.empty()) {
        return wrong;
    }
    if (words[0] == "trace") {
        if (!trace_) {
            return "trace " + words[1] + ": there is no trace to switch (no --trace FILE)";
        }
        if (words.size() == 3) {
            std::vector<std::string> items;
            // The result can be ignored, as the check above has already split the same word
            // successfully.
            sim::split_trace_filter(words[2], items);
            // The filter is set before the trace is switched, so a refused filter returns with the
            // on/off state untouched. With plain 'trace on' this step is skipped and set_filter is
            // not called.
            if (std::string wrong = trace_->set_filter(items); !wrong.empty()) {
                return "trace on: " + wrong;
            }
        }
        trace_->set_on(words[1] == "on");
        return {};
    }
    if (!profile_) {
        return "profile " + words[1] + ": there is no profile to gather (no --profile FILE)";
    }
    if (words[1] == "start") {
        profile_->start();
    } else {
        profile_->stop();
    }
    return {};
}

bool Seeing::finish(const InputFiles &inputs)
{
    // Observers are unhooked first, so that the board reports nothing more to outputs about to be
    // closed.
    if (board_ != nullptr) {
        board_->set_observer(nullptr);
        if (auto *arm = dynamic_cast<sim::ArmProcessor *>(&board_->processor())) {
            arm->set_cycle_observer(nullptr);
        }
    }
    if (trace_stream_) {
        trace_stream_->close();
    }
    if (vcd_) {
        // The VCD is finished before its stream is closed, while its output can still reach the
        // file. The result of close() is not needed, since a failure is recorded in failure_.
        vcd_->finish();
        vcd_stream_->close();
    }
    // Skipped after an earlier failure, so no profile is written then and the first error text
    // stands.
    if (profile_ && failure_.empty()) {
        if (std::string failed = write_output(profile_file_, profile_->collapsed(), inputs); !failed.empty()) {
            failure_ = "--profile: " + failed;
        }
    }
    return failure_.empty();
}

} // namespace camsim

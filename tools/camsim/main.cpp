// camsim: the camera viewer's firmware on the board models, in a window or headless.
//
// main() goes through its phases in order: the options; the inputs, every one checked before
// anything runs; the board with its window and debugger; the run; the end of the run, which lets
// a card write finish; the report. A phase that fails says why and ends camsim with its code.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <tuple>

#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/arm/arm_image.h"
#include "sim/board/board.h"
#include "sim/parts/frame_source.h"
#include "tools/camsim/card_image.h"
#include "tools/camsim/default_card.h"
#include "tools/camsim/files.h"
#include "tools/camsim/gdb_server.h"
#include "tools/camsim/options.h"
#include "tools/camsim/recording.h"
#include "tools/camsim/run.h"
#include "tools/camsim/script.h"
#include "tools/camsim/seeing.h"
#include "tools/camsim/stats.h"
#include "tools/camsim/window.h"
#include "tools/camsim/words.h"

namespace {

// How much longer a run may go on for the firmware to finish writing the card; a save takes
// about a second of simulated time, one on a volume with many FAT copies far longer (the
// manual, docs/camsim.md, says so).
constexpr sim::Time kCardFinishLimit = 60 * sim::kSecond;
// The headless loop looks for a signal this often in simulated time.
constexpr sim::Time kHeadlessStep = 100 * sim::kMillisecond;
// How long the GDB server waits for its client at a time while it holds the processor: the
// window draws, and a signal is noticed, in between.
constexpr int kGdbWaitMs = 15;

std::atomic<bool> interrupted{false};

void on_signal(int) { interrupted = true; }

// SIGINT and SIGTERM end the run as a quit does, so that a card write under way can finish
// and the image is flushed; a second one ends camsim at once.
void catch_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A phase's outcome: go on, or end camsim with this exit code.
using Stop = std::optional<int>;

Stop refuse(const std::string &why)
{
    std::cerr << "camsim: " << why << "\n";
    return 2;
}

// What camsim reads, all of it read and checked before the run.
struct Inputs {
    camsim::Script script;
    std::shared_ptr<camsim::CardImage> card;
    sim::ArmImage arm_image;
    // What no output may write over; the run's screenshots check against it to the end.
    camsim::InputFiles files;
};

// Which firmware runs, in words: the title, the console and the last line say it.
std::string what_runs(const camsim::Options &options)
{
    if (options.elf_file.empty()) {
        return "the PC build of the firmware";
    }
    return "the board image " + camsim::quoted_file(options.elf_file) + " on the Arm processor";
}

// The same, short enough for the window's title.
std::string title_label(const camsim::Options &options)
{
    if (options.elf_file.empty()) {
        return "PC build";
    }
    return std::filesystem::path(options.elf_file).filename().string() + " on the Arm processor";
}

Stop options_phase(int argc, char **argv, camsim::Options &options)
{
    std::string error;
    if (!camsim::parse_options(argc, argv, options, error)) {
        std::cerr << "camsim: " << error << "\n" << camsim::usage_hint();
        return 2;
    }
    if (options.help) {
        std::cout << camsim::usage();
        return 0;
    }
    return std::nullopt;
}

Stop script_input(camsim::Options &options, Inputs &inputs)
{
    std::string error;
    if (options.script_file.empty()) {
        return std::nullopt;
    }
    // A script is read whole before the run starts, so that a malformed line costs no run.
    if (!camsim::load_script(options.script_file, inputs.script, error)) {
        return refuse(error);
    }
    const camsim::Script &script = inputs.script;
    if (options.run_ms != 0 && script.last_ms() > options.run_ms) {
        return refuse(options.script_file + ":" + std::to_string(script.commands.back().line) + ": its time, " +
                      std::to_string(script.last_ms()) + " ms, lies beyond --run-ms " + std::to_string(options.run_ms));
    }
    if (options.headless && options.run_ms == 0) {
        options.run_ms = script.last_ms(); // the run ends with the script's last command
    }
    return std::nullopt;
}

Stop camera_input(camsim::Options &options)
{
    if (options.camera == "pattern") {
        if (camsim::unusable_input("pattern", 0).empty()) {
            std::printf("camsim: --camera pattern is the test scene; the picture file named pattern here is "
                        "--camera ./pattern\n");
        }
        return std::nullopt;
    }
    // A picture or clip that cannot be had is the command line's fault: nothing runs. A file is
    // looked at before FFmpeg or libpng opens it, which would wait on a FIFO or read a device
    // without end; a capture device and an image-sequence pattern are FFmpeg's to open.
    const std::string &camera = options.camera;
    bool device = camera == "webcam" || camera.starts_with("/dev/video");
    if (!device && camera.find('%') == std::string::npos) {
        if (std::string reason = camsim::unusable_input(camera, camsim::kMaxClipFileBytes); !reason.empty()) {
            return refuse("--camera: cannot read " + camsim::quoted_file(camera) + ": " + reason);
        }
    }
    std::string note;
    if (std::string failure = camsim::open_camera(options, note); !failure.empty()) {
        return refuse(failure);
    }
    std::fputs(note.c_str(), stdout);
    return std::nullopt;
}

// The SD card's image: named, none, or the default one, made on first use.
Stop card_input(camsim::Options &options, Inputs &inputs)
{
    std::string error;
    if (options.sd_image == "none") {
        return std::nullopt;
    }
    std::string path = options.sd_image;
    if (path.empty()) {
        path = camsim::default_card_image_path();
        bool created = false;
        if (path.empty()) {
            return refuse("there is no home directory for the default SD card image; name one with --sd FILE");
        }
        if (!camsim::ensure_default_card_image(path, created, error)) {
            return refuse(error);
        }
        std::fputs(camsim::default_card_message(path, created).c_str(), stdout);
    }
    inputs.card = camsim::CardImage::open(path, error);
    if (!inputs.card || !camsim::card_holds(*inputs.card, options.board.sd_card.kind, error)) {
        return refuse(error);
    }
    options.board.sd_store = inputs.card;
    if (inputs.card->read_only()) {
        options.board.sd_card.write_protected = true;
        std::printf("camsim: the SD card image %s may not be written: the card is write-protected, its writes fail\n",
                    camsim::quoted_file(inputs.card->path()).c_str());
    }
    return std::nullopt;
}

// The script's card commands, against the card now known: a bad block is as much the script's
// fault as any other bad value, and costs no run.
Stop script_card_check(const Inputs &inputs)
{
    for (const auto &[line, block] : inputs.script.refused_blocks) {
        std::string where = inputs.script.name + ":" + std::to_string(line) + ": card refuse: ";
        if (!inputs.card) {
            return refuse(where + "the slot is given no card (--sd none)");
        }
        if (block >= inputs.card->blocks()) {
            return refuse(where + "block " + std::to_string(block) + " lies past the card's last block, " +
                          std::to_string(inputs.card->blocks() - 1));
        }
    }
    return std::nullopt;
}

// The board image and its ROM are checked whole before anything runs.
Stop arm_input(const camsim::Options &options, Inputs &inputs)
{
    std::string error;
    if (options.elf_file.empty()) {
        return std::nullopt;
    }
    for (const auto &[option, what, path] : {std::tuple{"--elf", "the board image", options.elf_file},
                                             std::tuple{"--rom", "the ROM image", options.rom()}}) {
        // One that is not there is the loader's to report, as it reports one it cannot open.
        std::error_code ignored;
        if (!std::filesystem::exists(path, ignored)) {
            continue;
        }
        if (std::string reason = camsim::unusable_input(path, camsim::kMaxImageFileBytes); !reason.empty()) {
            return refuse(std::string(option) + ": cannot read " + what + " " + camsim::quoted_file(path) + ": " +
                          reason);
        }
    }
    if (!sim::ArmImage::load(options.elf_file, options.rom(), inputs.arm_image, error)) {
        return refuse(error);
    }
    return std::nullopt;
}

Stop inputs_phase(camsim::Options &options, Inputs &inputs)
{
    Stop stop;
    if ((stop = script_input(options, inputs)) || (stop = camera_input(options)) ||
        (stop = card_input(options, inputs)) || (stop = script_card_check(inputs)) ||
        (stop = arm_input(options, inputs))) {
        return stop;
    }
    // No output may be one of the inputs: the card image least of all.
    inputs.files = camsim::inputs_of(options, inputs.card ? inputs.card->path() : std::string());
    if (std::string refused = camsim::refused_output(options, inputs.script, inputs.files); !refused.empty()) {
        return refuse(refused);
    }
    return std::nullopt;
}

// The board, its window and its debugger, once every input is known to be good.
struct Session {
    std::unique_ptr<camsim::Window> window;
    // Before the run, which records into it: it outlives the run.
    std::unique_ptr<camsim::Recording> recording;
    // The trace, the capture and the profile (tools/camsim/seeing.h), watching every board of
    // the run: it outlives the run too.
    std::unique_ptr<camsim::Seeing> seeing;
    std::string seeing_refused; // what the first board refused of it (a --trace-only item)
    std::unique_ptr<camsim::Run> run;
    std::unique_ptr<camsim::GdbServer> gdb;
    bool ran = true; // false: the run ended by a failure, told when it happened
};

Stop board_phase(const camsim::Options &options, Inputs &inputs, Session &session)
{
    std::string error;
    if (!options.headless) {
        session.window = camsim::Window::open(options.zoom, title_label(options), error);
        if (!session.window) {
            std::cerr << "camsim: " << error << "\n"
                      << "camsim: without a display, run with --headless and --run-ms N or --script FILE\n";
            return 2;
        }
    }
    catch_signals();

    if (!options.trace_file.empty() || !options.vcd_file.empty() || !options.profile_file.empty()) {
        session.seeing =
            camsim::Seeing::open(options, inputs.files, options.elf_file.empty() ? nullptr : &inputs.arm_image, error);
        if (!session.seeing) {
            return refuse(error);
        }
    }
    rom::install();
    // The board, built again with the same configuration and card at each power cycle.
    auto make_board = [&options, &inputs, &session](sim::Time start) {
        auto made = options.elf_file.empty() ? std::make_unique<sim::Board>(options.board, start)
                                             : std::make_unique<sim::Board>(options.board, inputs.arm_image, start);
        if (session.seeing) {
            std::string refused = session.seeing->attach(*made);
            if (session.seeing_refused.empty()) {
                session.seeing_refused = refused;
            }
        }
        made->start(__vector_table);
        return made;
    };
    session.recording = std::make_unique<camsim::Recording>(options.record_fps, inputs.files);
    session.run =
        std::make_unique<camsim::Run>(make_board, inputs.script, inputs.card ? inputs.card->path() : std::string());
    session.run->guard_inputs(inputs.files);
    session.run->set_recording(*session.recording);
    if (!session.seeing_refused.empty()) {
        return refuse(session.seeing_refused);
    }
    if (camsim::Seeing *seeing = session.seeing.get()) {
        session.run->set_seeing([seeing](const std::vector<std::string> &words) { return seeing->command(words); },
                                [seeing] { return seeing->failure(); });
    }
    if (!options.record_file.empty()) {
        if (std::string failure = session.run->start_recording(options.record_file, true); !failure.empty()) {
            return refuse("--record: " + failure);
        }
    }
    std::printf("camsim: running %s, with %s\n", what_runs(options).c_str(),
                camsim::fitted_board_words(options.board.eeprom).c_str());
    std::fflush(stdout);

    if (options.gdb_port >= 0) {
        session.gdb = camsim::GdbServer::listen(static_cast<uint16_t>(options.gdb_port), options.gdb_wait, error);
        if (!session.gdb) {
            return refuse(error);
        }
        camsim::GdbServer &gdb = *session.gdb;
        gdb.attach(*session.run, inputs.arm_image);
        session.run->set_debugger([&gdb] { return gdb.service(kGdbWaitMs); }, [&gdb] { return gdb.state_text(); });
        std::printf("camsim: GDB server listening on 127.0.0.1:%u%s\n", gdb.port(),
                    options.gdb_wait ? "; the processor waits for GDB before its first instruction" : "");
        std::fflush(stdout);
    }
    return std::nullopt;
}

// The run itself, to its end, a quit or a failure; then the screenshot of its end. The exit
// code so far.
int run_phase(const camsim::Options &options, Session &session)
{
    camsim::Run &run = *session.run;
    std::string error;
    int code = 0;
    sim::Time end = sim::milliseconds(options.run_ms);
    bool &ran = session.ran;
    if (session.window) {
        ran = session.window->run(run, end, interrupted, error);
    } else {
        while (ran && run.board().now() < end && !run.quit_requested() && !interrupted) {
            ran = run.advance_to(std::min(end, run.board().now() + kHeadlessStep), error);
        }
        if (ran && interrupted) {
            std::cerr << "camsim: interrupted at " << run.board().now() / sim::kMillisecond << " ms\n";
            code = 1;
        }
    }
    if (!ran) {
        std::cerr << "camsim: " << error << "\n";
        code = 1;
    }
    if (ran && !options.screenshot_file.empty()) {
        error = run.screenshot(options.screenshot_file);
        if (!error.empty()) {
            std::cerr << "camsim: --screenshot: " << error << "\n";
            code = 1;
        }
    }
    return code;
}

// Ending the run must not cut a write to the user's card short. A debugger is let go first: its
// breakpoints would stop the processor again during the wait while the card, left alone, looked
// finished. True when nothing was left unfinished.
bool end_phase(Session &session)
{
    camsim::Run &run = *session.run;
    bool writing = run.writing_card();
    if (session.gdb) {
        session.gdb->finish(writing ? "camsim is ending its run; the firmware finishes writing the SD card without GDB"
                                    : "camsim is ending its run");
    }
    if (!writing) {
        return true;
    }
    bool finished;
    if (session.window) {
        finished = session.window->finish(run, kCardFinishLimit);
    } else {
        std::printf("camsim: the firmware is writing the SD card; running on until it is done, for at most %llu s of "
                    "simulated time\n",
                    static_cast<unsigned long long>(kCardFinishLimit / sim::kSecond));
        std::fflush(stdout);
        finished = run.finish_card_writes(kCardFinishLimit);
    }
    // A card left alone by a firmware that has halted was not finished with: it was abandoned.
    finished = finished && !run.board().halted();
    if (finished) {
        std::printf("camsim: the SD card write was done at %llu ms\n",
                    static_cast<unsigned long long>(run.board().now() / sim::kMillisecond));
        return true;
    }
    std::cerr << "camsim: the SD card write was cut short at " << run.board().now() / sim::kMillisecond << " ms"
              << (run.board().halted()
                      ? ": the firmware halted (" + run.board().halt_reason() + ")"
                      : ", after the " + std::to_string(kCardFinishLimit / sim::kSecond) + " s camsim waits")
              << "; the card image may be left inconsistent\n";
    return false;
}

// What the run did: the statistics, the last line, the card image flushed. The exit code.
int report_phase(const camsim::Options &options, const Inputs &inputs, Session &session, int code)
{
    const sim::Board &board = session.run->board();
    // Any Cortex-M3 image may run: one that is not this board's firmware has no daughter-board
    // kind to report.
    // The firmware's daughter-board kind is a 16-bit enumeration.
    std::optional<unsigned> daughter;
    if (uint16_t type = 0; board.read_symbol("g_eDaughterType", &type, sizeof type)) {
        daughter = type;
    }
    std::string stats = camsim::stats_json(board, daughter);
    if (!options.stats_file.empty()) {
        if (std::string failure = camsim::write_output(options.stats_file, stats, inputs.files); !failure.empty()) {
            std::cerr << "camsim: --stats: " << failure << "\n";
            code = 1;
        }
    }
    std::string found = daughter ? ", which found " + camsim::found_board_words(*daughter) : "";
    std::printf("camsim: %.0f ms simulated at %u Hz: %s%s; %s%s, %zu model error(s)\n",
                sim::to_milliseconds(board.now()), board.cpu_hz(), what_runs(options).c_str(), found.c_str(),
                board.halted() ? "halted: " : "running", board.halt_reason().c_str(), board.errors().messages().size());
    std::fputs(board.errors().lines("  model error: ").c_str(), stdout);
    if (inputs.card && !inputs.card->flush()) {
        std::cerr << "camsim: writing the SD card image " << camsim::quoted_file(inputs.card->path())
                  << " failed: " << inputs.card->failure() << "\n";
        code = 1;
    }
    return code;
}

int run_camsim(int argc, char **argv)
{
    camsim::Options options;
    if (Stop stop = options_phase(argc, argv, options)) {
        return *stop;
    }
    Inputs inputs;
    if (Stop stop = inputs_phase(options, inputs)) {
        return *stop;
    }
    Session session;
    if (Stop stop = board_phase(options, inputs, session)) {
        return *stop;
    }
    int code = run_phase(options, session);
    if (!end_phase(session)) {
        code = 1;
    }
    session.window.reset();
    // The trace's and capture's last pieces and the profile written; a failure that ended the
    // run has been told already.
    if (session.seeing && !session.seeing->finish(inputs.files) && session.ran) {
        std::cerr << "camsim: " << session.seeing->failure() << "\n";
        code = 1;
    }
    // The recording's file completed; a failure that ended the run has been told already.
    if (std::string failure = session.recording->stop_all(); !failure.empty() && session.ran) {
        std::cerr << "camsim: " << failure << "\n";
        code = 1;
    }
    return report_phase(options, inputs, session, code);
}

} // namespace

// Whatever goes wrong inside ends camsim with its message and exit code 1, never by a signal
// (an uncaught exception would abort it without --stats).
int main(int argc, char **argv)
{
    try {
        return run_camsim(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "camsim: " << e.what() << "\n";
        return 1;
    }
}

// camsim: the camera viewer's firmware on the board models, in a window or headless.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <memory>

#include "drivers/set_pinout.h"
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
#include "tools/camsim/stats.h"
#include "tools/camsim/window.h"
#include "tools/camsim/words.h"

namespace {

// How much longer a run may go on for the firmware to finish writing the card; a save takes
// about a second of simulated time, one on a volume with many FAT copies far longer (the
// README says so).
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

} // namespace

namespace {

int run_camsim(int argc, char **argv)
{
    camsim::Options options;
    std::string error;
    if (!camsim::parse_options(argc, argv, options, error)) {
        std::cerr << "camsim: " << error << "\n" << camsim::usage();
        return 2;
    }
    if (options.help) {
        std::cout << camsim::usage();
        return 0;
    }
    // A script is read whole before the run starts, so that a malformed line costs no run.
    camsim::Script script;
    if (!options.script_file.empty()) {
        if (!camsim::load_script(options.script_file, script, error)) {
            std::cerr << "camsim: " << error << "\n";
            return 2;
        }
        if (options.run_ms != 0 && script.last_ms() > options.run_ms) {
            std::cerr << "camsim: " << options.script_file << ":" << script.commands.back().line << ": its time, "
                      << script.last_ms() << " ms, lies beyond --run-ms " << options.run_ms << "\n";
            return 2;
        }
        if (options.headless && options.run_ms == 0) {
            options.run_ms = script.last_ms(); // the run ends with the script's last command
        }
    }

    // A picture, clip or device that cannot be had is the command line's fault: nothing runs.
    std::string camera_note;
    if (std::string failure = camsim::open_camera(options, camera_note); !failure.empty()) {
        std::cerr << "camsim: " << failure << "\n";
        return 2;
    }
    std::fputs(camera_note.c_str(), stdout);

    // The SD card's image: named, none, or the default one, made on first use.
    std::shared_ptr<camsim::CardImage> card_image;
    if (options.sd_image != "none") {
        std::string path = options.sd_image;
        if (path.empty()) {
            path = camsim::default_card_image_path();
            bool created = false;
            if (path.empty()) {
                std::cerr << "camsim: there is no home directory for the default SD card image; name one with --sd FILE\n";
                return 2;
            }
            if (!camsim::ensure_default_card_image(path, created, error)) {
                std::cerr << "camsim: " << error << "\n";
                return 2;
            }
            std::fputs(camsim::default_card_message(path, created).c_str(), stdout);
        }
        card_image = camsim::CardImage::open(path, error);
        if (!card_image || !camsim::card_holds(*card_image, options.board.sd_card.kind, error)) {
            std::cerr << "camsim: " << error << "\n";
            return 2;
        }
        options.board.sd_store = card_image;
        if (card_image->read_only()) {
            options.board.sd_card.write_protected = true;
            std::printf("camsim: the SD card image %s may not be written: the card is write-protected, its writes fail\n",
                        camsim::quoted_file(card_image->path()).c_str());
        }
    }
    // No output may be one of the inputs: the card image least of all.
    camsim::InputFiles inputs = camsim::inputs_of(options, card_image ? card_image->path() : std::string());
    if (std::string refused = camsim::refused_output(options, script, inputs); !refused.empty()) {
        std::cerr << "camsim: " << refused << "\n";
        return 2;
    }

    // The board image and its ROM are checked whole before anything runs.
    sim::ArmImage arm_image;
    if (!options.elf_file.empty()) {
        std::string rom = options.rom_file;
        if (rom.empty()) {
            rom = (std::filesystem::path(options.elf_file).parent_path() / "rom.elf").string();
        }
        if (!sim::ArmImage::load(options.elf_file, rom, arm_image, error)) {
            std::cerr << "camsim: " << error << "\n";
            return 2;
        }
    }

    // Only once every file is known to be good does a window open.
    std::unique_ptr<camsim::Window> window;
    if (!options.headless) {
        window = camsim::Window::open(options.zoom, error);
        if (!window) {
            std::cerr << "camsim: " << error << "\n"
                      << "camsim: without a display, run with --headless and --run-ms N or --script FILE\n";
            return 2;
        }
    }
    catch_signals();

    rom::install();
    // The board, built again with the same configuration and card at each power cycle.
    auto make_board = [&](sim::Time start) {
        auto made = options.elf_file.empty() ? std::make_unique<sim::Board>(options.board, start)
                                             : std::make_unique<sim::Board>(options.board, arm_image, start);
        made->start(__vector_table);
        return made;
    };
    camsim::Run run(make_board, script, card_image ? card_image->path() : std::string());
    run.guard_inputs(inputs);
    camsim::Recording recording(options.record_fps, inputs);
    run.set_recording(recording);
    if (!options.record_file.empty()) {
        if (std::string failure = run.start_recording(options.record_file, true); !failure.empty()) {
            std::cerr << "camsim: --record: " << failure << "\n";
            return 2;
        }
    }

    std::unique_ptr<camsim::GdbServer> gdb;
    if (options.gdb_port >= 0) {
        gdb = camsim::GdbServer::listen(static_cast<uint16_t>(options.gdb_port), options.gdb_wait, error);
        if (!gdb) {
            std::cerr << "camsim: " << error << "\n";
            return 2;
        }
        gdb->attach(run);
        run.set_debugger([&gdb] { return gdb->service(kGdbWaitMs); }, [&gdb] { return gdb->state_text(); });
        std::printf("camsim: GDB server listening on 127.0.0.1:%u%s\n", gdb->port(),
                    options.gdb_wait ? "; the processor waits for GDB before its first instruction" : "");
        std::fflush(stdout);
    }

    int code = 0;
    sim::Time end = sim::milliseconds(options.run_ms);
    bool ran = true;
    if (window) {
        ran = window->run(run, end, interrupted, error);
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

    // Ending the run must not cut a write to the user's card short.
    if (run.writing_card()) {
        bool finished;
        if (window) {
            finished = window->finish(run, kCardFinishLimit);
        } else {
            std::printf("camsim: the firmware is writing the SD card; running on until it is done, for at most %llu s of "
                        "simulated time\n",
                        static_cast<unsigned long long>(kCardFinishLimit / sim::kSecond));
            std::fflush(stdout);
            finished = run.finish_card_writes(kCardFinishLimit);
        }
        if (finished) {
            std::printf("camsim: the SD card write was done at %llu ms\n",
                        static_cast<unsigned long long>(run.board().now() / sim::kMillisecond));
        } else {
            std::cerr << "camsim: the firmware was still writing the SD card at " << run.board().now() / sim::kMillisecond
                      << " ms, after the " << kCardFinishLimit / sim::kSecond
                      << " s camsim waits; the card image may be left inconsistent\n";
            code = 1;
        }
    }
    if (gdb) {
        gdb->finish();
    }
    window.reset();
    // The recording's file completed; a failure that ended the run has been told already.
    if (std::string failure = recording.stop_all(); !failure.empty() && ran) {
        std::cerr << "camsim: " << failure << "\n";
        code = 1;
    }

    std::optional<unsigned> daughter;
    if (auto type = run.board().variable_if("g_eDaughterType", g_eDaughterType)) {
        daughter = static_cast<unsigned>(*type);
    }
    std::string stats = camsim::stats_json(run.board(), daughter);
    if (!options.stats_file.empty()) {
        if (std::string failure = camsim::write_output(options.stats_file, stats, inputs); !failure.empty()) {
            std::cerr << "camsim: --stats: " << failure << "\n";
            code = 1;
        }
    }
    std::string daughter_text = daughter ? "daughter board " + std::to_string(*daughter) + ", " : "";
    std::printf("camsim: %.0f ms simulated at %u Hz, %s%s%s, %zu model error(s)\n",
                sim::to_milliseconds(run.board().now()), run.board().cpu_hz(), daughter_text.c_str(),
                run.board().halted() ? "halted: " : "running", run.board().halt_reason().c_str(), run.board().errors().messages().size());
    std::fputs(run.board().errors().lines("  model error: ").c_str(), stdout);
    if (card_image && !card_image->flush()) {
        std::cerr << "camsim: writing the SD card image " << camsim::quoted_file(card_image->path())
                  << " failed: " << card_image->failure() << "\n";
        code = 1;
    }
    return code;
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

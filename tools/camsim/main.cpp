// camsim: the camera viewer's firmware on the board models.

#include <cstdio>
#include <fstream>
#include <iostream>

#include "drivers/set_pinout.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board.h"
#include "tools/camsim/options.h"
#include "tools/camsim/script.h"
#include "tools/camsim/stats.h"

int main(int argc, char **argv)
{
    camsim::Options options;
    std::string error;
    if (!camsim::parse_options(argc, argv, options, error)) {
        std::cerr << "camsim: " << error << "\n" << camsim::usage();
        return 2;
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
        if (options.run_ms == 0) {
            options.run_ms = script.last_ms(); // the run ends with the script's last command
        }
    }
    if (!options.headless) {
        // The window comes with the display models; until then a run is headless.
        std::cerr << "camsim: no window yet; running headless\n";
        if (options.run_ms == 0) {
            options.run_ms = 3000;
        }
    }

    rom::install();
    sim::Board board(options.board);
    board.start(__vector_table);
    camsim::ScriptTarget target{board, {}};
    if (!camsim::run_script(script, options.run_ms, target, error)) {
        std::cerr << "camsim: " << error << "\n";
        return 1;
    }

    std::string stats = camsim::stats_json(board, static_cast<unsigned>(g_eDaughterType));
    if (!options.stats_file.empty()) {
        std::ofstream out(options.stats_file);
        out << stats;
        if (!out) {
            std::cerr << "camsim: cannot write " << options.stats_file << "\n";
            return 1;
        }
    }
    std::printf("camsim: %.0f ms simulated at %u Hz, daughter board %u, %s%s, %zu model error(s)\n",
                sim::to_milliseconds(board.now()), board.cpu_hz(), static_cast<unsigned>(g_eDaughterType),
                board.halted() ? "halted: " : "running", board.halt_reason().c_str(), board.errors().messages().size());
    for (const std::string &message : board.errors().messages()) {
        std::printf("  model error: %s\n", message.c_str());
    }
    return 0;
}

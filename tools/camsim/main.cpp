// camsim: the camera viewer's firmware on the board models.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "drivers/set_pinout.h"
#include "platform/vector.h"
#include "rom/host/install.h"
#include "sim/board.h"
#include "tools/camsim/card_image.h"
#include "sim/fpga.h"
#include "sim/frame_source.h"
#include "sim/lcd_panel.h"
#include "tools/imageio/png_file.h"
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

    if (options.camera != "pattern") {
        // A picture that cannot be had is the command line's fault: nothing runs.
        sim::Image picture;
        if (!imageio::read_png(options.camera, picture, error)) {
            std::cerr << "camsim: --camera: " << error << "\n";
            return 2;
        }
        options.board.camera_source = std::make_shared<sim::StillImageSource>(std::move(picture), options.camera);
    }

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
            std::printf("camsim: SD card image %s%s\n", path.c_str(), created ? " (new, 64 MiB FAT32)" : "");
        }
        card_image = camsim::CardImage::open(path, error);
        if (!card_image) {
            std::cerr << "camsim: " << error << "\n";
            return 2;
        }
        options.board.sd_store = card_image;
    }

    rom::install();
    sim::Board board(options.board);
    board.start(__vector_table);
    // What the panel shows; without the FPGA board there is no panel and the screen is dark.
    auto screenshot = [&board](const std::string &file) {
        sim::Image screen(sim::LcdPanel::kWidth, sim::LcdPanel::kHeight);
        if (board.fpga() != nullptr && board.fpga()->panel() != nullptr) {
            board.fpga()->panel()->render(screen);
        }
        std::string failure;
        imageio::write_png(file, screen, failure);
        return failure;
    };
    camsim::ScriptTarget target{board, screenshot};
    if (!camsim::run_script(script, options.run_ms, target, error)) {
        std::cerr << "camsim: " << error << "\n";
        return 1;
    }

    if (!options.screenshot_file.empty()) {
        error = screenshot(options.screenshot_file);
        if (!error.empty()) {
            std::cerr << "camsim: --screenshot: " << error << "\n";
            return 1;
        }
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
    if (card_image && !card_image->flush()) {
        std::cerr << "camsim: writing the SD card image " << card_image->path() << " failed\n";
        return 1;
    }
    return 0;
}

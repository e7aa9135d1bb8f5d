// camsim's command line. Every option fills one field of Options (the board's part goes into
// Options::board, sim::BoardConfig); adding an option is one entry in the table in options.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/board_config.h"

namespace camsim {

struct Options {
    bool help = false;
    bool headless = false;
    unsigned zoom = 2;   // the window's pixels per panel pixel, each way
    uint64_t run_ms = 0; // 0: not given
    std::string stats_file;
    std::string script_file; // timed commands (tools/camsim/script.h)
    // The SD card: an image file, "none" for an empty slot, empty for the default image.
    std::string sd_image;
    // "pattern": the sensor's test scene; a PNG picture, a clip, a capture device or "webcam"
    // (tools/camsim/recording.h); camera_once holds a clip's last frame instead of looping.
    std::string camera = "pattern";
    bool camera_once = false;
    // --record: the panel recorded to this file (.mp4, .mkv, .gif) at record_fps frames a second.
    std::string record_file;
    unsigned record_fps = 30;
    std::string screenshot_file;
    // The Arm processor: the board image to run and its ROM; empty elf_file: the PC build.
    std::string elf_file;
    std::string rom_file;
    // GDB's remote protocol on 127.0.0.1:gdb_port (-1: none; 0: a free port, printed); with
    // gdb_wait the processor waits for GDB before its first instruction.
    int gdb_port = -1;
    bool gdb_wait = true;
    // Looks inside (tools/camsim/seeing.h): the trace, its filter and form; the capture and
    // its signals; the profile.
    std::string trace_file;
    std::string trace_only;
    std::string trace_format = "text";
    std::string vcd_file;
    std::string vcd_only;
    std::string profile_file;
    sim::BoardConfig board;

    // The ROM image the Arm processor runs: --rom, or rom.elf beside the board image.
    std::string rom() const;
    // The files the run writes, as (option, file) for those given. Every output option is
    // listed here, so that none may name an input (tools/camsim/files.h).
    std::vector<std::pair<std::string, std::string>> outputs() const;
};

// Parses argv into options. On a bad command line returns false with `error` set; the caller
// prints it and usage_hint(), not the whole usage, which would scroll the reason away, and
// exits with code 2.
bool parse_options(int argc, char **argv, Options &options, std::string &error);
// The line that says how to see the usage.
std::string usage_hint();
// The options, the window's keys and the script's commands, as --help shows them.
std::string usage();

} // namespace camsim

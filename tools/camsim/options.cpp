/*
 * Turns the command line into an Options value by way of one static table, whose rows each hold an
 * option's name, its value's name, its help text and a function that checks and stores the value.
 * parse_options finds the row for each argument and runs that function, and only after the last
 * argument does it check how the options fit together, so their order on the line does not matter.
 * usage() prints the same rows, so an entry added to the table is both accepted and listed. Errors
 * travel as text, with empty meaning success. rom() and outputs() work out file names from an
 * Options already filled.
 */
#include "tools/camsim/options.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/observe/trace.h"
#include "sim/observe/vcd.h"
#include "tools/camsim/words.h"

namespace camsim {

namespace {

// One row of the table. A non-null `value` does two jobs: it makes parse_options take the next
// argument as the option's value, and usage() prints it after the name.
struct Option {
    const char *name;
    const char *value; // the value's name in the usage text, nullptr for a flag
    // Goes into the usage text as it stands, without wrapping, so a long help text makes a long
    // line.
    const char *help;
    // Sets the option from its value; returns an error text, empty on success.
    std::function<std::string(Options &, const std::string &)> apply;
};

// Reads a plain decimal number. Leading zeros are accepted and do not mean octal: "010" gives 10.
// On failure `value` keeps what it held.
bool parse_count(const std::string &text, uint64_t &value)
{
    // The digit test comes before strtoull because that function would skip leading spaces and
    // take a sign, turning "-1" into a huge number. The length limit rules out overflow: twelve
    // digits reach 999999999999 at most, far below 2^64, so no errno check is needed. Zeros count
    // towards the length, so a 1 behind twelve zeros is refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// An option whose value is any text but empty (a file, a list): stored in `field`.
Option text_option(const char *name, const char *value, const char *help, std::string Options::*field)
{
    // The lambda keeps copies of the two pointers, not of the text, so `name` and `value` must
    // live as long as the table does; string literals do. `field` is a pointer to member, which
    // picks the string in whichever Options the call is given.
    return {name, value, help, [name, value, field](Options &o, const std::string &v) {
                if (v.empty()) {
                    // A value named FILE gives "--trace needs a file name"; another value name is
                    // put in as it is, as in "--vcd-only needs SIGNAL,...".
                    return std::string(name) + " needs " + (std::strcmp(value, "FILE") == 0 ? "a file name" : value);
                }
                o.*field = v;
                return std::string();
            }};
}

// The table is built on the first call and then stays in place, so parse_options can keep a
// pointer to a row after its search loop. The order of the rows is the order of the usage text.
const std::vector<Option> &options_table()
{
    static const std::vector<Option> table = {
        {"--help", nullptr, "show this text",
         [](Options &o, const std::string &) {
             o.help = true;
             return std::string();
         }},
        {"--headless", nullptr, "run without a window (needs --run-ms or --script)",
         [](Options &o, const std::string &) {
             o.headless = true;
             return std::string();
         }},
        {"--zoom", "N", "the window shows each panel pixel as N x N pixels, 1 to 16 (default 2)",
         [](Options &o, const std::string &v) {
             uint64_t zoom = 0;
             // The range is checked on the 64-bit number, before the cast to unsigned: 4294967298
             // is refused here instead of being cut down to 2 where unsigned has 32 bits.
             if (!parse_count(v, zoom) || zoom < 1 || zoom > 16) {
                 return "--zoom needs a whole number from 1 to 16, not " + quoted(v);
             }
             o.zoom = static_cast<unsigned>(zoom);
             return std::string();
         }},
        {"--run-ms", "N",
         "run N ms of simulated time (at most 200 days), then exit (without it a window stays until quit)",
         [](Options &o, const std::string &v) {
             uint64_t ms = 0;
             bool too_large = false;
             // Zero is refused because run_ms == 0 stands for "not given", which the --headless
             // check in parse_options relies on. too_large only chooses between the two error
             // texts.
             if (!parse_milliseconds(v, ms, too_large) || ms == 0) {
                 return too_large ? "--run-ms takes at most " + max_time_text() +
                                        ", what the simulated clock can hold, not " + quoted(v)
                                  : "--run-ms needs a whole number of milliseconds above 0, not " + quoted(v);
             }
             o.run_ms = ms;
             return std::string();
         }},
        {"--elf", "FILE", "run this board image (camera.elf) on the Arm processor instead of the PC build",
         [](Options &o, const std::string &v) {
             // An empty elf_file means the PC build, so an empty argument has to be caught here;
             // once stored it would look as if --elf had never been given.
             if (v.empty()) {
                 return std::string("--elf needs a board image file");
             }
             o.elf_file = v;
             return std::string();
         }},
        {"--rom", "FILE", "the ROM image for --elf (default: rom.elf beside the board image)",
         [](Options &o, const std::string &v) {
             // Stored empty, the value would make rom() fall back to the file beside the board
             // image without a word.
             if (v.empty()) {
                 return std::string("--rom needs a ROM image file");
             }
             o.rom_file = v;
             return std::string();
         }},
        {"--gdb", "PORT",
         "serve GDB's remote protocol on 127.0.0.1:PORT for the --elf image (0: a free port, printed); the processor "
         "waits for GDB before its first instruction",
         [](Options &o, const std::string &v) {
             uint64_t port = 0;
             // Port 0 passes, as it asks for a free port. A typed "-1" fails in parse_count, so
             // the -1 that means "no GDB" in gdb_port comes only from the default.
             if (!parse_count(v, port) || port > 65535) {
                 return "--gdb needs a TCP port number from 0 to 65535, not " + quoted(v);
             }
             o.gdb_port = static_cast<int>(port);
             return std::string();
         }},
        {"--gdb-nowait", nullptr, "with --gdb: run at once; GDB may attach later (and stops the firmware where it is)",
         [](Options &o, const std::string &) {
             // Set without looking at gdb_port, because --gdb may still follow on the line;
             // parse_options checks the pair at the end.
             o.gdb_wait = false;
             return std::string();
         }},
        {"--eeprom", "fpga|none|nomarker|sram|flaky", "the daughter board's ID EEPROM (default fpga)",
         [](Options &o, const std::string &v) {
             if (!sim::parse_eeprom_content(v, o.board.eeprom)) {
                 return "--eeprom takes fpga, none, nomarker, sram or flaky, not " + quoted(v);
             }
             return std::string();
         }},
        {"--sd", "FILE|none",
         "the SD card's image file, or none for an empty slot (default: a 4 GiB SDHC card image made on first use)",
         [](Options &o, const std::string &v) {
             // An empty sd_image selects the default card image, so an empty argument, such as a
             // quoted shell variable that is not set, is refused rather than taken as that choice.
             // The word none is stored as text, like a file name.
             if (v.empty()) {
                 return std::string("--sd needs an image file or none");
             }
             o.sd_image = v;
             return std::string();
         }},
        {"--sd-type", "sdhc|sdsc|sdv1|mmc", "the kind of SD card (default sdhc)",
         [](Options &o, const std::string &v) {
             // The match is exact and in lower case, so "SDHC" is refused. A new kind needs a row
             // here and its word in the value's name above and in the error text below.
             static const std::pair<const char *, sim::CardKind> kKinds[] = {{"sdhc", sim::CardKind::sdhc},
                                                                             {"sdsc", sim::CardKind::sdsc},
                                                                             {"sdv1", sim::CardKind::sd_v1},
                                                                             {"mmc", sim::CardKind::mmc}};
             for (const auto &[name, kind] : kKinds) {
                 if (v == name) {
                     o.board.sd_card.kind = kind;
                     return std::string();
                 }
             }
             return "--sd-type takes sdhc, sdsc, sdv1 or mmc, not " + quoted(v);
         }},
        {"--stats", "FILE", "write the run's statistics to FILE as JSON",
         [](Options &o, const std::string &v) {
             // outputs() leaves out empty names, so an empty file name would count as no --stats
             // at all.
             if (v.empty()) {
                 return std::string("--stats needs a file name");
             }
             o.stats_file = v;
             return std::string();
         }},
        text_option("--trace", "FILE", "write every register access, exception and model error to FILE as it happens",
                    &Options::trace_file),
        text_option("--trace-only", "DEVICE[.REGISTER],...",
                    "trace only these accesses (for example ssi0,fpga.FPGA_MEM_PAGE)", &Options::trace_only),
        {"--trace-format", "text|jsonl", "the trace's lines: text for people (default) or JSON objects for tools",
         [](Options &o, const std::string &v) {
             if (v != "text" && v != "jsonl") {
                 return "--trace-format is text or jsonl, not " + quoted(v);
             }
             o.trace_format = v;
             return std::string();
         }},
        text_option("--profile", "FILE", "write where the --elf image spent its cycles to FILE, as collapsed stacks",
                    &Options::profile_file),
        text_option("--vcd", "FILE", "write a logic-analyser capture of the buses to FILE (Value Change Dump)",
                    &Options::vcd_file),
        text_option("--vcd-only", "SIGNAL,...",
                    "capture only these signals (ssi0_clk, ssi0_tx, ssi0_rx, sd_cs, i2c0_scl, "
                    "i2c0_sda, touch_xp, touch_yp, touch_xm, touch_ym, fpga_int)",
                    &Options::vcd_only),
        {"--script", "FILE", "carry out FILE's timed commands (see below)",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--script needs a file name");
             }
             o.script_file = v;
             return std::string();
         }},
        {"--camera", "pattern|FILE|webcam",
         "what the camera sees: its test scene (default); a picture or clip (PNG, MP4, MKV, WebM, AVI, Y4M, GIF, "
         "frames/%04d.png); /dev/videoN or webcam, the first capture device (a file named pattern: ./pattern)",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--camera needs 'pattern', a picture or clip, or a capture device");
             }
             // The word is the test scene; a picture file of that name is ./pattern.
             o.camera = v;
             return std::string();
         }},
        {"--camera-once", nullptr, "a clip plays once and holds its last frame (default: it loops)",
         [](Options &o, const std::string &) {
             o.camera_once = true;
             return std::string();
         }},
        {"--record", "FILE", "record what the panel shows to FILE: .mp4 (H.264), .mkv (lossless) or .gif",
         [](Options &o, const std::string &v) {
             // The size test runs first, so that v.size() - 4 cannot wrap below zero, and it asks
             // for at least one character before the extension: "a.gif" has five characters and
             // passes, ".gif" has four and does not. Case matters, so "a.MP4" is refused.
             auto ends = [&](const char *ext) { return v.size() > 4 && v.compare(v.size() - 4, 4, ext) == 0; };
             if (!ends(".mp4") && !ends(".mkv") && !ends(".gif")) {
                 return "--record needs a .mp4, .mkv or .gif file, not " + quoted(v);
             }
             o.record_file = v;
             return std::string();
         }},
        {"--record-fps", "N", "frames a second of simulated time in recordings, 1 to 60 (default 30)",
         [](Options &o, const std::string &v) {
             uint64_t fps = 0;
             // The lower bound also protects the recording, where Recording::Track::due divides by
             // this rate.
             if (!parse_count(v, fps) || fps < 1 || fps > 60) {
                 return "--record-fps needs a whole number from 1 to 60, not " + quoted(v);
             }
             o.record_fps = static_cast<unsigned>(fps);
             return std::string();
         }},
        {"--screenshot", "FILE", "write what the panel shows at the end of the run to FILE as PNG",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--screenshot needs a file name");
             }
             o.screenshot_file = v;
             return std::string();
         }},
    };
    return table;
}

} // namespace

// A name given with --rom wins over the derived one. With neither --rom nor --elf the result is
// empty, since there is no board image to look beside.
std::string Options::rom() const
{
    if (!rom_file.empty() || elf_file.empty()) {
        return rom_file;
    }
    // For build/arm/camera.elf the last slash is at index 9, so the first 10 characters,
    // "build/arm/", are kept and the result is build/arm/rom.elf. A bare camera.elf has no slash
    // and gives rom.elf in the current directory.
    size_t slash = elf_file.rfind('/');
    return slash == std::string::npos ? std::string("rom.elf") : elf_file.substr(0, slash + 1) + "rom.elf";
}

std::vector<std::pair<std::string, std::string>> Options::outputs() const
{
    std::vector<std::pair<std::string, std::string>> files;
    // The first pair spells out its type so that the type of the list can be deduced from it; the
    // other two are converted to it. The pairs refer to the members, and a name is copied only
    // when it goes into `files`.
    for (const auto &[option, file] : {std::pair<const char *, const std::string &>{"--screenshot", screenshot_file},
                                       {"--stats", stats_file},
                                       {"--record", record_file}}) {
        if (!file.empty()) {
            files.emplace_back(option, file);
        }
    }
    return files;
}

std::string usage_hint() { return "camsim: camsim --help lists the options\n"; }

std::string usage()
{
    std::string text = "usage: camsim [options]\n";
    for (const Option &option : options_table()) {
        std::string left = std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : "");
        // Lines the help texts up at column 40: "  --zoom N" has 10 characters and gets 30 spaces.
        // A left part that already fills the column gets two spaces instead; --eeprom with its
        // list of values is exactly 40 long, and padding alone would join it to its help text.
        if (left.size() < 40) {
            left.resize(40, ' ');
        } else {
            left += "  ";
        }
        text += left + option.help + "\n";
    }
    // From here on the text is written by hand, not drawn from the table, so a change to a key, a
    // script command, a limit or an exit code has to be made here as well.
    text += "\n"
            "A window run shows the panel, paced to real time, until it is quit; its title shows whether\n"
            "the firmware runs or has halted, whether the video is live or frozen, the card image, the\n"
            "simulated time and the speed. Without a display camsim stops with exit code 2: use\n"
            "--headless, which runs as fast as it can to --run-ms N, or to the script's last command.\n"
            "\n"
            "Mouse and keys in the window:\n"
            "  left button                             the finger: press, drag, lift (clamped to the panel)\n"
            "  S or F12                                screenshot of the panel to camsim-NNN.png here\n"
            "  C                                       takes the SD card out or puts it back\n"
            "  T                                       switches the --trace off and on again\n"
            "  R                                       starts or stops recording the panel to camsim-NNN.mp4 here\n"
            "  Q, Escape or closing the window         quit\n"
            "  Ctrl-C in the terminal                  quit, as Q does (a second one ends camsim at once)\n"
            "\n"
            "A script (--script FILE) has one command a line, at a simulated time in whole ms that never\n"
            "goes back (at most 200 days); blank lines and lines starting with # are skipped, anything\n"
            "else is an error:\n"
            "  at MS press X Y                         the finger touches the panel, 0-319, 0-239\n"
            "  at MS move X Y                          the finger, down, slides there\n"
            "  at MS release                           the finger lifts\n"
            "  at MS screenshot FILE                   the panel's picture to FILE as PNG\n"
            "  at MS status                            prints what the window's title shows\n"
            "  at MS card remove | card insert         takes the card out, puts it back (freshly powered)\n"
            "  at MS card refuse BLOCK                 the card answers writes of BLOCK with an error\n"
            "  at MS card tear half | erased           a block still being programmed when the power goes is\n"
            "                                          left half new, or erased\n"
            "  at MS power-cycle                       the board loses power and starts again\n"
            "  at MS trace on [FILTER] | trace off     traces again (FILTER as --trace-only), stops tracing\n"
            "  at MS profile start | profile stop      the --profile gathers from here afresh, stops gathering\n"
            "  at MS record start FILE | record stop   records the panel to FILE (.mp4, .mkv, .gif), or stops\n"
            "  at MS quit                              ends the run, as Q does; nothing may follow\n"
            "  at write N COMMAND                      any command, once the card has taken its N-th block\n"
            "                                          written in this run (N from 1, never going back)\n"
            "\n"
            "With --elf and --gdb PORT, GDB debugs the board image: gdb-multiarch build/arm/camera.elf\n"
            "-ex 'target remote :PORT'. While GDB holds the processor simulated time stands still and\n"
            "the title says 'stopped in GDB'; monitor reset resets the board, monitor stats reports,\n"
            "monitor trace on|off [FILTER] and monitor profile start|stop work as the script's commands.\n"
            "\n"
            "A run that ends while the firmware is writing the SD card runs on until the write is done,\n"
            "for at most 60 s of simulated time, saying so every 5 s; a second quit ends it at once.\n"
            "Exit codes: 0 done, 1 a failure during the run, 2 a bad command line or file, no display.\n";
    return text;
}

// Works in two passes: each argument by itself, then the combinations. An option given twice keeps
// its later value, because a row's function overwrites the field. After a false return `options`
// may be partly filled and should not be used. With no arguments `error` is left untouched, so the
// return value is what tells success.
bool parse_options(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const Option *found = nullptr;
        // Names must match in full: neither a shortened name nor the form --zoom=4 finds a row.
        // The search runs on after a match, which changes nothing as long as the names in the
        // table are distinct.
        for (const Option &option : options_table()) {
            if (arg == option.name) {
                found = &option;
            }
        }
        if (found == nullptr) {
            error = "unknown option " + quoted(arg);
            return false;
        }
        std::string value;
        if (found->value != nullptr) {
            // Only the end of the line counts as a missing value, giving for example "--zoom needs
            // a value (N)". An argument that looks like an option is still taken as the value:
            // after --stats, the word --headless is a file name.
            if (i + 1 >= argc) {
                error = std::string(found->name) + " needs a value (" + found->value + ")";
                return false;
            }
            // Stepping `i` here keeps the loop from reading the value as the next option.
            value = argv[++i];
        }
        // A flag's function gets the empty string and ignores it. The assignment also clears an
        // error text the caller left in `error`.
        error = found->apply(options, value);
        if (!error.empty()) {
            return false;
        }
    }
    // Help is shown even if the combination would be refused, as with --help --headless alone. An
    // unknown option or a bad value still fails, on either side of --help, because the loop has
    // read the whole line by now.
    if (options.help) {
        return true;
    }
    if (!options.rom_file.empty() && options.elf_file.empty()) {
        error = "--rom is the ROM for the board image: it needs --elf FILE";
        return false;
    }
    // The default is -1, so 0 and above mean that --gdb was given.
    if (options.gdb_port >= 0 && options.elf_file.empty()) {
        error = "--gdb debugs the board image: it needs --elf FILE";
        return false;
    }
    if (!options.profile_file.empty() && options.elf_file.empty()) {
        error = "--profile profiles the board image: it needs --elf FILE";
        return false;
    }
    // A format counts as given only if it differs from the default: --trace-format jsonl without
    // --trace is refused, --trace-format text without it passes.
    if ((!options.trace_only.empty() || options.trace_format != "text") && options.trace_file.empty()) {
        error = "--trace-only and --trace-format go with --trace FILE";
        return false;
    }
    if (!options.vcd_only.empty() && options.vcd_file.empty()) {
        error = "--vcd-only goes with --vcd FILE";
        return false;
    }
    // The filters' form and the capture's signal names are the command line's to get right, told
    // before anything is set up; which devices and registers a trace filter names, the board says.
    std::vector<std::string> items;
    // An empty trace_only means no filter, so it is kept away from the split, whose failure is
    // reported as an empty item.
    if (!options.trace_only.empty() && !sim::split_trace_filter(options.trace_only, items)) {
        error = "--trace-only: an empty item in " + quoted(options.trace_only);
        return false;
    }
    if (!options.vcd_only.empty()) {
        if (!sim::split_trace_filter(options.vcd_only, items)) {
            error = "--vcd-only: an empty signal name in " + quoted(options.vcd_only);
            return false;
        }
        // Needs the names from the split above, so the order of the two checks is fixed. An empty
        // answer lets the list pass; otherwise it is the text to show.
        if (std::string unknown = sim::Vcd::unknown_signal(items); !unknown.empty()) {
            error = "--vcd-only: " + unknown;
            return false;
        }
    }
    // gdb_wait starts as true, so false can only come from --gdb-nowait.
    if (!options.gdb_wait && options.gdb_port < 0) {
        error = "--gdb-nowait goes with --gdb PORT";
        return false;
    }
    // Compares with the default, so --camera pattern and no --camera at all are treated alike.
    // With a still picture or a capture device the flag is accepted, but open_camera uses it only
    // for clips.
    if (options.camera_once && options.camera == "pattern") {
        error = "--camera-once goes with a clip: --camera FILE";
        return false;
    }
    // Zero reliably means "not given" here, since the table refuses --run-ms 0. Either of the two
    // options is enough.
    if (options.headless && options.run_ms == 0 && options.script_file.empty()) {
        error = "--headless needs --run-ms N or --script FILE: without a window nothing else ends the run";
        return false;
    }
    return true;
}

} // namespace camsim

#include "tools/camsim/options.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace camsim {

namespace {

struct Option {
    const char *name;
    const char *value; // the value's name in the usage text, nullptr for a flag
    const char *help;
    // Sets the option from its value; returns an error text, empty on success.
    std::function<std::string(Options &, const std::string &)> apply;
};

bool parse_count(const std::string &text, uint64_t &value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

const std::vector<Option> &options_table()
{
    static const std::vector<Option> table = {
        {"--headless", nullptr, "run without a window", [](Options &o, const std::string &) {
             o.headless = true;
             return std::string();
         }},
        {"--run-ms", "N", "run N ms of simulated time, then exit", [](Options &o, const std::string &v) {
             uint64_t ms = 0;
             if (!parse_count(v, ms) || ms == 0) {
                 return "--run-ms needs a whole number of milliseconds above 0, not '" + v + "'";
             }
             o.run_ms = ms;
             return std::string();
         }},
        {"--eeprom", "fpga|none|nomarker|sram|flaky", "the daughter board's ID EEPROM (default fpga)",
         [](Options &o, const std::string &v) {
             if (!sim::parse_eeprom_content(v, o.board.eeprom)) {
                 return "--eeprom takes fpga, none, nomarker, sram or flaky, not '" + v + "'";
             }
             return std::string();
         }},
        {"--sd", "FILE|none", "the SD card's image file, or none for an empty slot (default: a FAT32 card image made on first use)",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--sd needs an image file or none");
             }
             o.sd_image = v;
             return std::string();
         }},
        {"--sd-type", "sdhc|sdsc|sdv1|mmc", "the kind of SD card (default sdhc)", [](Options &o, const std::string &v) {
             static const std::pair<const char *, sim::CardKind> kKinds[] = {
                 {"sdhc", sim::CardKind::sdhc}, {"sdsc", sim::CardKind::sdsc}, {"sdv1", sim::CardKind::sd_v1}, {"mmc", sim::CardKind::mmc}};
             for (const auto &[name, kind] : kKinds) {
                 if (v == name) {
                     o.board.sd_card.kind = kind;
                     return std::string();
                 }
             }
             return "--sd-type takes sdhc, sdsc, sdv1 or mmc, not '" + v + "'";
         }},
        {"--stats", "FILE", "write the run's statistics to FILE as JSON", [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--stats needs a file name");
             }
             o.stats_file = v;
             return std::string();
         }},
        {"--script", "FILE", "carry out FILE's timed commands (at MS press X Y, move X Y, release, screenshot FILE)",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--script needs a file name");
             }
             o.script_file = v;
             return std::string();
         }},
        {"--camera", "pattern|FILE", "what the camera sees: its test scene (default) or a PNG picture",
         [](Options &o, const std::string &v) {
             if (v.empty()) {
                 return std::string("--camera needs 'pattern' or a PNG file name");
             }
             o.camera = v;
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

std::string usage()
{
    std::string text = "usage: camsim [options]\n";
    for (const Option &option : options_table()) {
        std::string left = std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : "");
        if (left.size() < 40) {
            left.resize(40, ' ');
        } else {
            left += "  ";
        }
        text += left + option.help + "\n";
    }
    return text;
}

bool parse_options(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const Option *found = nullptr;
        for (const Option &option : options_table()) {
            if (arg == option.name) {
                found = &option;
            }
        }
        if (found == nullptr) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        std::string value;
        if (found->value != nullptr) {
            if (i + 1 >= argc) {
                error = std::string(found->name) + " needs a value (" + found->value + ")";
                return false;
            }
            value = argv[++i];
        }
        error = found->apply(options, value);
        if (!error.empty()) {
            return false;
        }
    }
    if (options.headless && options.run_ms == 0 && options.script_file.empty()) {
        error = "--headless needs --run-ms N or --script FILE: without a window nothing else ends the run";
        return false;
    }
    return true;
}

} // namespace camsim

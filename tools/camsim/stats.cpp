/*
 * Turns a board's counters into one JSON object, and daughter-board codes into phrases for
 * messages. stats_json reads the board through a const reference and builds the text in order: a
 * fixed head through snprintf, then the parts that are optional or vary in length, appended to a
 * string. Members ahead of model_errors bring their own trailing comma, which works because
 * model_errors is always written and always last; a new member has to go before it. The two phrase
 * functions are lookups that share nothing with the JSON and have a fallback for values outside
 * their lists.
 */
#include "tools/camsim/stats.h"

#include <cstdio>
#include <optional>

#include "sim/mcu/ssi.h"
#include "sim/parts/fpga.h"
#include "sim/parts/sdcard/sd_card_slot.h"

namespace camsim {

namespace {

// Makes a JSON string, with its quotation marks. Bytes from 0x80 up are copied as they are, so
// UTF-8 text stays UTF-8.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned: where char is signed, a byte such as 0xC3 would be negative
    // and pass for a control character below 0x20.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

std::string fitted_board_words(sim::EepromContent content)
{
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a new content without a phrase; the return after the switch still covers a value outside the
    // enumeration.
    switch (content) {
    case sim::EepromContent::fpga: return "the FPGA camera daughter board";
    case sim::EepromContent::none: return "no daughter board (nothing answers at its ID EEPROM)";
    case sim::EepromContent::nomarker: return "a daughter board whose ID EEPROM lacks its marker";
    case sim::EepromContent::sram: return "the SRAM and flash daughter board";
    case sim::EepromContent::flaky: return "the FPGA camera daughter board, its ID EEPROM missing the first read";
    }
    return "an unknown daughter board";
}

std::string found_board_words(unsigned daughter_board)
{
    // The firmware's kinds (its daughter-board enumeration): none 0, SRAM/flash 1, FPGA 2,
    // TARV 3, and 0xFFFF for a block it could not tell.
    switch (daughter_board) {
    case 0: return "no daughter board";
    case 1: return "the SRAM and flash daughter board";
    case 2: return "the FPGA camera daughter board";
    case 3: return "the TARV daughter board";
    case 0xFFFF: return "a daughter board it does not know";
    }
    // A kind outside the list keeps its number in the phrase: 4 gives "a daughter board of kind
    // 4".
    return "a daughter board of kind " + std::to_string(daughter_board);
}

std::string stats_json(const sim::Board &board, std::optional<unsigned> daughter_board)
{
    const sim::ProcessorStats &stats = board.stats();
    // Serves only as the divisor for host_seconds_per_sim_second. A board still at time zero gets
    // 0.0 there, since a division by zero would print as inf or nan, which JSON does not have.
    double sim_seconds = static_cast<double>(board.now()) / static_cast<double>(sim::kSecond);
    char buffer[1024];
    // The daughter_board line is a temporary string that lives until this whole call is over, so
    // its c_str() is valid while snprintf reads it. Without a value an empty string takes its
    // place and the member is absent.
    std::snprintf(buffer, sizeof buffer,
                  "{\n"
                  "  \"sim_ms\": %.3f,\n"
                  "  \"cpu_hz\": %u,\n"
                  "%s"
                  "  \"systick_count\": %llu,\n"
                  "  \"halted\": %s,\n"
                  "  \"halt_reason\": %s,\n"
                  "  \"register_accesses\": %llu,\n"
                  "  \"exceptions\": %llu,\n"
                  "  \"fast_forwards\": %llu,\n"
                  "  \"host_seconds\": %.6f,\n"
                  "  \"host_seconds_per_sim_second\": %.6f,\n",
                  sim::to_milliseconds(board.now()), board.cpu_hz(),
                  daughter_board ? ("  \"daughter_board\": " + std::to_string(*daughter_board) + ",\n").c_str() : "",
                  static_cast<unsigned long long>(stats.by_vector[sim::kSysTickVector]),
                  board.halted() ? "true" : "false", quoted(board.halt_reason()).c_str(),
                  static_cast<unsigned long long>(stats.accesses), static_cast<unsigned long long>(stats.exceptions),
                  static_cast<unsigned long long>(stats.fast_forwards), stats.host_seconds,
                  sim_seconds > 0 ? stats.host_seconds / sim_seconds : 0.0);
    std::string json = buffer;
    const sim::Processor &processor = board.processor();
    json += "  \"processor\": \"" + std::string(processor.kind()) + "\",\n";
    json += "  \"instructions\": " + std::to_string(stats.instructions) + ",\n";
    json += "  \"cycles\": " + std::to_string(stats.cycles) + ",\n";
    // Left out when the processor reports no value, so a reader must treat this member as
    // optional.
    if (std::optional<uint32_t> high = processor.stack_high_water()) {
        json += "  \"stack_high_water_bytes\": " + std::to_string(*high) + ",\n";
    }
    json += "  \"exceptions_by_vector\": {";
    bool first = true;
    // Only vectors that were taken appear, with their numbers as strings because JSON keys must be
    // strings: three of vector 11 and 200 of vector 15 give {"11": 3, "15": 200}.
    for (unsigned v = 0; v < NUM_VECTORS; ++v) {
        if (stats.by_vector[v] != 0) {
            json += (first ? "" : ", ") + std::string("\"") + std::to_string(v) +
                    "\": " + std::to_string(stats.by_vector[v]);
            first = false;
        }
    }
    json += "},\n";
    if (const std::optional<sim::Fault> &fault = processor.fault()) {
        char text[160];
        // The addresses are written as strings because JSON has no hexadecimal numbers.
        std::snprintf(text, sizeof text, "\"pc\": \"0x%08X\", \"lr\": \"0x%08X\"", fault->pc, fault->lr);
        json += "  \"fault\": {\"kind\": " + quoted(fault->kind) + ", " + text + "},\n";
    }
    // What the models counted: the card's blocks, the serial port's frames, the FPGA's
    // accesses and the pixels it stored through its drawing cursor.
    const sim::SdCard *card = board.sd_slot().card();
    // An empty slot has no card to ask, so its counts are written as 0 and the members stay
    // present; the FPGA's two counts below work the same way.
    json += "  \"card_blocks_read\": " + std::to_string(card ? card->blocks_read() : 0) + ",\n";
    json += "  \"card_blocks_written\": " + std::to_string(card ? card->blocks_written() : 0) + ",\n";
    json += "  \"spi_frames\": " + std::to_string(board.ssi0().frames()) + ",\n";
    json += "  \"fpga_accesses\": " + std::to_string(board.fpga() ? board.fpga()->accesses() : 0) + ",\n";
    json += "  \"fpga_pixel_writes\": " + std::to_string(board.fpga() ? board.fpga()->pixels_stored() : 0) + ",\n";
    json += "  \"model_errors\": [";
    const auto &messages = board.errors().messages();
    for (size_t i = 0; i < messages.size(); ++i) {
        json += (i == 0 ? "\n    " : ",\n    ") + quoted(messages[i]);
    }
    // With no messages the array closes on its own line as []; otherwise the bracket goes on a new
    // line below the last message.
    json += messages.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

} // namespace camsim

/*
 * Makes words from outside fit to print in a message, and reads times out of them. quoted() walks
 * a word character by character and asks printable_sequence() whether the bytes from 0x80 up form
 * a character that can be shown; whatever cannot is escaped. parse_milliseconds() takes plain
 * decimal numbers up to kMaxTimeMs, the limit that max_time_text() spells out.
 */
#include "tools/camsim/words.h"

#include <cstdio>

namespace camsim {

namespace {

// The length of the UTF-8 sequence at `at` when it is one that shows as a printable
// character, else 0. C1 controls (U+0080 to U+009F) count as controls.
size_t printable_sequence(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, so they end in the last branch with stray
    // continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) {
            low = 0xA0;
        }
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing past U+10FFFF
        }
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string quoted(std::string_view word, size_t shown)
{
    std::string out = "'";
    size_t at = 0;
    // `shown` counts characters, not bytes: an escape or a whole UTF-8 sequence counts as one, so
    // the cut never falls inside either.
    for (size_t characters = 0; at < word.size() && characters < shown; ++characters) {
        unsigned char c = static_cast<unsigned char>(word[at]);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c == '\n') {
            out += "\\n";
            ++at;
        } else if (c == '\t') {
            out += "\\t";
            ++at;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
        } else if (size_t length = c >= 0x80 ? printable_sequence(word, at) : 0; length != 0) {
            out.append(word.substr(at, length));
            at += length;
        } else {
            char escape[8];
            // Only one byte is escaped, and the next is looked at afresh: 0xE2 followed by "A"
            // gives \xE2A.
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            ++at;
        }
    }
    // "abcdef" with shown = 3 gives 'abc...' (6 bytes); the size is that of the whole word.
    if (at < word.size()) {
        return out + "...' (" + std::to_string(word.size()) + " bytes)";
    }
    return out + "'";
}

std::string max_time_text() { return std::to_string(kMaxTimeMs) + " ms (200 days)"; }

bool parse_milliseconds(std::string_view word, uint64_t &ms, bool &too_large)
{
    too_large = false;
    // Signs, spaces and decimal points are refused, while leading zeros pass: "007" is 7. On
    // failure ms is left alone, and too_large tells a number over the limit from a word that is no
    // number.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    uint64_t value = 0;
    for (char digit : word) {
        value = value * 10 + static_cast<uint64_t>(digit - '0');
        if (value > kMaxTimeMs) {
            too_large = true; // stops long before the arithmetic could wrap
            return false;
        }
    }
    ms = value;
    return true;
}

} // namespace camsim

// Quick appending of numbers and JSON strings for the observers' outputs, which write a line
// for every register access and must keep up with the firmware.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::text {

inline void decimal(std::string &out, uint64_t value)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        out.push_back(digits[--n]);
    }
}

// "0x" and `width` hex digits.
inline void hex(std::string &out, uint32_t value, unsigned width)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "0x";
    for (unsigned i = width; i-- > 0;) {
        out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
    }
}

// `text` as a JSON string, quotes included.
inline void json_string(std::string &out, std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            out += "\\u00";
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace sim::text

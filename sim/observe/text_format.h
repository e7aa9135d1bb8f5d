// Quick appending of numbers and JSON strings for the observers' outputs, which write a line
// for every register access and must keep up with the firmware.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sim::text {

inline void decimal(std::string &out, uint64_t value)
{
    char digits[20];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// "0x" and `width` hex digits (at most 8).
inline void hex(std::string &out, uint32_t value, unsigned width)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[10] = {'0', 'x'};
    for (unsigned i = 0; i < width; ++i) {
        text[2 + i] = kDigits[(value >> (4 * (width - 1 - i))) & 0xF];
    }
    out.append(text, 2 + width);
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

// A line put together in place; what would overflow it is cut (no line of a trace comes near).
struct Line {
    char data[512];
    size_t size = 0;

    void put(char c)
    {
        if (size < sizeof data) {
            data[size++] = c;
        }
    }
    void put(std::string_view text)
    {
        size_t n = std::min(text.size(), sizeof data - size);
        std::memcpy(data + size, text.data(), n);
        size += n;
    }
    void decimal(uint64_t value)
    {
        auto [end, error] = std::to_chars(data + size, data + sizeof data, value);
        if (error == std::errc()) {
            size = static_cast<size_t>(end - data);
        }
    }
    // "0x" and `width` hex digits (at most 8).
    void hex(uint32_t value, unsigned width)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        if (size + 2 + width > sizeof data) {
            return;
        }
        data[size++] = '0';
        data[size++] = 'x';
        for (unsigned i = 0; i < width; ++i) {
            data[size++] = kDigits[(value >> (4 * (width - 1 - i))) & 0xF];
        }
    }
};

} // namespace sim::text

// Quick writing of numbers and JSON strings for the observers' outputs, which write a line
// for every register access and every edge and must keep up with the firmware. The writers
// put their text at `p` (the caller has made room) and return where it ends.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sim::text {

inline char *put(char *p, std::string_view text)
{
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// At most 20 digits.
inline char *decimal(char *p, uint64_t value) { return std::to_chars(p, p + 20, value).ptr; }

// "0x" and `width` hex digits (at most 8).
inline char *hex(char *p, uint32_t value, unsigned width)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    *p++ = '0';
    *p++ = 'x';
    for (unsigned i = 0; i < width; ++i) {
        p[i] = kDigits[(value >> (4 * (width - 1 - i))) & 0xF];
    }
    return p + width;
}

// Times as decimals, for outputs whose times rise by small steps: the digits above the lowest
// six change seldom, so they are kept as text from the time written last and only the six
// below are worked out, two at a time. Writes at most 20 digits and needs 20 bytes of room.
class Times {
public:
    [[gnu::always_inline]] char *write(char *p, uint64_t value)
    {
        uint64_t high = value / kLow;
        if (high == 0) {
            return decimal(p, value);
        }
        if (high != high_) {
            high_ = high;
            size_ = static_cast<unsigned>(decimal(high_text_, high) - high_text_);
        }
        std::memcpy(p, high_text_, sizeof high_text_); // whole, the room allows it
        p += size_;
        auto low = static_cast<uint32_t>(value - high * kLow);
        std::memcpy(p, &kPairs[2 * (low / 10000)], 2);
        std::memcpy(p + 2, &kPairs[2 * (low / 100 % 100)], 2);
        std::memcpy(p + 4, &kPairs[2 * (low % 100)], 2);
        return p + 6;
    }

private:
    static constexpr uint64_t kLow = 1'000'000;
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (unsigned i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();

    uint64_t high_ = 0; // 0: none kept (a time below kLow is written whole)
    char high_text_[14] = {};
    unsigned size_ = 0;
};

inline void decimal(std::string &out, uint64_t value)
{
    char digits[20];
    out.append(digits, static_cast<size_t>(decimal(digits, value) - digits));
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

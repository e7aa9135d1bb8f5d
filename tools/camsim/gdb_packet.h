// The framing of GDB's remote serial protocol, apart from any socket so that it can be tested on
// its own: packets are `$payload#cc` (cc the payload's byte sum modulo 256 in two hex digits),
// acknowledged with '+' or refused with '-'; a lone 0x03 byte is an interrupt (Ctrl-C). Inside a
// payload '}' escapes the next byte (XORed with 0x20); binary data (the X packet) is the only
// payload a client escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camsim::gdb {

// The largest payload taken, as qSupported announces it (PacketSize).
constexpr size_t kMaxPayload = 16384;

// Splits the bytes a client sends into what they mean.
class PacketReader {
public:
    struct Event {
        enum class Kind {
            packet,       // a whole packet with a good checksum: `payload`, still escaped
            interrupt,    // 0x03 outside a packet
            ack,          // '+'
            nack,         // '-': send the last packet again
            bad_checksum, // a whole packet whose checksum does not match: refuse it ('-')
            overlong,     // a packet longer than kMaxPayload, dropped whole
            malformed,    // a checksum that is not two hex digits, or a '$' inside a packet
            stray,        // `count` bytes outside any packet that mean nothing
        };
        Kind kind;
        std::string payload = {};
        size_t count = 0;
    };

    // Takes the next bytes; what they complete is appended to `events`, in order.
    void feed(const char *data, size_t size, std::vector<Event> &events);
    // Part of a packet has come and not its end.
    bool in_packet() const { return state_ != State::idle; }

private:
    enum class State { idle, payload, checksum_high, checksum_low };
    void end_stray(std::vector<Event> &events);

    State state_ = State::idle;
    std::string payload_;
    bool overlong_ = false;
    uint8_t sum_ = 0;
    int high_ = 0;
    size_t stray_ = 0;
};

// `$payload#cc`, with '$', '#', '}' and '*' in the payload escaped.
std::string frame(std::string_view payload);

// Undoes the escapes of a binary payload; false on a '}' at its end.
bool unescape(std::string_view in, std::string &out);

// Two lowercase hex digits a byte, in order.
std::string to_hex(const uint8_t *bytes, size_t size);
std::string to_hex(std::string_view text);
// False on an odd length or a character that is not a hex digit.
bool from_hex(std::string_view hex, std::vector<uint8_t> &bytes);
// A hex number of at most 16 digits; false when empty, too long or not hex.
bool parse_hex(std::string_view text, uint64_t &value);
// A little-endian 32-bit register as the `g` and `p` packets show it.
std::string register_hex(uint32_t value);

} // namespace camsim::gdb

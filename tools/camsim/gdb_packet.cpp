/*
 * Turns the bytes of a debugger connection into protocol events and builds the framed text that
 * goes back, with the hex conversions that packet bodies need. The reader is a state machine: its
 * state, partial payload and running sum stay in the object between calls, so a packet may arrive
 * cut at any byte. It judges the checksum but leaves the escapes in place. The caller undoes those
 * with unescape where a packet carries binary data, and answers each event itself.
 */
#include "tools/camsim/gdb_packet.h"

namespace camsim::gdb {

namespace {

// Takes both cases and gives -1 for any other character, so callers need only test the sign.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

} // namespace

// Reports the stray bytes counted so far as one event. It runs before another event is pushed from
// the idle state, which keeps the events in the order the bytes came.
void PacketReader::end_stray(std::vector<Event> &events)
{
    if (stray_ != 0) {
        events.push_back({Event::Kind::stray, {}, stray_});
        stray_ = 0;
    }
}

void PacketReader::feed(const char *data, size_t size, std::vector<Event> &events)
{
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        switch (state_) {
        case State::idle:
            if (c == '$') {
                end_stray(events);
                state_ = State::payload;
                payload_.clear();
                overlong_ = false;
                sum_ = 0;
            } else if (c == '+' || c == '-' || c == 0x03) {
                end_stray(events);
                events.push_back({c == '+' ? Event::Kind::ack : c == '-' ? Event::Kind::nack : Event::Kind::interrupt});
            } else {
                ++stray_;
            }
            break;
        case State::payload:
            if (c == '#') {
                state_ = State::checksum_high;
            } else if (c == '$') {
                // A packet begun again: the one before it is lost.
                events.push_back({Event::Kind::malformed});
                payload_.clear();
                overlong_ = false;
                sum_ = 0;
            } else {
                // The sum is over the bytes as sent, escapes included, and wraps at 256.
                sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                if (payload_.size() < kMaxPayload) {
                    payload_ += c;
                } else {
                    // A payload of exactly kMaxPayload bytes still fits; the next byte sets this.
                    // The rest is read and dropped up to the '#', so the reader stays in step with
                    // the stream.
                    overlong_ = true;
                }
            }
            break;
        case State::checksum_high:
            // A bad first digit is only remembered as -1 here. Both checksum characters are
            // consumed before the packet is judged.
            high_ = hex_digit(c);
            state_ = State::checksum_low;
            break;
        case State::checksum_low: {
            int low = hex_digit(c);
            state_ = State::idle;
            // Length is tested first: the kept payload is cut short, so a matching checksum must
            // not let it through as a packet.
            if (overlong_) {
                events.push_back({Event::Kind::overlong});
            } else if (high_ < 0 || low < 0) {
                events.push_back({Event::Kind::malformed});
            } else if (((high_ << 4) | low) != sum_) {
                events.push_back({Event::Kind::bad_checksum});
            } else {
                events.push_back({Event::Kind::packet, std::move(payload_)});
            }
            // Needed after the move above too, which leaves the string in an unspecified state.
            payload_.clear();
            break;
        }
        }
    }
    // Strays are reported at the end of each call, so a run of them split over two calls gives two
    // events.
    end_stray(events);
}

std::string frame(std::string_view payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out += c;
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (char c : payload) {
        // '*' is escaped because it starts a run-length count in replies. For example '#' (0x23)
        // goes out as '}' and 0x03, and both bytes enter the checksum.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += kDigits[sum >> 4];
    out += kDigits[sum & 15];
    return out;
}

bool unescape(std::string_view in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '}') {
            if (++i == in.size()) {
                return false;
            }
            out += static_cast<char>(in[i] ^ 0x20);
        } else {
            out += in[i];
        }
    }
    return true;
}

std::string to_hex(const uint8_t *bytes, size_t size)
{
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string to_hex(std::string_view text)
{
    return to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

bool from_hex(std::string_view hex, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

bool parse_hex(std::string_view text, uint64_t &value)
{
    // Sixteen digits fill 64 bits exactly, so the shift below never loses one. A bad character
    // further on leaves `value` partly built.
    if (text.empty() || text.size() > 16) {
        return false;
    }
    value = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

std::string register_hex(uint32_t value)
{
    // Least significant byte first whatever the host's order: 0x12345678 becomes "78563412".
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return to_hex(bytes, 4);
}

} // namespace camsim::gdb

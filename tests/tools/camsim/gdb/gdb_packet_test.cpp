// The remote protocol's framing (tools/camsim/gdb_packet.h): what a stream of bytes from a client
// means, however it is cut into reads, and the packets the server frames.
#include "tools/camsim/gdb_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using camsim::gdb::PacketReader;
using Kind = PacketReader::Event::Kind;

// Feeds byte strings to a PacketReader and checks the events that come out, then checks the
// framing and hex helpers by themselves. describe() turns a list of events into one line of text,
// each event ending in a space, so that a whole sequence is compared as a string. The reader keeps
// its state between feeds, which is why a packet may arrive in pieces. What frame() makes is taken
// back by both unescape() and the reader.
std::string describe(const std::vector<PacketReader::Event> &events)
{
    std::string out;
    for (const auto &e : events) {
        switch (e.kind) {
        case Kind::packet: out += "packet(" + e.payload + ") "; break;
        case Kind::interrupt: out += "interrupt "; break;
        case Kind::ack: out += "ack "; break;
        case Kind::nack: out += "nack "; break;
        case Kind::bad_checksum: out += "bad_checksum "; break;
        case Kind::overlong: out += "overlong "; break;
        case Kind::malformed: out += "malformed "; break;
        case Kind::stray: out += "stray(" + std::to_string(e.count) + ") "; break;
        }
    }
    return out;
}

struct Case {
    const char *name;
    std::string bytes;
    const char *events;
};

TEST(GdbPacketReader, SplitsAStreamIntoWhatItMeans)
{
    // A checksum is the sum of the bytes between '$' and '#', modulo 256, as two hex digits: qC is
    // 0x71 + 0x43 = 0xb4. Escaped bytes are summed as sent, so X0,1:}] adds up to 0x1f9 and is
    // framed with f9.
    const Case cases[] = {
        {"a packet", "$g#67", "packet(g) "},
        {"acks around it", "+$?#3f-", "ack packet(?) nack "},
        {"an interrupt between packets", "$c#63\x03", "packet(c) interrupt "},
        {"a checksum that does not match", "$g#68", "bad_checksum "},
        {"a checksum that is no hex", "$g#6z", "malformed "},
        {"upper-case checksum digits", "$qC#B4", "packet(qC) "},
        {"a packet begun again", "$m0,4$g#67", "malformed packet(g) "},
        {"stray bytes", "abc$g#67xy", "stray(3) packet(g) stray(2) "},
        {"an escaped payload kept as sent", "$X0,1:}]#f9", "packet(X0,1:}]) "},
        {"0x03 inside a packet is payload", std::string("$a\x03#64"), "packet(a\x03) "},
        {"an empty packet", "$#00", "packet() "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and a byte at a time: a read may end anywhere.
        PacketReader whole;
        std::vector<PacketReader::Event> events;
        whole.feed(c.bytes.data(), c.bytes.size(), events);
        EXPECT_EQ(describe(events), c.events);
        EXPECT_FALSE(whole.in_packet());
        PacketReader bytewise;
        // feed() adds to the list instead of replacing it, so the events of all the one-byte reads
        // gather here.
        std::vector<PacketReader::Event> one_by_one;
        for (char b : c.bytes) {
            bytewise.feed(&b, 1, one_by_one);
        }
        // Strays are counted per read: compare the rest.
        std::string a = describe(events), b = describe(one_by_one);
        if (a.find("stray") == std::string::npos) {
            EXPECT_EQ(b, a);
        }
    }
}

TEST(GdbPacketReader, DropsAnOverlongPacketWhole)
{
    PacketReader reader;
    std::string huge = "$" + std::string(camsim::gdb::kMaxPayload + 10, 'a') + "#00$g#67";
    std::vector<PacketReader::Event> events;
    reader.feed(huge.data(), huge.size(), events);
    // The payload is ten bytes past the limit: one overlong event stands for all of it, with no
    // verdict on its checksum, and the packet right behind it is still read.
    EXPECT_EQ(describe(events), "overlong packet(g) ");
}

TEST(GdbPacketReader, KnowsWhenAPacketIsHalfWay)
{
    PacketReader reader;
    std::vector<PacketReader::Event> events;
    reader.feed("$m0,", 4, events);
    EXPECT_TRUE(reader.in_packet());
    reader.feed("4#fd", 4, events);
    EXPECT_FALSE(reader.in_packet());
    EXPECT_EQ(describe(events), "packet(m0,4) ");
}

TEST(GdbPacketFrame, EscapesWhatTheFramingUses)
{
    EXPECT_EQ(camsim::gdb::frame("OK"), "$OK#9a");
    EXPECT_EQ(camsim::gdb::frame(""), "$#00");
    // '#', '$', '}' and '*' (run-length encoding) never appear bare in a payload.
    std::string framed = camsim::gdb::frame("a#b$c}d*e");
    // An escaped byte is sent as '}' and then the byte xor 0x20, so '#', 0x23, becomes 0x03. The
    // literal is split because a hex escape would otherwise swallow the b, c or e that follows it.
    EXPECT_EQ(framed.substr(0, 14), "$a}\x03"
                                    "b}\x04"
                                    "c}]d}\x0a"
                                    "e");
    std::string back;
    // Four bytes are framing, the '$' in front and the '#' with two digits behind: of these 17
    // bytes, 13 are payload.
    ASSERT_TRUE(camsim::gdb::unescape(framed.substr(1, framed.size() - 4), back));
    EXPECT_EQ(back, "a#b$c}d*e");
    // The reader takes what frame() makes.
    PacketReader reader;
    std::vector<PacketReader::Event> events;
    reader.feed(framed.data(), framed.size(), events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::packet);
    // A '}' at the very end has no byte left to escape.
    EXPECT_FALSE(camsim::gdb::unescape("ab}", back));
}

TEST(GdbPacketHex, NumbersAndBytes)
{
    uint64_t value = 0;
    EXPECT_TRUE(camsim::gdb::parse_hex("A0000030", value));
    EXPECT_EQ(value, 0xA0000030u);
    EXPECT_FALSE(camsim::gdb::parse_hex("", value));
    EXPECT_FALSE(camsim::gdb::parse_hex("12g", value));
    // Seventeen digits make 68 bits, more than the uint64_t holds.
    EXPECT_FALSE(camsim::gdb::parse_hex("11112222333344445", value));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(camsim::gdb::from_hex("00ff7A", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_FALSE(camsim::gdb::from_hex("abc", bytes));
    EXPECT_FALSE(camsim::gdb::from_hex("zz", bytes));
    // A register is written low byte first: 0x20002000 is the bytes 00 20 00 20.
    EXPECT_EQ(camsim::gdb::register_hex(0x20002000), "00200020");
    EXPECT_EQ(camsim::gdb::to_hex("OK"), "4f4b");
}

} // namespace

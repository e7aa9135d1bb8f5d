// How camsim shows a user's word in a message, and reads a time.

#include <gtest/gtest.h>

#include <string>

#include "tools/camsim/words.h"

namespace {

TEST(Quoted, ShowsAnyWordAsOneShortPrintableLine)
{
    struct Case {
        std::string word;
        std::string shown;
    };
    // Words holding a NUL are built with an explicit length, since a plain literal would end at
    // it. The limit of 64 counts characters, while the length reported counts bytes: in the last
    // row 63 x's and the two-byte UTF-8 letter make 64 characters, so the letter is kept whole,
    // and the word is 63 + 2 + 2 = 67 bytes.
    const Case cases[] = {
        {"", "''"},
        {"sdxc", "'sdxc'"},
        {"my shot.png", "'my shot.png'"},
        {"it's", "'it\\'s'"},
        {"a\\b", "'a\\\\b'"},
        {"line\nbreak\ttab", "'line\\nbreak\\ttab'"},
        {std::string("nul\0byte", 8), "'nul\\x00byte'"},
        {"\x1b[2J\x7f", "'\\x1B[2J\\x7F'"},
        // UTF-8 stays as it is; what is not UTF-8, or a C1 control, is shown byte by byte.
        {"Bild-\xC3\xA4.png", "'Bild-\xC3\xA4.png'"},
        {"\xE2\x82\xAC \xF0\x9F\x93\xB7", "'\xE2\x82\xAC \xF0\x9F\x93\xB7'"},
        {"\xC3", "'\\xC3'"},
        {"\xC3(", "'\\xC3('"},
        {"\xC0\xAF", "'\\xC0\\xAF'"},          // an overlong '/'
        {"\xED\xA0\x80", "'\\xED\\xA0\\x80'"}, // a surrogate
        {"\xC2\x9B", "'\\xC2\\x9B'"},          // C1 control sequence introducer
        {"\xFF\xFE", "'\\xFF\\xFE'"},
        // Cut after 64 characters, with the whole word's length.
        {std::string(64, 'x'), "'" + std::string(64, 'x') + "'"},
        {std::string(65, 'x'), "'" + std::string(64, 'x') + "...' (65 bytes)"},
        {std::string(5'000'000, '\0'), "'" +
                                           [] {
                                               std::string s;
                                               // The cut is made on the word, not on its escaped
                                               // form: 64 NULs are shown as 256 characters.
                                               for (int i = 0; i < 64; ++i) {
                                                   s += "\\x00";
                                               }
                                               return s;
                                           }() +
                                           "...' (5000000 bytes)"},
        {std::string(63, 'x') + "\xC3\xA4" + "yz", "'" + std::string(63, 'x') + "\xC3\xA4...' (67 bytes)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(camsim::quoted(c.word), c.shown) << c.shown;
    }
}

TEST(ParseMilliseconds, TakesWholeNumbersUpToWhatTheClockHolds)
{
    struct Case {
        const char *word;
        bool taken;
        uint64_t ms;
        // Tells a number past the limit from a word that is no number at all; both are refused.
        bool too_large;
    };
    // In 64 bits 18446744073709551617 would wrap to 1, and so pass for a valid time.
    const Case cases[] = {
        {"0", true, 0, false},
        {"1500", true, 1500, false},
        {"00000000000000000000001", true, 1, false},
        {"17280000000", true, 17280000000u, false},
        {"17280000001", false, 0, true},
        {"18446744074", false, 0, true},          // times 10^9 ps is just past 2^64
        {"18446744073709551617", false, 0, true}, // past 2^64 itself
        {"999999999999999999999999999999", false, 0, true},
        {"", false, 0, false},
        {"-5", false, 0, false},
        {"1.5", false, 0, false},
        {"1e3", false, 0, false},
        {" 5", false, 0, false},
    };
    for (const Case &c : cases) {
        // A value no row expects, so a call that takes the word without setting ms fails, even for
        // "0".
        uint64_t ms = 12345;
        // Starts as the opposite of the expected answer, so the flag must be written on success
        // and on refusal alike.
        bool too_large = !c.too_large;
        EXPECT_EQ(camsim::parse_milliseconds(c.word, ms, too_large), c.taken) << c.word;
        EXPECT_EQ(too_large, c.too_large) << c.word;
        // On refusal the content of ms is left open.
        if (c.taken) {
            EXPECT_EQ(ms, c.ms) << c.word;
        }
    }
    EXPECT_EQ(camsim::max_time_text(), "17280000000 ms (200 days)");
    // Dividing keeps the check itself from overflowing: the quotient is 18446744073, above the
    // limit of 17280000000.
    EXPECT_LT(camsim::kMaxTimeMs, UINT64_MAX / 1'000'000'000u) << "it fits the clock's picoseconds";
}

} // namespace

// Bounded formatting: what is stored, what is counted, and that nothing is written past the
// buffer.

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "utils/ustdlib.h"

namespace {

constexpr char kGuard = '#';
// Larger than the largest size in the table, 40, so there are guard bytes behind the part the
// formatter may use.
constexpr size_t kBuffer = 64;

// One call and its two outcomes: stored is the text that fits in size together with its
// terminator, result is the length the whole text would have, without the terminator. They differ
// in length when the text is cut.
struct FormatCase {
    const char *what;
    uint32_t size;
    std::function<int32_t(char *, uint32_t)> format;
    const char *stored;
    int32_t result;
};

std::ostream &operator<<(std::ostream &out, const FormatCase &c) { return out << c.what; }

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, StoresWhatFitsTerminatesAndCountsEverything)
{
    const FormatCase &c = GetParam();
    char buffer[kBuffer];
    // Filled with the guard character, so that any byte the formatter touches beyond its limit
    // stands out.
    std::memset(buffer, kGuard, sizeof(buffer));

    EXPECT_EQ(c.format(buffer, c.size), c.result);

    // With a size of 0 not even the terminator may be written, though the count checked above is
    // still the full one.
    if (c.size == 0) {
        for (size_t i = 0; i < kBuffer; i++) {
            ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " written with a size of 0";
        }
        return;
    }
    size_t length = strlen(c.stored);
    // Guards the table itself: the expected text must leave room for its terminator within size,
    // or the terminator check below would look outside the allowed part.
    ASSERT_LT(length, c.size);
    EXPECT_EQ(std::string(buffer, length), c.stored);
    EXPECT_EQ(buffer[length], '\0') << "terminator after the stored text";
    // Starts at size, not behind the terminator; the bytes between the two are not checked.
    for (size_t i = c.size; i < kBuffer; i++) {
        ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " written past a buffer of " << c.size;
    }
}

// Wraps a format and its arguments in a function, so that a table row can hold the call and the
// test can make it later with its own buffer and size.
#define FORMAT(...) [](char *b, uint32_t n) { return usnprintf(b, n, __VA_ARGS__); }

// A size of 10 leaves 9 characters for a name of 15, so 0:/image0 is stored and 15 returned. An
// unknown conversion character is replaced by ERROR and what follows it is plain text: %ld gives
// ERRORd, 6 characters, and takes no argument. ERROR is cut like other text, so x%q in a size of 4
// stores xER and counts 1 + 5 = 6.
INSTANTIATE_TEST_SUITE_P(
    Table, Format,
    ::testing::Values(
        // The file names of saved frames.
        FormatCase{"file name", 20, FORMAT("0:/image%03d.%s", 7, "bmp"), "0:/image007.bmp", 15},
        FormatCase{"width is a minimum", 20, FORMAT("0:/image%03d.%s", 1234, "bmp"), "0:/image1234.bmp", 16},
        FormatCase{"file name cut short", 10, FORMAT("0:/image%03d.%s", 7, "bmp"), "0:/image0", 15},
        // Numbers.
        FormatCase{"zero fill after the sign", 20, FORMAT("%03d", -5), "-05", 3},
        FormatCase{"space fill before the sign", 20, FORMAT("%3d", -5), " -5", 3},
        FormatCase{"narrow width", 20, FORMAT("%2d", 123), "123", 3},
        FormatCase{"hexadecimal, lower case for all three", 20, FORMAT("%5x/%X/%p", 255, 255, (void *)4096),
                   "   ff/ff/1000", 13},
        FormatCase{"unsigned", 20, FORMAT("%u", -1), "4294967295", 10},
        FormatCase{"zero-filled hexadecimal", 20, FORMAT("%08x", 0xAB), "000000ab", 8},
        FormatCase{"zero", 20, FORMAT("%x%d%u", 0, 0, 0), "000", 3},
        FormatCase{"largest values", 40, FORMAT("%x %u %d", 0xFFFFFFFFu, 4294967295u, INT_MAX),
                   "ffffffff 4294967295 2147483647", 30},
        FormatCase{"most negative value", 20, FORMAT("%d", INT_MIN), "-2147483648", 11},
        FormatCase{"powers of the base", 40, FORMAT("%d %d %x %x", 1000000000, 999999999, 0x10000000, 0xFFFFFFF),
                   "1000000000 999999999 10000000 fffffff", 37},
        FormatCase{"a 0 inside the width is a digit", 20, FORMAT("%10d", 42), "        42", 10},
        FormatCase{"no fill for a width beyond reason", 20, FORMAT("%70000d", 1), "1", 1},
        // Characters and strings.
        FormatCase{"string padded after", 20, FORMAT("%5s/", "ab"), "ab   /", 6},
        FormatCase{"zero fill does not apply to strings", 20, FORMAT("%05s", "ab"), "ab   ", 5},
        FormatCase{"width ignored for characters", 20, FORMAT("%5c", 65), "A", 1},
        FormatCase{"character takes the low byte", 20, FORMAT("%c%c", 0x141, 'z'), "Az", 2},
        FormatCase{"percent sign", 20, FORMAT("100%%"), "100%", 4},
        FormatCase{"string wider than its width", 20, FORMAT("%2s|", "abcd"), "abcd|", 5},
        // Truncation.
        FormatCase{"string cut at the room left", 6, FORMAT("%s", "abcdefgh"), "abcde", 8},
        FormatCase{"room only for the terminator", 1, FORMAT("abc"), "", 3},
        FormatCase{"no room at all", 0, FORMAT("abc%d", 5), "", 4},
        FormatCase{"sign and digits counted though they do not fit", 2, FORMAT("a%d", -5), "a", 3},
        FormatCase{"padding cut at the room left", 8, FORMAT("%5s/%s", "ab", "xyz"), "ab   /x", 9},
        FormatCase{"zero fill cut", 4, FORMAT("%08x", 1), "000", 8},
        FormatCase{"space fill cut before the sign", 4, FORMAT("%6d", -42), "   ", 6},
        FormatCase{"ERROR cut at the room left", 4, FORMAT("x%q"), "xER", 6},
        // Conversions this formatter does not have.
        FormatCase{"left-justify flag", 20, FORMAT("%-5d", 3), "ERROR5d", 7},
        FormatCase{"length modifier", 20, FORMAT("%ld", 3L), "ERRORd", 6},
        FormatCase{"each unknown character takes no argument", 40, FORMAT("%.%+% %#%h%d", 9),
                   "ERRORERRORERRORERRORERROR9", 26},
        FormatCase{"percent at the end", 20, FORMAT("ab%"), "abERROR", 7},
        // The conversion character is the format's terminator: nothing past it is read.
        FormatCase{"width at the end", 20, FORMAT("ab%12"), "abERROR", 7},
        FormatCase{"zero width at the end", 20, FORMAT("%0"), "ERROR", 5}));

TEST(Uvsnprintf, TakesItsArgumentsFromTheList)
{
    // A variadic lambda, because va_start needs a function with an ellipsis. The result is held in
    // a variable so that va_end can run before the return.
    auto via_list = [](char *buffer, uint32_t size, const char *format, ...) {
        va_list args;
        va_start(args, format);
        int32_t result = uvsnprintf(buffer, size, format, args);
        va_end(args);
        return result;
    };
    char buffer[32];
    EXPECT_EQ(via_list(buffer, sizeof(buffer), "%s=%d,%x", "n", -12, 0xBEEFu), 10);
    EXPECT_STREQ(buffer, "n=-12,beef");
}

// Here written is a std::string because it may contain zero bytes. Such a value needs an explicit
// length, as a plain literal would end at its first zero.
struct CopyCase {
    const char *what;
    const char *source;
    int32_t count;
    std::string written; // exactly the bytes written, the rest of the buffer untouched
};

std::ostream &operator<<(std::ostream &out, const CopyCase &c) { return out << c.what; }

class Ustrncpy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Ustrncpy, CopiesAtMostTheCountAndFillsWithZeros)
{
    const CopyCase &c = GetParam();
    char buffer[16];
    std::memset(buffer, kGuard, sizeof(buffer));
    // The return value is the destination pointer itself.
    EXPECT_EQ(ustrncpy(buffer, c.source, c.count), buffer);
    EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
    // The guard must begin right behind the expected bytes. For abc with a count of 3, buffer[3]
    // must still be the guard, which proves that no terminator was added.
    for (size_t i = c.written.size(); i < sizeof(buffer); i++) {
        ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " written";
    }
}

// The count alone decides how much is written: ab with 5 gives two letters and three zeros, abcdef
// with 4 gives four letters. A count of zero or below writes nothing. Counts must stay below the
// 16 bytes of the test's buffer to leave guard bytes to check.
INSTANTIATE_TEST_SUITE_P(
    Table, Ustrncpy,
    ::testing::Values(CopyCase{"shorter source is filled with zeros", "ab", 5, std::string("ab\0\0\0", 5)},
                      CopyCase{"same length gets no terminator", "abc", 3, "abc"},
                      CopyCase{"longer source is cut, no terminator", "abcdef", 4, "abcd"},
                      CopyCase{"empty source", "", 3, std::string("\0\0\0", 3)},
                      CopyCase{"count of zero", "abc", 0, ""}, CopyCase{"negative count", "abc", -4, ""}));

} // namespace

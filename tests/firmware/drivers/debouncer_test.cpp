// The debouncer: which runs of readings become which pointer events, with which positions, and
// the calibration arithmetic of each set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/touch.h"
#include "graphics/widget.h"

namespace {

// A raw touch position as the debouncer finds it in g_sTouchX and g_sTouchY, before calibration;
// signed, so negative readings can be fed too.
struct Reading {
    int16_t rx, ry;
};

struct Event {
    uint32_t message;
    int32_t x, y;
    unsigned reading; // 1-based number of the reading that produced it
    bool operator==(const Event &) const = default;
};

// The handler has no context argument, so what it records goes to these globals. Feed advances
// g_reading before each debouncer call, which lets Record stamp an event with its reading.
std::vector<Event> g_events;
unsigned g_reading;

int32_t Record(uint32_t ulMessage, int32_t lX, int32_t lY)
{
    g_events.push_back(Event{ulMessage, lX, lY, g_reading});
    return 0;
}

// x = rx, y = ry: positions read straight off the readings.
const int32_t kIdentity[7] = {1, 0, 0, 0, 1, 0, 1};

// Puts back the debouncer state that would leak from one case into the next: calibration set,
// threshold, state, index and buffered samples. Record is installed here; a case that wants no
// handler at first relies on Feed to remove it.
void Reset(const int32_t *plSet, int16_t sThreshold)
{
    g_plParmSet = plSet;
    g_sTouchMin = sThreshold;
    g_cState = 0;
    g_cIndex = 0;
    for (int16_t &s : g_psSamples) {
        s = 0;
    }
    g_pfnTSHandler = Record;
    g_events.clear();
    g_reading = 0;
}

// Feeds readings; before reading `install_at` (1-based) the callback is installed, and until then
// it is null (0: installed from the start).
void Feed(const std::vector<Reading> &readings, unsigned install_at = 0)
{
    if (install_at > 0) {
        g_pfnTSHandler = nullptr;
    }
    for (const Reading &r : readings) {
        ++g_reading;
        // Installed ahead of the debouncer call, so that reading can already give an event: with
        // 9, the first event carries reading 9.
        if (g_reading == install_at) {
            TouchScreenCallbackSet(Record);
        }
        g_sTouchX = r.rx;
        g_sTouchY = r.ry;
        TouchScreenDebouncer();
    }
}

constexpr Reading kUp{0, 0};

// n pressed readings at (first + i, 200), i counting from `from`.
std::vector<Reading> Pressed(unsigned n, int16_t from)
{
    std::vector<Reading> readings;
    for (unsigned i = 0; i < n; ++i) {
        readings.push_back(Reading{static_cast<int16_t>(100 + from + i), 200});
    }
    return readings;
}

std::vector<Reading> Join(std::initializer_list<std::vector<Reading>> parts)
{
    std::vector<Reading> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<Reading> Ups(unsigned n) { return std::vector<Reading>(n, kUp); }

constexpr uint32_t DOWN = WIDGET_MSG_PTR_DOWN, MOVE = WIDGET_MSG_PTR_MOVE, UP = WIDGET_MSG_PTR_UP;

// With ten presses at x 100 to 109, reading 3 accepts the press, readings 7 to 10 report x 102 to
// 105, and the third unpressed reading, number 13, reports up at 106. Positions 107 to 109 are
// dropped.
TEST(TouchDebouncer, RunsOfReadingsBecomePointerEvents)
{
    struct Case {
        const char *what;
        std::vector<Reading> readings;
        std::vector<Event> events;
        unsigned install_at = 0;
    };
    // Pressed readings are at x = 100 + i, so an event's x names the reading it came from.
    const Case cases[] = {
        {"two pressed readings are too short for anything", Join({Pressed(2, 0), Ups(5)}), {}},
        {"press accepted at the third reading, reported four later; moves lag four readings; the "
         "pointer goes up at the oldest buffered position, the last three are never reported",
         Join({Pressed(10, 0), Ups(3)}),
         {{DOWN, 102, 200, 7}, {MOVE, 103, 200, 8}, {MOVE, 104, 200, 9}, {MOVE, 105, 200, 10}, {UP, 106, 200, 13}}},
        {"one and two unpressed readings inside a press give no event; the readings that climb back are "
         "neither stored nor reported",
         Join({Pressed(8, 0), Ups(1), Pressed(3, 8), Ups(2), Pressed(3, 11), Ups(3)}),
         {{DOWN, 102, 200, 7},
          {MOVE, 103, 200, 8},
          {MOVE, 104, 200, 11},
          {MOVE, 105, 200, 12},
          {MOVE, 106, 200, 17},
          {UP, 107, 200, 20}}},
        {"a gap before acceptance counts the pressed readings down by one, not to zero",
         Join({Pressed(2, 0), Ups(1), Pressed(6, 3)}),
         {{DOWN, 104, 200, 9}}},
        {"callback null at first, installed in the middle of a press: the rest of the press arrives",
         Join({Pressed(10, 0), Ups(3)}),
         {{MOVE, 104, 200, 9}, {MOVE, 105, 200, 10}, {UP, 106, 200, 13}},
         9},
        {"released before its pointer down (index -4): up at the position it was accepted at",
         Join({Pressed(5, 0), Ups(3)}),
         {{UP, 102, 200, 8}}},
        {"released with the delay line just full (index -2): the same",
         Join({Pressed(6, 0), Ups(3)}),
         {{UP, 102, 200, 9}}},
        {"a second press after the first has ended starts over",
         Join({Pressed(7, 0), Ups(3), Pressed(7, 50)}),
         {{DOWN, 102, 200, 7}, {UP, 103, 200, 10}, {DOWN, 152, 200, 17}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset(kIdentity, 70);
        // In the third row x 108, 111 and 112 do not enter the buffer, because those readings only
        // climb back after a gap; the up at reading 20 therefore still finds 107 as the oldest
        // position. In the fourth row two presses less one gap leave a count of 1, so the second
        // press after the gap, x 104, is the one accepted.
        Feed(c.readings, c.install_at);
        EXPECT_EQ(g_events, c.events);
    }
}

TEST(TouchDebouncer, ThresholdIsInclusiveOnBothAxes)
{
    struct Case {
        Reading reading;
        bool pressed;
    };
    // 70 on both axes counts as pressed, and 69 on either one is enough to reject. The negative
    // reading checks that the comparison is signed: -300 must not pass as a large value.
    const Case cases[] = {{{70, 70}, true}, {{69, 500}, false}, {{500, 69}, false}, {{-300, 500}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reading.rx << ", " << c.reading.ry);
        Reset(kIdentity, 70);
        // Seven equal readings are the fewest that reach the pointer down: three to accept, four
        // of delay.
        Feed(std::vector<Reading>(7, c.reading));
        if (c.pressed) {
            EXPECT_EQ(g_events, (std::vector<Event>{{DOWN, c.reading.rx, c.reading.ry, 7}}));
        } else {
            EXPECT_TRUE(g_events.empty());
        }
    }
}

TEST(TouchDebouncer, CalibrationTruncatesTowardZeroAndPassesOffScreenPositionsOn)
{
    struct Case {
        unsigned set;
        Reading reading;
        // Signed and not limited to the 320 by 240 screen: set 2 turns 1023, 1023 into -36, 320,
        // and the debouncer must not clamp it.
        int32_t x, y;
    };
    const Case cases[] = {
        {0, {500, 500}, 192, 89},  {0, {150, 150}, 336, -51},   // -51.7: toward zero, not down
        {1, {500, 500}, 161, 138}, {1, {1000, 70}, -19, 0},     // -0.46 becomes 0
        {2, {500, 500}, 164, 148}, {2, {1023, 1023}, -36, 320}, // beyond both edges, passed on as they are
        {2, {70, 1000}, 331, 316},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " at " << c.reading.rx << ", " << c.reading.ry);
        // The sets lie one after another, seven values each. A threshold of 0 keeps the press
        // decision out of the way of the arithmetic.
        Reset(&g_lTouchParameters[0][0] + 7 * c.set, 0);
        Feed(std::vector<Reading>(7, c.reading));
        EXPECT_EQ(g_events, (std::vector<Event>{{DOWN, c.x, c.y, 7}}));
    }
}

} // namespace

// Lines and rectangles against a recording display that holds them to the driver contract:
// nothing outside the clip region, smaller end first, one call per line or rectangle.

#include <climits>
#include <optional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "tests/support/recording_display.h"

namespace {

using test_support::RecordingDisplay;
using Op = RecordingDisplay::Op;

// Checks what the line, fill and outline functions hand to the driver, and what the overlap and
// intersection functions return. The drawing tests go through a Canvas: they make one drawing
// call, then look at the errors, the recorded calls and, for outlines, the number of writes to
// each pixel. Most cases are rows of parameter tables, in which an empty optional stands for no
// driver call or no intersection. The rectangle pair tests compare return values only and need no
// display.
constexpr uint32_t kRed = 0x00FF0000;

// A context on the recording display with the given clip region; the display is told the same
// region so that it rejects anything drawn outside it.
struct Canvas {
    explicit Canvas(tRectangle clip = {0, 0, 319, 239}, uint16_t width = 320, uint16_t height = 240)
        : display(width, height)
    {
        GrContextInit(&ctx, display.display());
        // Has to follow GrContextInit, which resets the region to the whole display and the
        // foreground to 0.
        GrContextClipRegionSet(&ctx, &clip);
        // Read back from the context because GrContextClipRegionSet clamps what it is given.
        // Passing clip itself could make the display accept pixels beyond the region that drawing
        // is held to.
        display.set_clip(ctx.sClipRegion);
        GrContextForegroundSet(&ctx, kRed);
    }
    RecordingDisplay display;
    // Keeps the pointer obtained from display.display(), so both members have to live together. A
    // copied Canvas would have a context that still refers to the first one's display.
    tContext ctx;
};

// ---------------------------------------------------------------------------------------------
// Lines. Each case runs as a horizontal line and, transposed, as a vertical one on a square
// display, so both directions are held to the same table.

struct Span {
    // Both ends are inclusive and in ascending order, so a single pixel has from equal to to.
    int32_t from;
    int32_t to;
};

struct LineCase {
    // Also forms the test's name, so it must stay unique in the table after its spaces and
    // punctuation have become underscores.
    const char *what;
    tRectangle clip;           // as for a horizontal line; transposed for the vertical one
    int32_t a1, a2, at;        // ends along the line, and its row (column for vertical)
    std::optional<Span> drawn; // what reaches the driver, if anything
};

std::ostream &operator<<(std::ostream &out, const LineCase &c) { return out << c.what; }

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, ReachTheDriverClippedInOneCallSmallerEndFirst)
{
    const LineCase &c = GetParam();
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        // Swapping X and Y turns columns into rows: kBand, {20, 0, 25, 239}, becomes {0, 20, 239,
        // 25}, which is rows 20 to 25.
        tRectangle clip = vertical ? tRectangle{c.clip.sYMin, c.clip.sXMin, c.clip.sYMax, c.clip.sXMax} : c.clip;
        // The square size gives both directions the same limits, so Span{0, 239} is right for
        // either. A new canvas for each pass keeps the first line out of the second pass's
        // recorded calls.
        Canvas canvas(clip, 240, 240);
        if (vertical) {
            // The fixed coordinate comes first for a vertical line but last for a horizontal one.
            GrLineDrawV(&canvas.ctx, c.at, c.a1, c.a2);
        } else {
            GrLineDrawH(&canvas.ctx, c.a1, c.a2, c.at);
        }

        const auto &calls = canvas.display.calls();
        // The message after the macro is evaluated only on failure, so front() is not reached
        // while the list is empty.
        EXPECT_TRUE(canvas.display.errors().empty()) << canvas.display.errors().front();
        if (!c.drawn) {
            EXPECT_TRUE(calls.empty()) << RecordingDisplay::describe(calls.front());
            // Goes on to the next direction; a return here would skip the vertical pass.
            continue;
        }
        // An assertion and not an expectation, because front() below needs an element. On failure
        // it leaves the whole test, including a vertical pass still to come.
        ASSERT_EQ(calls.size(), 1u);
        const auto &call = calls.front();
        EXPECT_EQ(call.op, vertical ? Op::line_v : Op::line_h);
        if (vertical) {
            EXPECT_EQ(call.x1, c.at);
            EXPECT_EQ(call.y1, c.drawn->from);
            EXPECT_EQ(call.y2, c.drawn->to);
        } else {
            EXPECT_EQ(call.y1, c.at);
            EXPECT_EQ(call.x1, c.drawn->from);
            EXPECT_EQ(call.x2, c.drawn->to);
        }
        EXPECT_EQ(call.value, RecordingDisplay::native(kRed));
    }
}

// The full 240 by 240 display that the line cases run on.
constexpr tRectangle kWhole = {0, 0, 239, 239};
constexpr tRectangle kBand = {20, 0, 25, 239}; // columns 20..25
constexpr tRectangle kRows = {0, 10, 239, 20}; // rows 10..20

// Spans are the overlap of the ordered ends with the clip: 30 to 10 against columns 20..25 leaves
// 20 to 25. Ends of 19 and 26 miss that band by one pixel, while 20 and 25 each still leave one.
// The INT32_MAX to INT32_MIN line must come out as 0 to 239 although its length does not fit in an
// int32_t. With a region from 200 to 100, no column is both at least 200 and at most 100.
INSTANTIATE_TEST_SUITE_P(
    Table, Lines,
    ::testing::Values(LineCase{"in order", kWhole, 10, 30, 5, Span{10, 30}},
                      LineCase{"reversed ends are ordered", kWhole, 30, 10, 5, Span{10, 30}},
                      LineCase{"one pixel", kWhole, 7, 7, 7, Span{7, 7}},
                      LineCase{"clipped to a band, reversed", kBand, 30, 10, 5, Span{20, 25}},
                      LineCase{"ends exactly on the clip edges", kBand, 20, 25, 5, Span{20, 25}},
                      LineCase{"touches the band's left column", kBand, 0, 20, 5, Span{20, 20}},
                      LineCase{"touches the band's right column", kBand, 25, 200, 5, Span{25, 25}},
                      LineCase{"wholly left of the band", kBand, 0, 19, 5, std::nullopt},
                      LineCase{"wholly right of the band", kBand, 26, 200, 5, std::nullopt},
                      LineCase{"row on the clip's top", kRows, 0, 5, 10, Span{0, 5}},
                      LineCase{"row on the clip's bottom", kRows, 0, 5, 20, Span{0, 5}},
                      LineCase{"row above the clip", kRows, 0, 5, 9, std::nullopt},
                      LineCase{"row below the clip", kRows, 0, 5, 21, std::nullopt},
                      LineCase{"row off the display", kWhole, 0, 5, -1, std::nullopt},
                      LineCase{"row past the display", kWhole, 0, 5, 240, std::nullopt},
                      LineCase{"ends at the extremes of the coordinate range", kWhole, INT32_MAX, INT32_MIN, 0,
                               Span{0, 239}},
                      // A clip region with reversed corners draws nothing, even for a line that spans it.
                      LineCase{"reversed clip region", {200, 0, 100, 239}, 0, 239, 5, std::nullopt},
                      LineCase{"reversed clip rows", {0, 200, 239, 100}, 0, 239, 150, std::nullopt}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "row
        // above the clip" becomes row_above_the_clip.
        std::string name = info.param.what;
        for (char &ch : name) {
            // isalnum is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            if (!isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// ---------------------------------------------------------------------------------------------
// Filled rectangles.

struct FillCase {
    tRectangle clip;
    tRectangle given;
    // Corners in ascending order, as the driver must receive them; empty when the fill may not
    // reach it at all.
    std::optional<tRectangle> drawn;
};

std::ostream &operator<<(std::ostream &out, const FillCase &c) { return out << c.given << " clipped to " << c.clip; }

class RectFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(RectFill, ReachesTheDriverOrderedClippedAndInOneCall)
{
    const FillCase &c = GetParam();
    Canvas canvas(c.clip);
    GrRectFill(&canvas.ctx, &c.given);

    const auto &calls = canvas.display.calls();
    EXPECT_TRUE(canvas.display.errors().empty()) << canvas.display.errors().front();
    if (!c.drawn) {
        EXPECT_TRUE(calls.empty()) << RecordingDisplay::describe(calls.front());
        return;
    }
    // Stops the test here if the count is wrong, since the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, Op::rect_fill);
    // Put back into a tRectangle so that one comparison covers all four coordinates and a failure
    // prints both rectangles.
    EXPECT_EQ((tRectangle{static_cast<int16_t>(calls[0].x1), static_cast<int16_t>(calls[0].y1),
                          static_cast<int16_t>(calls[0].x2), static_cast<int16_t>(calls[0].y2)}),
              *c.drawn);
    EXPECT_EQ(calls[0].value, RecordingDisplay::native(kRed));
}

constexpr tRectangle kScreen = {0, 0, 319, 239};
// A window of 100 by 100 pixels, away from every display edge, so that fills can be cut on each
// side.
constexpr tRectangle kWindow = {100, 50, 199, 149};

// A fill is cut to the larger minima and smaller maxima: {150, 100, 300, 200} in kWindow ends at
// 199 and 149. {0, 0, 100, 50} shares only the window's first pixel with it. {99, 49, 0, 0}
// combines both rules: put in order it is {0, 0, 99, 49}, which stops one pixel short of the
// window in both directions.
INSTANTIATE_TEST_SUITE_P(Table, RectFill,
                         ::testing::Values(FillCase{kScreen, {10, 20, 50, 40}, tRectangle{10, 20, 50, 40}},
                                           // Either order of the corners fills the same pixels.
                                           FillCase{kScreen, {50, 40, 10, 20}, tRectangle{10, 20, 50, 40}},
                                           FillCase{kScreen, {10, 40, 50, 20}, tRectangle{10, 20, 50, 40}},
                                           FillCase{kScreen, {5, 5, 5, 5}, tRectangle{5, 5, 5, 5}},
                                           FillCase{kScreen, {-100, -100, 1000, 1000}, kScreen},
                                           FillCase{kWindow, {0, 0, 319, 239}, kWindow},
                                           FillCase{kWindow, {150, 100, 300, 200}, tRectangle{150, 100, 199, 149}},
                                           FillCase{kWindow, {0, 0, 100, 50}, tRectangle{100, 50, 100, 50}},
                                           FillCase{kWindow, {199, 149, 250, 200}, tRectangle{199, 149, 199, 149}},
                                           // Wholly outside on each side, by one pixel.
                                           FillCase{kWindow, {0, 60, 99, 70}, std::nullopt},
                                           FillCase{kWindow, {200, 60, 300, 70}, std::nullopt},
                                           FillCase{kWindow, {120, 0, 130, 49}, std::nullopt},
                                           FillCase{kWindow, {120, 150, 130, 239}, std::nullopt},
                                           FillCase{kWindow, {99, 49, 0, 0}, std::nullopt},
                                           // A clip region with reversed corners draws nothing.
                                           FillCase{{200, 0, 100, 239}, {0, 0, 319, 239}, std::nullopt},
                                           FillCase{{0, 200, 319, 100}, {0, 0, 319, 239}, std::nullopt}));

// ---------------------------------------------------------------------------------------------
// Outlines: every pixel of the border exactly once, nothing inside, one call per edge drawn.

struct OutlineCase {
    // Must have its corners in ascending order, because the test loops from minimum to maximum.
    tRectangle rect;
    // Driver calls expected when the whole outline is visible.
    unsigned calls;
};

std::ostream &operator<<(std::ostream &out, const OutlineCase &c) { return out << c.rect; }

class RectDraw : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(RectDraw, DrawsEachBorderPixelOnce)
{
    const OutlineCase &c = GetParam();
    // The default canvas clips to the full 320 by 240 display, so no outline in the table is cut.
    Canvas canvas;
    GrRectDraw(&canvas.ctx, &c.rect);

    EXPECT_TRUE(canvas.display.errors().empty()) << canvas.display.errors().front();
    EXPECT_EQ(canvas.display.calls().size(), c.calls);
    unsigned border = 0;
    for (int32_t y = c.rect.sYMin; y <= c.rect.sYMax; y++) {
        for (int32_t x = c.rect.sXMin; x <= c.rect.sXMax; x++) {
            bool on_border = x == c.rect.sXMin || x == c.rect.sXMax || y == c.rect.sYMin || y == c.rect.sYMax;
            // Adds 1 for a border pixel and 0 otherwise. A 2 by 6 rectangle gives 12, since it has
            // no interior.
            border += on_border;
            // Expecting exactly 1 catches corners drawn by two edges as well as gaps, and
            // expecting 0 catches a filled interior.
            EXPECT_EQ(canvas.display.writes(x, y), on_border ? 1u : 0u) << "pixel " << x << ", " << y;
        }
    }
    // The loops look only inside the rectangle, so a total above border means that something
    // landed elsewhere.
    EXPECT_EQ(canvas.display.pixels_written(), border) << "something drawn outside the rectangle";
}

// The call counts follow from no pixel being drawn twice. In the 2 by 2 case the top takes both
// pixels of row 20 and the right edge takes (11, 21), so one call for (10, 21) finishes it and no
// fourth edge is left. In the 2 by 6 case the left column still has rows 21 to 25 to cover, split
// between a one-pixel bottom edge and the left edge.
INSTANTIATE_TEST_SUITE_P(Table, RectDraw,
                         ::testing::Values(OutlineCase{{10, 20, 10, 20}, 1}, // one pixel
                                           OutlineCase{{10, 20, 10, 24}, 2}, // 1 by 5: top, then the 4 below
                                           OutlineCase{{10, 20, 14, 20}, 1}, // 5 by 1
                                           OutlineCase{{10, 20, 11, 21}, 3}, // 2 by 2
                                           OutlineCase{{10, 20, 11, 25}, 4}, // 2 by 6
                                           OutlineCase{{10, 20, 15, 21}, 3}, // 6 by 2
                                           OutlineCase{{0, 0, 319, 239}, 4}));

TEST(RectDraw, ClippedOutlineKeepsOnlyTheVisibleEdges)
{
    // The window cuts off the rectangle's left and bottom edges.
    Canvas canvas({100, 50, 199, 149});
    tRectangle r = {90, 60, 150, 160};
    GrRectDraw(&canvas.ctx, &r);

    EXPECT_TRUE(canvas.display.errors().empty()) << canvas.display.errors().front();
    // An edge that lies wholly outside the window makes no call: column 90 is left of 100 and row
    // 160 is below 149.
    ASSERT_EQ(canvas.display.calls().size(), 2u);
    EXPECT_EQ(canvas.display.calls()[0].op, Op::line_h); // top, from the window's edge
    EXPECT_EQ(canvas.display.calls()[0].x1, 100);
    EXPECT_EQ(canvas.display.calls()[0].x2, 150);
    EXPECT_EQ(canvas.display.calls()[1].op, Op::line_v); // right, down to the window's edge
    // Starts at 61 and not 60 because the top edge has already drawn the corner pixel (150, 60).
    EXPECT_EQ(canvas.display.calls()[1].y1, 61);
    EXPECT_EQ(canvas.display.calls()[1].y2, 149);
}

// ---------------------------------------------------------------------------------------------
// The rectangle tests.

struct PairCase {
    tRectangle a;
    tRectangle b;
    // Kept apart from intersection because the two functions give different answers for rectangles
    // one pixel wide or high.
    int32_t overlap;
    std::optional<tRectangle> intersection;
};

std::ostream &operator<<(std::ostream &out, const PairCase &c) { return out << c.a << " and " << c.b; }

class RectPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(RectPair, OverlapAndIntersectionAgreeWithTheTable)
{
    const PairCase &c = GetParam();
    EXPECT_EQ(GrRectOverlapCheck(&c.a, &c.b), c.overlap);
    // The order of the arguments must not change the answer, so each pair is also checked swapped.
    EXPECT_EQ(GrRectOverlapCheck(&c.b, &c.a), c.overlap);

    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "as given");
        // No intersection in the table equals this value, so any write to the result on a miss is
        // noticed.
        const tRectangle sentinel = {-7, -7, -7, -7};
        tRectangle out = sentinel;
        int32_t got = swapped ? GrRectIntersectGet(&c.b, &c.a, &out) : GrRectIntersectGet(&c.a, &c.b, &out);
        EXPECT_EQ(got, c.intersection ? 1 : 0);
        // On a hit this compares with the expected rectangle, and on a miss with the sentinel.
        EXPECT_EQ(out, c.intersection.value_or(sentinel)) << "a miss leaves the result untouched";
    }
}

// Borders are inclusive, so 9 meets 9 but not 10. An intersection takes the larger minima and the
// smaller maxima: {0, 0, 50, 50} with {25, -10, 75, 30} gives {25, 0, 50, 30}. The result may
// itself be a single pixel, as in the first row; only an input that is one pixel wide or high
// yields no intersection despite overlapping.
INSTANTIATE_TEST_SUITE_P(
    Table, RectPair,
    ::testing::Values(PairCase{{0, 0, 9, 9}, {9, 9, 20, 20}, 1, tRectangle{9, 9, 9, 9}}, // share a corner pixel
                      PairCase{{0, 0, 9, 9}, {9, 0, 20, 9}, 1, tRectangle{9, 0, 9, 9}},  // share a border column
                      PairCase{{0, 0, 9, 9}, {10, 0, 20, 9}, 0, std::nullopt},           // side by side
                      PairCase{{0, 0, 9, 9}, {0, 10, 9, 20}, 0, std::nullopt},           // one above the other
                      PairCase{{0, 0, 99, 99}, {10, 20, 30, 40}, 1, tRectangle{10, 20, 30, 40}},
                      PairCase{{0, 0, 50, 50}, {25, -10, 75, 30}, 1, tRectangle{25, 0, 50, 30}},
                      // One pixel wide or high: a valid rectangle that overlaps, but never intersects.
                      PairCase{{5, 0, 5, 9}, {0, 0, 9, 9}, 1, std::nullopt},
                      PairCase{{0, 5, 9, 5}, {0, 0, 9, 9}, 1, std::nullopt},
                      PairCase{{5, 5, 5, 5}, {5, 5, 5, 5}, 1, std::nullopt}));

} // namespace

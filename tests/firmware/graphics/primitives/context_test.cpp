// The drawing context: initialisation, defaults, clip region and colours.

#include <cstring>

#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "tests/support/recording_display.h"

namespace {

using test_support::RecordingDisplay;

// Checks what GrContextInit, the clip setter and the colour setters leave in a tContext, reading
// its fields directly. A RecordingDisplay takes the place of a driver, so the tests can also count
// drawing calls and colour translations. Each test that needs a context builds its own display and
// initialises the context before anything else. The global g_psPictraDefaults is shared state: one
// test installs a record there and sets it back to null, because the other tests expect the
// built-in defaults.
TEST(GrContextInit, TakesTheWholeDisplayAndTheBuiltInDefaults)
{
    RecordingDisplay d(320, 240);
    tContext ctx;
    std::memset(&ctx, 0xA5, sizeof(ctx)); // nothing may be left from before
    GrContextInit(&ctx, d.display());

    EXPECT_EQ(ctx.lSize, static_cast<int32_t>(sizeof(tContext)));
    EXPECT_EQ(ctx.pDisplay, d.display());
    // Both corners are inclusive, so 320 columns by 240 rows end at 319 and 239.
    EXPECT_EQ(ctx.sClipRegion, (tRectangle{0, 0, 319, 239}));
    EXPECT_EQ(ctx.ulForeground, 0u);
    EXPECT_EQ(ctx.ulBackground, 0u);
    EXPECT_EQ(ctx.pFont, nullptr);
    EXPECT_EQ(ctx.pfnStringRenderer, &GrDefaultStringRenderer);
    EXPECT_EQ(ctx.pCodePointMapTable, g_psDefaultCodePointMapTable);
    EXPECT_EQ(ctx.usCodepage, CODEPAGE_ISO8859_1);
    EXPECT_EQ(ctx.ucNumCodePointMaps, 2);
    EXPECT_EQ(ctx.ucCodePointMap, 0);
    EXPECT_EQ(ctx.ucReserved, 0);
    EXPECT_TRUE(d.calls().empty()) << "initialising a context draws nothing";
}

TEST(GrContextInit, BuiltInMapTableReadsIso8859StringsForBothFontCodepages)
{
    const tCodePointMap *map = g_psDefaultCodePointMapTable;
    EXPECT_EQ(map[0].usSrcCodepage, CODEPAGE_ISO8859_1);
    EXPECT_EQ(map[0].usFontCodepage, CODEPAGE_UNICODE);
    EXPECT_EQ(map[1].usSrcCodepage, CODEPAGE_ISO8859_1);
    EXPECT_EQ(map[1].usFontCodepage, CODEPAGE_ISO8859_1);
    // One function serves both entries because ISO 8859-1 codes have the same numbers as the first
    // 256 Unicode code points.
    EXPECT_EQ(map[0].pfnMapChar, &GrMapISO8859_1_Unicode);
    EXPECT_EQ(map[1].pfnMapChar, &GrMapISO8859_1_Unicode);
}

// Its body stays empty because the test only compares its address.
void OtherRenderer(const tContext *, const char *, int32_t, int32_t, int32_t, uint32_t) {}

TEST(GrContextInit, CopiesAnInstalledDefaultsRecordIntoContextsMadeAfterwards)
{
    static const tCodePointMap table[1] = {{CODEPAGE_UNICODE, CODEPAGE_UNICODE, GrMapISO8859_1_Unicode}};
    // Each value differs from its built-in counterpart, for example 1 map instead of 2 and 7
    // instead of 0, so a field that was not copied shows up below.
    static const tPictraDefaults defaults = {OtherRenderer, table, CODEPAGE_UNICODE, 1, 7};
    RecordingDisplay d(100, 50);

    tContext before;
    GrContextInit(&before, d.display());
    // Installed between the two initialisations: the earlier context must keep the built-in
    // renderer, and only the later one may pick up the record.
    g_psPictraDefaults = &defaults;
    tContext after;
    GrContextInit(&after, d.display());
    // Set back to null so that contexts made by later tests in this process start from the
    // built-in defaults again.
    g_psPictraDefaults = nullptr;

    EXPECT_EQ(before.pfnStringRenderer, &GrDefaultStringRenderer);
    EXPECT_EQ(after.pfnStringRenderer, &OtherRenderer);
    EXPECT_EQ(after.pCodePointMapTable, table);
    EXPECT_EQ(after.usCodepage, CODEPAGE_UNICODE);
    EXPECT_EQ(after.ucNumCodePointMaps, 1);
    EXPECT_EQ(after.ucReserved, 7);
    // The rest does not come from the record.
    EXPECT_EQ(after.ucCodePointMap, 0);
    EXPECT_EQ(after.sClipRegion, (tRectangle{0, 0, 99, 49}));
}

struct ClipCase {
    tRectangle given;
    tRectangle expected;
};

std::ostream &operator<<(std::ostream &out, const ClipCase &c) { return out << c.given; }

class ClipRegionSet : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipRegionSet, ClampsEachCoordinateIntoTheDisplayAndKeepsTheCorners)
{
    RecordingDisplay d(320, 240);
    tContext ctx;
    GrContextInit(&ctx, d.display());
    // X is held to 0..319 and Y to 0..239. A region wholly to the right, such as {330, 10, 340,
    // 20}, therefore becomes column 319 in rows 10 to 20 and does not turn into an empty region.
    GrContextClipRegionSet(&ctx, &GetParam().given);
    EXPECT_EQ(ctx.sClipRegion, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ClipRegionSet,
                         ::testing::Values(ClipCase{{-5, -5, 400, 300}, {0, 0, 319, 239}},
                                           ClipCase{{330, 10, 340, 20}, {319, 10, 319, 20}},
                                           ClipCase{{10, 20, 30, 40}, {10, 20, 30, 40}},
                                           ClipCase{{319, 239, 320, 240}, {319, 239, 319, 239}},
                                           // Reversed corners stay reversed, clamped one by one.
                                           ClipCase{{50, 60, 10, 20}, {50, 60, 10, 20}},
                                           ClipCase{{400, 300, -1, -1}, {319, 239, 0, 0}},
                                           ClipCase{{-32768, -32768, 32767, 32767}, {0, 0, 319, 239}}));

TEST(GrContextColours, AreTranslatedOnceWhenSetAndStoredInNativeForm)
{
    RecordingDisplay d;
    tContext ctx;
    GrContextInit(&ctx, d.display());

    GrContextForegroundSet(&ctx, 0x00FF8040);
    GrContextBackgroundSet(&ctx, 0x000000FF);
    EXPECT_EQ(ctx.ulForeground, RecordingDisplay::native(0x00FF8040));
    EXPECT_EQ(ctx.ulBackground, RecordingDisplay::native(0x000000FF));
    // One translation for each setter, which leaves none for GrContextInit.
    EXPECT_EQ(d.translations(), 2u);

    // Drawing uses the stored value and translates nothing more.
    tRectangle r = {0, 0, 9, 9};
    GrRectFill(&ctx, &r);
    GrLineDrawH(&ctx, 0, 9, 20);
    GrRectDraw(&ctx, &r);
    EXPECT_EQ(d.translations(), 2u);
    for (const auto &call : d.calls()) {
        EXPECT_EQ(call.value, RecordingDisplay::native(0x00FF8040)) << RecordingDisplay::describe(call);
    }
}

} // namespace

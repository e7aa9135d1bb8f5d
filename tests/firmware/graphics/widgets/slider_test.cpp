// The slider: value and position arithmetic, touches and drags, what a change repaints, the two
// clipped captions, and its reference pictures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/slider.h"
#include "tests/firmware/graphics/widgets/widget_pictures.h"
#include "tests/support/png_image.h"

namespace {

using namespace widget_test;

// Tests the slider's arithmetic between values and positions, its answers to touches, and what it
// paints. The position splits the bar into an active part and a background part, each with its own
// fill, caption colour and image, and most checks rest on which column that split falls on. Tests
// that send touches paint the slider first, because the paint brings the stored position in line
// with the value. Changes arrive in on_change, which logs them in globals that a test clears
// before the message it looks at. Stored pictures cover the whole look at the end.
constexpr uint32_t kActive = 0xFF0000;
constexpr uint32_t kBackground = 0x000000;
constexpr uint32_t kActiveText = 0xFFFFFF;
constexpr uint32_t kBackgroundText = 0xFFFF00;
constexpr uint32_t kOutline = 0x0000FF;

// The system's sliders: 160x20 from (50,95), range 0 to 255, both fills, both captions opaque.
constexpr tRectangle kRect = {50, 95, 209, 114};
constexpr uint32_t kStyle = SL_STYLE_FILL | SL_STYLE_BG_FILL | SL_STYLE_TEXT | SL_STYLE_BG_TEXT | SL_STYLE_TEXT_OPAQUE |
                            SL_STYLE_BG_TEXT_OPAQUE;

// Grows with each call of the handler across tests, so it has to be cleared before the step whose
// calls are compared.
std::vector<int32_t> g_changes;
// Starts at -1, outside the range 0 to 255, so it cannot be mistaken for a value the handler
// really saw.
int32_t g_value_during_change = -1;

// Notes the slider's stored value as well as the new one it is given, to show which of the two is
// in force during the call. The cast back to the slider relies on sBase lying at the start of
// tSliderWidget.
void on_change(tWidget *widget, int32_t value)
{
    g_changes.push_back(value);
    g_value_during_change = reinterpret_cast<tSliderWidget *>(widget)->lValue;
}

// Starts at 128, whose position in kRect is column 130. The position field itself is left at zero:
// a slider that is to be touched should get a paint message first, as the tests do.
tSliderWidget make_slider(const RecordingDisplay &fb, uint32_t style = kStyle, tRectangle rect = kRect,
                          const tFont *font = &g_sFontCm16, const char *text = "Brightness")
{
    tSliderWidget slider = {};
    slider.sBase = {sizeof(tSliderWidget), nullptr, nullptr, nullptr, fb.display(), rect, SliderMsgProc};
    slider.ulStyle = style;
    slider.ulFillColor = kActive;
    slider.ulBackgroundFillColor = kBackground;
    slider.ulOutlineColor = kOutline;
    slider.ulTextColor = kActiveText;
    slider.ulBackgroundTextColor = kBackgroundText;
    slider.pFont = font;
    slider.pcText = text;
    slider.pfnOnChange = on_change;
    slider.lMin = 0;
    slider.lMax = 255;
    slider.lValue = 128;
    return slider;
}

// The default row 105 lies inside kRect, rows 95 to 114, so a press misses the bar only if its
// column does.
int32_t send(tSliderWidget &slider, uint32_t message, int x, int y = 105)
{
    return slider.sBase.pfnMsgProc(&slider.sBase, message, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

TEST(Slider, ValuesAndPositions)
{
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    struct Case {
        const char *name;
        uint32_t style;
        tRectangle rect;
        std::vector<std::pair<int32_t, int16_t>> value_to_position;
        std::vector<std::pair<int16_t, int32_t>> position_to_value;
    };
    // The horizontal numbers follow 160 columns for 256 steps: value 128 is at 50 + 128 * 160 /
    // 256 = 130, and column 130 gives 80 * 256 / 160 = 128 back. Both ways round down. The two
    // ends are special: the minimum sits one column before the bar, at 49, and the maximum one
    // after it, at 210, so that one part is empty. The last column gives 159 * 256 / 160 = 254,
    // and positions beyond it give no more, so 255 comes from a set value and not from a touch.
    const Case cases[] = {
        {"horizontal",
         0,
         kRect,
         {{128, 130}, {0, 49}, {-7, 49}, {255, 210}, {300, 210}, {254, 208}, {1, 50}, {129, 130}},
         {{130, 128}, {50, 0}, {209, 254}, {400, 254}, {10, 0}, {49, 0}, {208, 252}}},
        {"vertical: the minimum at the bottom",
         SL_STYLE_VERTICAL,
         {10, 20, 29, 179},
         {{128, 99}, {0, 180}, {255, 19}, {1, 179}},
         {{99, 128}, {179, 0}, {20, 254}, {0, 254}, {230, 0}}},
        {"outlined: the parts inside the outline",
         SL_STYLE_OUTLINE,
         kRect,
         {{0, 50}, {1, 51}, {255, 209}, {128, 130}},
         {{49, 0}, {50, 1}, {208, 254}}},
        {"outlined vertical",
         SL_STYLE_OUTLINE | SL_STYLE_VERTICAL,
         {10, 20, 29, 179},
         {{0, 179}, {255, 20}, {1, 178}},
         {}},
        {"no track at all", 0, {50, 95, 50, 114}, {}, {{50, 0}, {60, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is painted here. Both functions work from the style, rectangle and range, so a
        // fresh slider is enough.
        tSliderWidget slider = make_slider(fb, c.style, c.rect);
        for (const auto &[value, position] : c.value_to_position) {
            EXPECT_EQ(SliderValueToPosition(&slider, value), position) << "value " << value;
        }
        for (const auto &[position, value] : c.position_to_value) {
            EXPECT_EQ(SliderPositionToValue(&slider, position), value) << "position " << position;
        }
    }
}

struct Touch {
    uint32_t message;
    int x;
    int32_t result;
    std::vector<int32_t> changes; // handler calls of this step
    int32_t value;                // afterwards
};

TEST(Slider, TouchesAndDragsSetTheValue)
{
    constexpr uint32_t D = WIDGET_MSG_PTR_DOWN, M = WIDGET_MSG_PTR_MOVE, U = WIDGET_MSG_PTR_UP;
    struct Case {
        const char *name;
        uint32_t style;
        std::vector<Touch> touches;
    };
    // Column 100 gives 50 * 256 / 160 = 80. A slider does not remember a press: in the fourth case
    // the press misses, and the move after it still sets the value. The release is answered with 0
    // even after a drag, and it neither sets a value nor calls the handler.
    const std::vector<Case> cases = {
        {"a touch on the value's own column changes nothing", kStyle, {{D, 130, 1, {}, 128}}},
        {"a touch at the left end gives 0, at the right end 254",
         kStyle,
         {{D, 50, 1, {0}, 0}, {M, 209, 1, {254}, 254}, {U, 209, 0, {}, 254}}},
        {"drags past the ends", kStyle, {{D, 100, 1, {80}, 80}, {M, 400, 1, {254}, 254}, {M, 10, 1, {0}, 0}}},
        {"moves are taken outside the widget, presses are not",
         kStyle,
         {{D, 300, 0, {}, 128}, {M, 300, 1, {254}, 254}}},
        {"a release never is", kStyle, {{U, 60, 0, {}, 128}}},
        {"locked", kStyle | SL_STYLE_LOCKED, {{D, 60, 0, {}, 128}, {M, 60, 0, {}, 128}, {U, 60, 0, {}, 128}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{0});
        tSliderWidget slider = make_slider(fb, c.style);
        // Sets the stored position to column 130. Steps that change nothing are also checked for a
        // position that fits the value, and the zero left by make_slider would fail there.
        send(slider, WIDGET_MSG_PAINT, 0, 0);
        for (size_t i = 0; i < c.touches.size(); i++) {
            const Touch &t = c.touches[i];
            g_changes.clear();
            // Taken before the message, because lValue already holds the new value when the
            // message procedure returns.
            const int32_t before = slider.lValue;
            // Moves and releases are sent at row 30, well above the bar, so the table also shows
            // that a drag may leave the widget's rows. Presses need a row inside.
            EXPECT_EQ(send(slider, t.message, t.x, t.message == D ? 105 : 30), t.result) << "step " << i;
            EXPECT_EQ(g_changes, t.changes) << "step " << i;
            EXPECT_EQ(slider.lValue, t.value) << "step " << i;
            if (!t.changes.empty()) {
                // A handler must use the value it is given. Reading lValue from the widget during
                // the call yields the old one.
                EXPECT_EQ(g_value_during_change, before) << "the handler runs before the value changes";
            }
            // Value and stored position must agree after every step, as the next change works out
            // its repaint from the old position.
            EXPECT_EQ(slider.sPos, SliderValueToPosition(&slider, slider.lValue)) << "step " << i;
        }
    }
}

TEST(Slider, AChangeRepaintsOnlyTheColumnsBetweenTheOldAndNewEnds)
{
    RecordingDisplay fb(RecordingDisplay::Blank{0});
    tSliderWidget slider = make_slider(fb);
    send(slider, WIDGET_MSG_PAINT, 0, 0);
    ASSERT_EQ(slider.sPos, 130);

    fb.clear(false);
    g_changes.clear();
    // Column 50 means value 0, whose position is 49. The old end was 130, so the columns that
    // change sides are 50 to 130.
    send(slider, WIDGET_MSG_PTR_MOVE, 50);
    EXPECT_EQ(g_changes, std::vector<int32_t>{0});
    ASSERT_FALSE(fb.calls().empty());
    for (const auto &call : fb.calls()) {
        if (call.op == RecordingDisplay::Op::line_h && call.x1 > call.x2) {
            continue; // a glyph piece outside the clip region, drawing nothing
        }
        EXPECT_GE(call.x1, 50);
        // Both limits together keep each drawing call within the changed columns. A full repaint
        // would reach column 209 and fail here.
        EXPECT_LE(call.x2, 130);
    }
    // Column 130 and all left of it now show the background part; 131 on was not touched and
    // still shows it too.
    EXPECT_EQ(fb.pixel(50, 96), native(kBackground));
    EXPECT_EQ(fb.pixel(130, 96), native(kBackground));
    EXPECT_EQ(fb.pixel(131, 96), native(kBackground));

    // A value whose position is the current one repaints nothing: its span is one column.
    slider.lValue = 129; // also at column 130
    // Setting lValue by hand neither repaints nor updates the stored position, so a paint does it
    // and its calls are then dropped.
    send(slider, WIDGET_MSG_PAINT, 0, 0);
    fb.clear(false);
    g_changes.clear();
    // Column 130 stands for 128, while 129 * 160 / 256 = 80 after rounding down also lands on 130.
    // The value changes and the handler is told, but the split does not move.
    send(slider, WIDGET_MSG_PTR_MOVE, 130);
    EXPECT_EQ(g_changes, std::vector<int32_t>{128});
    EXPECT_EQ(slider.lValue, 128);
    EXPECT_TRUE(fb.calls().empty());
}

TEST(Slider, EachPartShowsItsOwnColoursAndItsPartOfTheCaption)
{
    struct Case {
        const char *name;
        int32_t value;
        int last_active; // last column in the active colours
        int first_background;
        int unpainted; // a column the paint leaves alone, or -1
    };
    // The column at the position still belongs to the active part, so value 128 makes 130 the last
    // active column. Value 255 is past the end at 210 and leaves no background. Value 254 ends at
    // 208, and the single column 209 that remains is left as it was. A first_background of 210
    // means that no column of the bar is expected in background colours.
    const Case cases[] = {
        {"value 128: the caption changes colour after column 130", 128, 130, 131, -1},
        {"value 255: all active, the last column too", 255, 209, 210, -1},
        {"value 0: all background", 0, 49, 50, -1},
        {"value 254: the one-column background part is not painted", 254, 208, 210, 209},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        fb.allow_reversed_runs(true); // the caption's glyphs, cut at the parts' edge
        tSliderWidget slider = make_slider(fb);
        slider.lValue = c.value;
        send(slider, WIDGET_MSG_PAINT, 0, 0);
        // Every pixel below may be fill or caption, so a missing caption would pass unnoticed.
        // These flags record whether caption pixels were seen in each part.
        bool active_text = false, background_text = false;
        for (int x = kRect.sXMin; x <= kRect.sXMax; x++) {
            for (int y = kRect.sYMin; y <= kRect.sYMax; y++) {
                const uint16_t p = fb.pixel(x, y);
                // Comes before the other two branches, since column 209 would otherwise be judged
                // as background.
                if (x == c.unpainted) {
                    ASSERT_EQ(p, native(kUntouched)) << x << "," << y;
                } else if (x <= c.last_active) {
                    // The fatal form ends the test at the first wrong pixel. The bar has 160 x 20
                    // = 3200 of them, and a non-fatal check could report each one.
                    ASSERT_TRUE(p == native(kActive) || p == native(kActiveText)) << x << "," << y;
                    active_text = active_text || p == native(kActiveText);
                } else {
                    ASSERT_GE(x, c.first_background);
                    ASSERT_TRUE(p == native(kBackground) || p == native(kBackgroundText)) << x << "," << y;
                    background_text = background_text || p == native(kBackgroundText);
                }
            }
        }
        // "Brightness" spans the middle of the bar, so a part that holds the middle shows text.
        EXPECT_EQ(active_text, c.last_active >= 130);
        // The background part shows caption pixels when it starts at column 131 or earlier. With
        // value 0 it holds the whole caption, with 128 the right half, and with 254 and 255 none.
        EXPECT_EQ(background_text, c.first_background <= 131);
        EXPECT_TRUE(fb.errors().empty());
    }
}

TEST(Slider, AnOutlineIsNeverPaintedOver)
{
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    // One slider is painted three times over the same display, going from empty to half to full,
    // so each paint has to cover the parts left by the one before.
    tSliderWidget slider = make_slider(fb, kStyle | SL_STYLE_OUTLINE);
    for (int32_t value : {0, 128, 255}) {
        slider.lValue = value;
        send(slider, WIDGET_MSG_PAINT, 0, 0);
        for (int x = kRect.sXMin; x <= kRect.sXMax; x++) {
            ASSERT_EQ(fb.pixel(x, kRect.sYMin), native(kOutline)) << "value " << value << " column " << x;
            ASSERT_EQ(fb.pixel(x, kRect.sYMax), native(kOutline)) << "value " << value << " column " << x;
        }
        for (int y = kRect.sYMin; y <= kRect.sYMax; y++) {
            ASSERT_EQ(fb.pixel(kRect.sXMin, y), native(kOutline)) << "value " << value << " row " << y;
            ASSERT_EQ(fb.pixel(kRect.sXMax, y), native(kOutline)) << "value " << value << " row " << y;
        }
        // The first column inside the outline. Value 0 puts the position on the outline itself, at
        // 50, so the background begins right here; the two larger values make this column active.
        EXPECT_EQ(fb.pixel(kRect.sXMin + 1, 105), native(value ? kActive : kBackground));
    }
}

TEST(Slider, ImagesAreCentredInTheirParts)
{
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    // Both images have the same size and are placed by the centre of the whole bar, not of their
    // own part. Each is then cut to its part, so together they look like one image that changes at
    // the split: 21 columns of the first and 20 of the second.
    const std::vector<uint8_t> active = flat_image(41, 9, 0x00FFFF), background = flat_image(41, 9, 0x808080);
    // The caption styles are left out, as glyphs over the images would take pixels away from the
    // bounds measured below.
    tSliderWidget slider = make_slider(fb, SL_STYLE_FILL | SL_STYLE_BG_FILL | SL_STYLE_IMG | SL_STYLE_BG_IMG);
    slider.pucImage = active.data();
    slider.pucBackgroundImage = background.data();
    send(slider, WIDGET_MSG_PAINT, 0, 0);
    // Centre (130,105): the image spans columns 110..150 and rows 101..109, cut at column 130.
    EXPECT_EQ(bounds_of(fb, 0x00FFFF), (Box{110, 101, 130, 109}));
    EXPECT_EQ(bounds_of(fb, 0x808080), (Box{131, 101, 150, 109}));
}

TEST(Slider, LooksAsItsReferencePictures)
{
    // The three values give the three looks of the bar: all background, split in the middle, and
    // all active. The value is part of the file name, as in slider_128.png.
    for (int32_t value : {0, 128, 255}) {
        RecordingDisplay fb(RecordingDisplay::Blank{native(0xFFFFFF)});
        tSliderWidget slider = make_slider(fb);
        // Both captions are white in these pictures, so the caption keeps its colour across the
        // split and only the fill behind it changes.
        slider.ulBackgroundTextColor = 0xFFFFFF;
        slider.lValue = value;
        send(slider, WIDGET_MSG_PAINT, 0, 0);
        const std::string reference =
            "tests/firmware/graphics/widgets/reference/slider_" + std::to_string(value) + ".png";
        EXPECT_TRUE(test_support::matches_reference(test_support::picture_of(fb, kRect), reference));
    }
}

} // namespace

// The canvas: its paint order, where text and images go, and its reference pictures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/images/images.h"
#include "graphics/canvas.h"
#include "tests/firmware/graphics/widgets/widget_pictures.h"
#include "tests/support/png_image.h"

namespace {

using namespace widget_test;
using Op = RecordingDisplay::Op;

// Checks how a canvas paints itself on a display that records its drawing calls and keeps the
// resulting pixels. A test builds the widget with make_canvas, usually sends it a paint message
// through paint, then reads the recorded calls to judge order, or the pixels to judge place and
// colour. The fill, outline, text and image colours differ from one another, so a pixel's colour
// tells which layer put it there. What the application's callback sees is copied into a global by
// on_paint and read after the paint. The last test compares painted areas with stored pictures
// instead.
constexpr uint32_t kFill = 0xFFFFFF;
constexpr uint32_t kOutline = 0x0000FF;
constexpr uint32_t kText = 0xFF0000;
constexpr uint32_t kImage = 0x808000;

// The canvas is returned by value but holds plain pointers to the display, font, text and image,
// so whatever the caller passes must outlive the last message sent to it. Fields not set here stay
// zero, which leaves the application's callback null until a test sets it.
tCanvasWidget make_canvas(const RecordingDisplay &fb, tRectangle rect, uint32_t style, const tFont *font = nullptr,
                          const char *text = "", const uint8_t *image = nullptr)
{
    tCanvasWidget canvas = {};
    canvas.sBase = {sizeof(tCanvasWidget), nullptr, nullptr, nullptr, fb.display(), rect, CanvasMsgProc};
    canvas.ulStyle = style;
    canvas.ulFillColor = kFill;
    canvas.ulOutlineColor = kOutline;
    canvas.ulTextColor = kText;
    canvas.pFont = font;
    canvas.pcText = text;
    canvas.pucImage = image;
    return canvas;
}

// Goes through the widget's own message pointer, as a caller that knows only the base widget
// would, so the tests also cover the link between sBase and CanvasMsgProc.
int32_t paint(tCanvasWidget &canvas) { return canvas.sBase.pfnMsgProc(&canvas.sBase, WIDGET_MSG_PAINT, 0, 0); }

// What the application's callback saw when it was called.
struct AppPaint {
    // Number of display calls recorded when the callback ran. If it equals the count after the
    // paint, the canvas drew nothing once the application had its turn.
    size_t calls_before = 0;
    tRectangle clip{};
    const tFont *font = nullptr;
    uint32_t foreground = 0, background = 0;
};
AppPaint g_app_paint;
// The callback gets only the widget and the drawing context, so the display reaches it through
// this pointer. It points at a display local to one test and must be set before a paint that uses
// on_paint.
const RecordingDisplay *g_app_display = nullptr;

// Draws nothing itself. A drawing call made here would be recorded after calls_before was taken
// and would break the comparison of the two counts.
void on_paint(tWidget *, tContext *context)
{
    g_app_paint = {g_app_display->calls().size(), context->sClipRegion, context->pFont, context->ulForeground,
                   context->ulBackground};
}

TEST(Canvas, PaintsFillOutlineImageTextThenTheApplication)
{
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    g_app_display = &fb;
    auto font = block_font(5, 9, 7);
    const std::vector<uint8_t> image = flat_image(30, 10, kImage);
    tCanvasWidget canvas = make_canvas(fb, {100, 50, 199, 89},
                                       CANVAS_STYLE_FILL | CANVAS_STYLE_OUTLINE | CANVAS_STYLE_IMG | CANVAS_STYLE_TEXT |
                                           CANVAS_STYLE_APP_DRAWN,
                                       font->font(), "AB", image.data());
    canvas.pfnOnPaint = on_paint;
    EXPECT_EQ(paint(canvas), 1);

    // Each call belongs to one layer; the layers come in order.
    auto layer = [](const RecordingDisplay::Call &call) {
        // Operation and colour are tested together, because horizontal lines serve both the
        // outline and the text. A line_h in the outline colour is layer 1, and one in the text
        // colour is layer 3.
        if (call.op == Op::rect_fill && call.value == native(kFill)) {
            return 0;
        }
        if ((call.op == Op::line_h || call.op == Op::line_v) && call.value == native(kOutline)) {
            return 1;
        }
        // The operation alone is enough here: in this paint only the image arrives as runs of
        // several pixels.
        if (call.op == Op::pixel_multiple) {
            return 2;
        }
        if ((call.op == Op::line_h || call.op == Op::pixel) && call.value == native(kText)) {
            return 3;
        }
        // Anything unexpected, such as a line in the fill colour, gets -1 and stops the test
        // instead of being counted with a neighbouring layer.
        return -1;
    };
    std::vector<int> layers;
    for (const auto &call : fb.calls()) {
        const int l = layer(call);
        ASSERT_GE(l, 0) << "a call of no layer";
        // Runs of the same layer are folded into one entry, so 0,1,1,1,1,2,2,3 becomes 0,1,2,3. A
        // layer that came back later would add a further entry, as in 0,1,0, and fail the
        // comparison.
        if (layers.empty() || layers.back() != l) {
            layers.push_back(l);
        }
    }
    EXPECT_EQ(layers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(fb.calls().front().op, Op::rect_fill);

    // The application paints last, with the context as the canvas left it.
    EXPECT_EQ(g_app_paint.calls_before, fb.calls().size());
    // The outline takes one pixel on each side, so the rectangle 100..199 by 50..89 leaves
    // 101..198 by 51..88 for the application. Its drawing is thus kept off the outline.
    EXPECT_EQ(g_app_paint.clip.sXMin, 101);
    EXPECT_EQ(g_app_paint.clip.sYMin, 51);
    EXPECT_EQ(g_app_paint.clip.sXMax, 198);
    EXPECT_EQ(g_app_paint.clip.sYMax, 88);
    EXPECT_EQ(g_app_paint.font, font->font());
    // The text was the last layer drawn, and its colours are still set in the context: the text
    // colour in front, the fill colour behind.
    EXPECT_EQ(g_app_paint.foreground, native(kText));
    EXPECT_EQ(g_app_paint.background, native(kFill));
    EXPECT_TRUE(fb.errors().empty());
}

TEST(Canvas, TextIsPlacedByItsAlignmentBits)
{
    // Three 5x9 cells ("ABC", 15 wide) in a 100x40 canvas at (100,50): centre (150,70).
    auto font = block_font(5, 9, 7);
    struct Case {
        const char *name;
        uint32_t style;
        int x, y; // the text's top-left
    };
    constexpr uint32_t L = CANVAS_STYLE_TEXT_LEFT, R = CANVAS_STYLE_TEXT_RIGHT, T = CANVAS_STYLE_TEXT_TOP,
                       B = CANVAS_STYLE_TEXT_BOTTOM, O = CANVAS_STYLE_OUTLINE;
    // Halves are rounded down: 15 / 2 = 7 puts the centred text at column 143. Vertically the
    // whole cell counts, 9 / 2 = 4, and not the baseline at 7, so the top row is 66. Right and
    // bottom subtract the full size from the last column or row: 199 - 15 = 184, so the text fills
    // 184..198 and column 199 stays free. With an outline the same sums start from edges moved in
    // by one.
    const Case cases[] = {
        {"centred", 0, 150 - 7, 70 - 4},
        {"left", L, 100, 66},
        {"right: last column one inside the edge", R, 199 - 15, 66},
        {"left and right: left", L | R, 100, 66},
        {"top", T, 143, 50},
        {"bottom: last row one inside the edge", B, 143, 89 - 9},
        {"top and bottom: top", T | B, 143, 50},
        {"outlined, centred", O, 143, 66},
        {"outlined: edges one pixel in", O | L | T, 101, 51},
        {"outlined, right and bottom", O | R | B, 198 - 15, 88 - 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tCanvasWidget canvas =
            make_canvas(fb, {100, 50, 199, 89}, CANVAS_STYLE_FILL | CANVAS_STYLE_TEXT | c.style, font->font(), "ABC");
        paint(canvas);
        // Box ends are inclusive, hence + 14 for 15 columns and + 8 for 9 rows. The bounds alone
        // would accept a text with holes, so the next check asks for a solid block.
        EXPECT_EQ(bounds_of(fb, kText), (Box{c.x, c.y, c.x + 14, c.y + 8}));
        EXPECT_TRUE(filled_with(fb, {c.x, c.y, c.x + 14, c.y + 8}, kText));
    }
}

TEST(Canvas, ImagesAreCentredAndTakeTheCanvasColours)
{
    struct Case {
        const char *name;
        tRectangle rect;
        int width, height;
        int x, y; // the image's top-left
    };
    // The image starts at the canvas corner plus half the canvas size minus half the image size,
    // each half rounded down on its own. For the 19x9 canvas and the 4x4 image that is 10 + 9 - 2
    // = 17 and 10 + 4 - 2 = 12. An image larger than its canvas starts outside it: 60 + 5 - 10 =
    // 55.
    const Case cases[] = {
        {"as large as the canvas: at its corner", {40, 30, 119, 59}, 80, 30, 40, 30},
        {"odd sizes: halves rounded down", {10, 10, 29, 19}, 7, 5, 10 + 10 - 3, 10 + 5 - 2},
        {"odd canvas", {10, 10, 28, 18}, 4, 4, 10 + 9 - 2, 10 + 4 - 2},
        {"larger than the canvas: cut to it", {60, 60, 69, 69}, 20, 20, 55, 55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        const std::vector<uint8_t> image = flat_image(c.width, c.height, kImage);
        tCanvasWidget canvas = make_canvas(fb, c.rect, CANVAS_STYLE_IMG, nullptr, "", image.data());
        paint(canvas);
        // The visible part is the overlap of image and canvas. In the last case the image would
        // cover 55..74, and the canvas leaves 60..69 of it in both directions.
        const Box drawn = {std::max<int>(c.x, c.rect.sXMin), std::max<int>(c.y, c.rect.sYMin),
                           std::min<int>(c.x + c.width - 1, c.rect.sXMax),
                           std::min<int>(c.y + c.height - 1, c.rect.sYMax)};
        EXPECT_EQ(bounds_of(fb, kImage), drawn);
        EXPECT_TRUE(filled_with(fb, drawn, kImage));
    }

    // A 1-bit image: 1 bits in the text colour, 0 bits in the fill colour.
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    const std::vector<uint8_t> checker = checker_image(8, 4);
    // The canvas is exactly as large as the image, so display pixel (x,y) is image pixel (x,y). No
    // fill style is set, so the fill colour found below comes from the image's 0 bits.
    tCanvasWidget canvas = make_canvas(fb, {0, 0, 7, 3}, CANVAS_STYLE_IMG, nullptr, "", checker.data());
    paint(canvas);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 8; x++) {
            EXPECT_EQ(fb.pixel(x, y), native((x + y) % 2 ? kText : kFill)) << x << "," << y;
        }
    }
}

TEST(Canvas, EdgeCases)
{
    auto font = block_font(5, 9, 7);
    {
        SCOPED_TRACE("an empty text paints just the fill");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tCanvasWidget canvas =
            make_canvas(fb, {10, 120, 209, 143}, CANVAS_STYLE_FILL | CANVAS_STYLE_TEXT, font->font(), "");
        paint(canvas);
        // The text style is on, yet the one call is the fill: an empty string must not lead to a
        // drawing call of its own.
        EXPECT_EQ(fb.calls().size(), 1u);
        EXPECT_EQ(bounds_of(fb, kFill), (Box{10, 120, 209, 143}));
        EXPECT_TRUE(filled_with(fb, {10, 120, 209, 143}, kFill));
    }
    {
        SCOPED_TRACE("the key colour fill is a see-through rectangle");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tCanvasWidget canvas = make_canvas(fb, {200, 0, 319, 239}, CANVAS_STYLE_FILL);
        canvas.ulFillColor = 0xFF00FF;
        paint(canvas);
        EXPECT_EQ(bounds_of(fb, 0xFF00FF), (Box{200, 0, 319, 239}));
        EXPECT_TRUE(filled_with(fb, {200, 0, 319, 239}, 0xFF00FF));
    }
    {
        SCOPED_TRACE("an outlined text wider than the canvas is cut one pixel inside the outline");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tCanvasWidget canvas =
            make_canvas(fb, {100, 50, 139, 69}, CANVAS_STYLE_FILL | CANVAS_STYLE_OUTLINE | CANVAS_STYLE_TEXT,
                        font->font(), "ABCDEFGHIJKL");
        paint(canvas);
        // Twelve cells of 5 make 60 columns. Centred on column 120 they would start at 90 and end
        // at 149, so both ends are cut, to 101..138. The rows are untouched by the cut: 60 - 4 =
        // 56 to 64.
        EXPECT_EQ(bounds_of(fb, kText), (Box{101, 56, 138, 64}));
        for (int x = 100; x <= 139; x++) {
            EXPECT_EQ(fb.pixel(x, 50), native(kOutline));
            EXPECT_EQ(fb.pixel(x, 69), native(kOutline));
        }
        for (int y = 50; y <= 69; y++) {
            EXPECT_EQ(fb.pixel(100, y), native(kOutline));
            EXPECT_EQ(fb.pixel(139, y), native(kOutline));
        }
    }
    {
        SCOPED_TRACE("opaque text draws its cells' background in the fill colour");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        // The fill style is left out on purpose for this check: pixels in the fill colour can then
        // come only from the background of the text cells.
        tCanvasWidget canvas =
            make_canvas(fb, {0, 0, 99, 29}, CANVAS_STYLE_TEXT | CANVAS_STYLE_TEXT_OPAQUE, &g_sFontCmss18b, "Save");
        paint(canvas);
        // The cells, 18 rows from row 15 - 18 / 2 = 6; their data may end before the last rows.
        const Box cells = bounds_of(fb, kFill);
        EXPECT_EQ(cells.y1, 6);
        EXPECT_LE(cells.y2, 23);
        EXPECT_GT(cells.x2 - cells.x1, 20);
    }
    {
        SCOPED_TRACE("a canvas claims no pointer message");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tCanvasWidget canvas = make_canvas(fb, {0, 0, 99, 29}, CANVAS_STYLE_FILL);
        // The point (50,15) lies inside the canvas, so the 0 is the answer to the message itself
        // and not to a miss.
        for (uint32_t message : {WIDGET_MSG_PTR_DOWN, WIDGET_MSG_PTR_MOVE, WIDGET_MSG_PTR_UP, 99}) {
            EXPECT_EQ(canvas.sBase.pfnMsgProc(&canvas.sBase, message, 50, 15), 0) << "message " << message;
        }
        EXPECT_TRUE(fb.calls().empty());
    }
}

TEST(Canvas, LooksAsItsReferencePictures)
{
    struct Case {
        const char *name;
        tRectangle rect;
        uint32_t style;
        uint32_t fill, text;
        const tFont *font;
        const char *caption;
        const uint8_t *image;
    };
    // The name is also the file name of the reference picture, so renaming a case means renaming
    // its picture. Fill and text colours belong to the case because they replace the defaults of
    // make_canvas below.
    const Case cases[] = {
        {"canvas_logo",
         {0, 0, 119, 41},
         CANVAS_STYLE_FILL | CANVAS_STYLE_IMG,
         0xFFFFFF,
         0,
         nullptr,
         "",
         g_pucVelkinLogoStack120},
        {"canvas_message",
         {10, 120, 209, 143},
         CANVAS_STYLE_FILL | CANVAS_STYLE_TEXT,
         0xFFFFFF,
         0,
         &g_sFontCmss18b,
         "No SDCard found",
         nullptr},
        {"canvas_outlined_text",
         {10, 10, 109, 33},
         CANVAS_STYLE_FILL | CANVAS_STYLE_OUTLINE | CANVAS_STYLE_TEXT | CANVAS_STYLE_TEXT_LEFT,
         0xFFFF00,
         0x000080,
         &g_sFontCmss16,
         "Left aligned, cut",
         nullptr},
    };
    for (const Case &c : cases) {
        RecordingDisplay fb(RecordingDisplay::Blank{native(0x303030)});
        tCanvasWidget canvas = make_canvas(fb, c.rect, c.style, c.font, c.caption, c.image);
        canvas.ulFillColor = c.fill;
        canvas.ulTextColor = c.text;
        canvas.ulOutlineColor = 0x000000;
        paint(canvas);
        // Two extra pixels around the canvas let the picture show paint that strays over the edge.
        // The margin stops at 0 on the left and top, so the logo's area is 0..121 by 0..43. Right
        // and bottom are not limited, so a new case must leave two pixels there.
        const tRectangle area = {static_cast<int16_t>(c.rect.sXMin - 2 < 0 ? 0 : c.rect.sXMin - 2),
                                 static_cast<int16_t>(c.rect.sYMin - 2 < 0 ? 0 : c.rect.sYMin - 2),
                                 static_cast<int16_t>(c.rect.sXMax + 2), static_cast<int16_t>(c.rect.sYMax + 2)};
        const std::string reference = std::string("tests/firmware/graphics/widgets/reference/") + c.name + ".png";
        EXPECT_TRUE(test_support::matches_reference(test_support::picture_of(fb, area), reference));
    }
}

} // namespace

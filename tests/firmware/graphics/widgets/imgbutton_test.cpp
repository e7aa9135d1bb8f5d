// The image button: its pointer rules (press, release, click on release, auto-repeat), its
// paint (faces, keycap, caption and the pressed offset) and its reference pictures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/images/images.h"
#include "graphics/imgbutton.h"
#include "tests/firmware/graphics/widgets/widget_pictures.h"
#include "tests/support/png_image.h"

namespace {

using namespace widget_test;

// Drives an image button with pointer and paint messages and checks its answers, its click count,
// its pressed bit and the pixels it leaves on a recording display. Pointer behaviour is tested
// from a table: each case lists messages in order, and the same button takes them one after
// another, so a step depends on the steps before it. Clicks reach the tests through on_click,
// which counts them in a global that is set back to zero for each case. Paint tests give the
// fills, faces, keycap and caption different colours and find each part by its colour. The last
// test compares both looks with stored pictures.
constexpr uint32_t kCaption = 0xFFFFFF;
constexpr uint32_t kPressedFill = 0x800000;
constexpr uint32_t kReleasedFill = 0xFF0000;
constexpr uint32_t kUpFace = 0x0000FF;
constexpr uint32_t kDownFace = 0x000080;
constexpr uint32_t kKeycap = 0xFFFF00;

// The 80x30 button at (220,100): centre (260,115).
constexpr tRectangle kRect = {220, 100, 299, 129};

// Shared by the whole file and not reset by make_button. A test that counts clicks must set it to
// zero before its first message.
int g_clicks = 0;
void on_click(tWidget *) { g_clicks++; }

// Builds a released button at kRect that moves its contents by 2 pixels each way when pressed.
// Repeat delay, repeat rate and keycap image stay zero or null until a test sets them. Font, text
// and images are kept as plain pointers, so the caller's buffers must live as long as the button
// is used.
tImageButtonWidget make_button(const RecordingDisplay &fb, uint32_t style, const tFont *font = nullptr,
                               const char *text = "", const uint8_t *up = nullptr, const uint8_t *down = nullptr)
{
    tImageButtonWidget button = {};
    button.sBase = {sizeof(tImageButtonWidget), nullptr, nullptr, nullptr, fb.display(), kRect, ImageButtonMsgProc};
    button.ulStyle = style;
    button.ulForegroundColor = kCaption;
    button.ulPressedColor = kPressedFill;
    button.ulBackgroundColor = kReleasedFill;
    button.pFont = font;
    button.pcText = text;
    button.pucImage = up;
    button.pucPressImage = down;
    button.sXOffset = 2;
    button.sYOffset = 2;
    button.pfnOnClick = on_click;
    return button;
}

struct Step {
    uint32_t message;
    int x, y;
    // What the message procedure returns: 1 where the button takes the message, 0 where it does
    // not.
    int32_t result;
    int clicks; // handler calls so far
    // State after the message. It follows the press and not the finger: in the case lifted
    // outside, the button stays pressed while the pointer is at (10,10) and is released only by
    // the up message.
    bool pressed;
};

struct PointerCase {
    const char *name;
    uint32_t style;
    uint16_t delay, rate;
    // When false, the click handler is set to null, and the button must still press, release and
    // answer as usual.
    bool handler;
    std::vector<Step> steps;
};

constexpr uint32_t D = WIDGET_MSG_PTR_DOWN, M = WIDGET_MSG_PTR_MOVE, U = WIDGET_MSG_PTR_UP;
constexpr uint32_t kOnRelease = IB_STYLE_CLICK_ON_RELEASE, kRepeat = IB_STYLE_AUTO_REPEAT;

TEST(ImageButton, PointerRules)
{
    // Both ends of the rectangle belong to the button: (220,100) and (299,129) are taken, while
    // column 219 and row 130 are outside. Repeats count moves inside the button since the press.
    // With delay 2 and rate 1, the second move after a press clicks. In the last case one move is
    // made before the release; had that count survived, the first move of the second press would
    // already have clicked. With click on release, the lift adds its own click to the repeats: 2
    // becomes 3.
    const std::vector<PointerCase> cases = {
        {"click on release, lifted inside",
         kOnRelease,
         0,
         0,
         true,
         {{D, 260, 115, 1, 0, true}, {M, 230, 110, 1, 0, true}, {U, 261, 116, 1, 1, false}}},
        {"click on release, lifted outside: released, no click, up returns 0",
         kOnRelease,
         0,
         0,
         true,
         {{D, 260, 115, 1, 0, true}, {M, 10, 10, 0, 0, true}, {U, 10, 10, 0, 0, false}}},
        {"click at the press, not at the release",
         0,
         0,
         0,
         true,
         {{D, 220, 100, 1, 1, true}, {U, 299, 129, 1, 1, false}}},
        {"a press outside is not taken", 0, 0, 0, true, {{D, 219, 115, 0, 0, false}, {D, 260, 130, 0, 0, false}}},
        {"no handler", kOnRelease, 0, 0, false, {{D, 260, 115, 1, 0, true}, {U, 260, 115, 1, 0, false}}},
        {"auto-repeat, delay 3, rate 2: moves 3, 5, 7 click",
         kRepeat,
         3,
         2,
         true,
         {{D, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 2, true},
          {M, 10, 10, 0, 2, true}, // outside: not counted
          {M, 260, 115, 1, 2, true},
          {M, 260, 115, 1, 3, true},
          {M, 260, 115, 1, 3, true},
          {M, 260, 115, 1, 4, true},
          {U, 260, 115, 1, 4, false}}},
        {"auto-repeat with click on release",
         kRepeat | kOnRelease,
         3,
         2,
         true,
         {{D, 260, 115, 1, 0, true},
          {M, 260, 115, 1, 0, true},
          {M, 260, 115, 1, 0, true},
          {M, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 2, true},
          {U, 260, 115, 1, 3, false}}},
        {"auto-repeat at rate 0: only the first repeat",
         kRepeat,
         2,
         0,
         true,
         {{D, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 2, true},
          {M, 260, 115, 1, 2, true},
          {M, 260, 115, 1, 2, true}}},
        {"a new press starts the count again",
         kRepeat,
         2,
         1,
         true,
         {{D, 260, 115, 1, 1, true},
          {M, 260, 115, 1, 1, true},
          {U, 260, 115, 1, 1, false},
          {D, 260, 115, 1, 2, true},
          {M, 260, 115, 1, 2, true},
          {M, 260, 115, 1, 3, true}}},
    };
    for (const PointerCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        // The fill style is added to each case because the repaint check below reads a fill pixel.
        // No image, caption or keycap is set that could cover it.
        tImageButtonWidget button = make_button(fb, c.style | IB_STYLE_FILL);
        button.usAutoRepeatDelay = c.delay;
        button.usAutoRepeatRate = c.rate;
        if (!c.handler) {
            button.pfnOnClick = nullptr;
        }
        g_clicks = 0;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            // Forgets the calls of the step before, so that the repaint check judges this message
            // alone.
            fb.clear(false);
            EXPECT_EQ(button.sBase.pfnMsgProc(&button.sBase, s.message, static_cast<uint32_t>(s.x),
                                              static_cast<uint32_t>(s.y)),
                      s.result)
                << "step " << i;
            EXPECT_EQ(g_clicks, s.clicks) << "step " << i;
            // The pressed state is kept as a bit in ulStyle, beside the style the caller chose.
            // Code that assigns a whole new style therefore also releases the button.
            EXPECT_EQ((button.ulStyle & IB_STYLE_PRESSED) != 0, s.pressed) << "step " << i;
            // Presses and releases repaint at once, in the new look; moves never repaint.
            const bool repaint = s.message == U || (s.message == D && s.result == 1);
            EXPECT_EQ(!fb.calls().empty(), repaint) << "step " << i;
            if (repaint) {
                // One pixel in from the top-left corner, where the fill of the current state must
                // show.
                EXPECT_EQ(fb.pixel(221, 101), native(s.pressed ? kPressedFill : kReleasedFill)) << "step " << i;
            }
        }
    }
}

TEST(ImageButton, OtherMessagesGoToTheDefaultProcedure)
{
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    tImageButtonWidget button = make_button(fb, IB_STYLE_FILL);
    EXPECT_EQ(button.sBase.pfnMsgProc(&button.sBase, WIDGET_MSG_PAINT, 0, 0), 1);
    // The paint before has left recorded calls. They must go first, or the check for no drawing at
    // the end would see them.
    fb.clear(false);
    // The coordinates are inside the button, so the 0 shows that the message is not treated as a
    // press.
    EXPECT_EQ(button.sBase.pfnMsgProc(&button.sBase, 99, 260, 115), 0);
    EXPECT_TRUE(fb.calls().empty());
}

TEST(ImageButton, PressedLookMovesCaptionAndKeycapButNotTheFace)
{
    // Caption "AB": two 6x20 cells with baseline 15, so 12 wide; keycap 30x6, wider than the
    // caption drawn over it.
    auto font = block_font(6, 20, 15);
    const std::vector<uint8_t> up = flat_image(80, 30, kUpFace), down = flat_image(80, 30, kDownFace);
    const std::vector<uint8_t> keycap = flat_image(30, 6, kKeycap);
    RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
    tImageButtonWidget button = make_button(fb, IB_STYLE_TEXT, font->font(), "AB", up.data(), down.data());
    button.pucKeycapImage = keycap.data();

    // One button and one display serve both rounds, released first and then pressed.
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        // Changes only the pressed bit. Assigning a new style here would lose the text style and
        // with it the caption.
        button.ulStyle = pressed ? (button.ulStyle | IB_STYLE_PRESSED) : (button.ulStyle & ~IB_STYLE_PRESSED);
        // Wipes the released picture, so that what is found in the second round was painted in the
        // second round.
        fb.fill(native(kUntouched));
        button.sBase.pfnMsgProc(&button.sBase, WIDGET_MSG_PAINT, 0, 0);

        const int shift = pressed ? 2 : 0;
        const uint32_t face = pressed ? kDownFace : kUpFace;
        // The face covers the rectangle wherever caption and keycap are not.
        EXPECT_EQ(bounds_of(fb, face), (Box{220, 100, 299, 129}));
        // An empty Box means the colour was not found. The face of the other state must not show
        // through anywhere.
        EXPECT_EQ(bounds_of(fb, pressed ? kUpFace : kDownFace), Box{});
        // Keycap centred on (260,115); the caption's top row at 115 - 15 / 2 = 108, drawn
        // transparently over the face.
        EXPECT_EQ(bounds_of(fb, kKeycap), (Box{245 + shift, 112 + shift, 274 + shift, 117 + shift}));
        // Two cells of 6 are 12 wide, so the caption starts at 260 - 6 = 254 and ends at 265; its
        // 20 rows run from 108 to 127. Pressed, the rows become 110..129, and 129 is the last row
        // of the button. A taller cell or a larger offset would be cut and change these bounds.
        EXPECT_EQ(bounds_of(fb, kCaption), (Box{254 + shift, 108 + shift, 265 + shift, 127 + shift}));
        EXPECT_TRUE(fb.errors().empty());
    }
}

TEST(ImageButton, StyleBitsChooseWhatIsDrawn)
{
    const std::vector<uint8_t> up = flat_image(80, 30, kUpFace), down = flat_image(80, 30, kDownFace);
    // This keycap covers 255..264 by 112..117, which lies wholly inside the block of the caption
    // at 254..265 by 108..127. A case that shows the caption could not find the keycap's colour,
    // so the caption case switches the keycap off.
    const std::vector<uint8_t> keycap = flat_image(10, 6, kKeycap);
    auto font = block_font(6, 20, 15);
    struct Case {
        const char *name;
        uint32_t style;
        std::vector<uint32_t> present, absent;
    };
    // The bits work in opposite senses. Fill and caption are drawn when their bit is set, faces
    // and keycap unless their OFF bit is set, so style 0 gives a face and a keycap but neither
    // fill nor caption.
    const Case cases[] = {
        {"faces and keycap only", 0, {kUpFace, kKeycap}, {kReleasedFill, kCaption}},
        {"fill first, under the face", IB_STYLE_FILL | IB_STYLE_IMAGE_OFF, {kReleasedFill, kKeycap}, {kUpFace}},
        {"pressed fill", IB_STYLE_FILL | IB_STYLE_IMAGE_OFF | IB_STYLE_PRESSED, {kPressedFill}, {kReleasedFill}},
        {"keycap off", IB_STYLE_KEYCAP_OFF, {kUpFace}, {kKeycap}},
        {"caption", IB_STYLE_TEXT | IB_STYLE_KEYCAP_OFF, {kUpFace, kCaption}, {kKeycap}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        tImageButtonWidget button = make_button(fb, c.style, font->font(), "AB", up.data(), down.data());
        button.pucKeycapImage = keycap.data();
        button.sBase.pfnMsgProc(&button.sBase, WIDGET_MSG_PAINT, 0, 0);
        for (uint32_t colour : c.present) {
            EXPECT_NE(bounds_of(fb, colour), Box{}) << std::hex << colour << " missing";
        }
        for (uint32_t colour : c.absent) {
            EXPECT_EQ(bounds_of(fb, colour), Box{}) << std::hex << colour << " drawn";
        }
        // Without a fill the face must cover the button, and without a face the fill must. Either
        // way no pixel of the rectangle may keep the colour the display started with.
        EXPECT_EQ(count_in(fb, {220, 100, 299, 129}, kUntouched), 0) << "the whole rectangle is painted";
    }
}

TEST(ImageButton, OneBitImagesTakeTheCaptionAndTheStateColours)
{
    const std::vector<uint8_t> checker = checker_image(80, 30);
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        RecordingDisplay fb(RecordingDisplay::Blank{native(kUntouched)});
        // The same picture serves as both faces, so the two rounds can differ only in the colours
        // given to its bits.
        tImageButtonWidget button =
            make_button(fb, pressed ? IB_STYLE_PRESSED : 0, nullptr, "", checker.data(), checker.data());
        button.sBase.pfnMsgProc(&button.sBase, WIDGET_MSG_PAINT, 0, 0);
        // A checkerboard of 80 x 30 has 1200 pixels of each kind. The two counts add up to all
        // 2400 pixels of the button, so nothing else was drawn on it. The 0 bits take the fill of
        // the state although the fill style is off.
        EXPECT_EQ(count_in(fb, {220, 100, 299, 129}, kCaption), 80 * 30 / 2);
        EXPECT_EQ(count_in(fb, {220, 100, 299, 129}, pressed ? kPressedFill : kReleasedFill), 80 * 30 / 2);
    }
}

TEST(ImageButton, LooksAsItsReferencePictures)
{
    struct Case {
        const char *name;
        tRectangle rect;
        uint32_t style;
        const tFont *font;
        const char *caption;
    };
    // The first two buttons show the face images, and the flat ones switch them off and use a
    // fill. Each case needs two pictures, one ending in _pressed and one in _released.
    const Case cases[] = {
        {"button_freeze", kRect, IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_TEXT, &g_sFontCmss18,
         "Freeze"},
        {"button_controls", kRect, IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_TEXT, &g_sFontCmss18,
         "Controls"},
        {"button_flat_menu",
         {270, 220, 319, 239},
         IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_IMAGE_OFF | IB_STYLE_TEXT | IB_STYLE_FILL,
         &g_sFontCmss18,
         "Menu"},
        {"button_flat_mirror",
         {220, 120, 269, 139},
         IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_IMAGE_OFF | IB_STYLE_TEXT | IB_STYLE_FILL,
         &g_sFontCmss16,
         "Mirror"},
    };
    for (const Case &c : cases) {
        for (bool pressed : {false, true}) {
            // The key colour around the button, where the video would show.
            RecordingDisplay fb(RecordingDisplay::Blank{native(0xFF00FF)});
            tImageButtonWidget button =
                make_button(fb, c.style, c.font, c.caption, g_pucRedBtn80x30Up, g_pucRedBtn80x30Down);
            // The builder places the button at kRect, so the smaller flat buttons are moved here,
            // before the paint reads the position.
            button.sBase.sPosition = c.rect;
            // With equal fills, a flat button shows its pressed state only by the caption moving 2
            // pixels.
            button.ulPressedColor = button.ulBackgroundColor = 0xFF0000;
            if (pressed) {
                button.ulStyle |= IB_STYLE_PRESSED;
            }
            button.sBase.pfnMsgProc(&button.sBase, WIDGET_MSG_PAINT, 0, 0);
            const std::string reference = std::string("tests/firmware/graphics/widgets/reference/") + c.name +
                                          (pressed ? "_pressed.png" : "_released.png");
            // The picture is exactly the button's rectangle, with no margin. The key colour
            // appears in it only where the button left a pixel unpainted.
            EXPECT_TRUE(test_support::matches_reference(test_support::picture_of(fb, c.rect), reference));
        }
    }
}

} // namespace

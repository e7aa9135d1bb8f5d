// The screens of controls, their handlers and the message box.

#include "app/screens.h"

#include "app/app_state.h"
#include "app/images/images.h"
#include "drivers/kitronix320x240x16_fpga.h"
#include "graphics/graphics.h"
#include "platform/hwreg.h"

uint32_t g_ulStateFlags;
uint32_t g_ulScreenIndex;

// The key colour: graphics of this colour let the video show through.
#define COLOR_SEE_THROUGH 0x00FF00FF
#define COLOR_WHITE       0x00FFFFFF
#define COLOR_RED         0x00FF0000
#define COLOR_BLACK       0x00000000

// Every widget draws on the panel.
#define DISPLAY (&g_sKitronix320x240x16_FPGA)

// A canvas: no outline, no drawing callback.
#define CANVAS(psParent, psNext, psChild, sXMin, sYMin, sXMax, sYMax, ulStyle, ulFill, ulText, psFont, pcText,  \
               pucImage)                                                                                        \
    {                                                                                                           \
        {sizeof(tCanvasWidget), (psParent), (psNext), (psChild), DISPLAY, {(sXMin), (sYMin), (sXMax), (sYMax)}, \
         CanvasMsgProc},                                                                                        \
            (ulStyle), (ulFill), COLOR_BLACK, (ulText), (psFont), (pcText), (pucImage), 0                       \
    }

// The two looks of button: white captions on red, the caption moved by (2, 2) while pressed,
// no keycap, no auto-repeat, the handler called when the finger lifts inside.
#define BUTTON(psParent, psNext, sXMin, sYMin, sXMax, sYMax, ulStyle, psFont, pcText, pucUp, pucDown, pfnOnClick)   \
    {                                                                                                               \
        {sizeof(tImageButtonWidget),           (psParent),        (psNext), 0, DISPLAY,                             \
         {(sXMin), (sYMin), (sXMax), (sYMax)}, ImageButtonMsgProc},                                                 \
            (ulStyle), COLOR_WHITE, COLOR_RED, COLOR_RED, (psFont), (pcText), (pucUp), (pucDown), 0, 2, 2, 0, 0, 0, \
            (pfnOnClick)                                                                                            \
    }

// Screen 0's buttons, 80 x 30, with the red faces.
#define IMAGE_BUTTON_STYLE (IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_TEXT)
#define IMAGE_BUTTON(psNext, sXMin, sYMin, sXMax, sYMax, pcText, pfnOnClick)                                          \
    BUTTON(&g_psScreens[0].sBase, (psNext), sXMin, sYMin, sXMax, sYMax, IMAGE_BUTTON_STYLE, &g_sFontCmss18, (pcText), \
           g_pucRedBtn80x30Up, g_pucRedBtn80x30Down, (pfnOnClick))

// Flat buttons, 50 x 20, filled red whether pressed or not: a press shows as the caption's
// shift alone.
#define FLAT_BUTTON_STYLE \
    (IB_STYLE_CLICK_ON_RELEASE | IB_STYLE_KEYCAP_OFF | IB_STYLE_IMAGE_OFF | IB_STYLE_TEXT | IB_STYLE_FILL)
#define FLAT_BUTTON(psParent, psNext, sXMin, sYMin, sXMax, sYMax, psFont, pcText, pfnOnClick) \
    BUTTON((psParent), (psNext), sXMin, sYMin, sXMax, sYMax, FLAT_BUTTON_STYLE, (psFont), (pcText), 0, 0, (pfnOnClick))

// The sliders of screen 1: red value part, black beyond it, white captions on opaque cells,
// 0 to 255 starting at 128.
#define SLIDER_STYLE                                                                              \
    (SL_STYLE_FILL | SL_STYLE_BG_FILL | SL_STYLE_TEXT | SL_STYLE_BG_TEXT | SL_STYLE_TEXT_OPAQUE | \
     SL_STYLE_BG_TEXT_OPAQUE)
#define SLIDER(psNext, sXMin, sYMin, sXMax, sYMax, pcText, pfnOnChange)                                                \
    {                                                                                                                  \
        {sizeof(tSliderWidget), &g_psScreens[1].sBase, (psNext), 0, DISPLAY, {(sXMin), (sYMin), (sXMax), (sYMax)},     \
         SliderMsgProc},                                                                                               \
            SLIDER_STYLE, COLOR_RED, COLOR_BLACK, COLOR_BLACK, COLOR_WHITE, COLOR_WHITE, &g_sFontCm16, (pcText), 0, 0, \
            (pfnOnChange), 0, 255, 128, 0                                                                              \
    }

static tVideoInst sVideoInst;

// The video widget; its working data is zero until the camera initialisation fills it.
tVideoWidget g_sBackground = {
    {sizeof(tVideoWidget), &g_sRoot, 0, &g_psScreens[0].sBase, DISPLAY, {0, 0, 319, 239}, VideoWidgetMsgProc},
    VIDEO_STYLE_VGA,
    COLOR_SEE_THROUGH,
    0,
    0,
    0,
    &sVideoInst,
};

// Screen 0 is see-through: only its children show. Screen 1 is a white panel.
tCanvasWidget g_psScreens[2] = {
    CANVAS(&g_sBackground.sBase, 0, &g_sVelkinLogo.sBase, 200, 0, 319, 239, CANVAS_STYLE_FILL, COLOR_SEE_THROUGH,
           COLOR_BLACK, 0, 0, 0),
    CANVAS(&g_sBackground.sBase, 0, &g_sVelkinHorizLogo.sBase, 40, 40, 279, 199, CANVAS_STYLE_FILL, COLOR_WHITE,
           COLOR_BLACK, 0, 0, 0),
};

tCanvasWidget g_sVelkinLogo =
    CANVAS(&g_psScreens[0].sBase, &g_sAppName.sBase, 0, 0, 0, 119, 41, CANVAS_STYLE_FILL | CANVAS_STYLE_IMG,
           COLOR_WHITE, COLOR_BLACK, 0, 0, g_pucVelkinLogoStack120);
tCanvasWidget g_sAppName = CANVAS(&g_psScreens[0].sBase, &g_sScaleButton.sBase, 0, 120, 0, 319, 41, CANVAS_STYLE_IMG,
                                  COLOR_BLACK, COLOR_BLACK, 0, 0, g_pucFPGACameraImage);
tImageButtonWidget g_sScaleButton = IMAGE_BUTTON(&g_sFreezeButton.sBase, 220, 60, 299, 89, "Scale", OnScaleBtnPress);
tImageButtonWidget g_sFreezeButton =
    IMAGE_BUTTON(&g_sSavePictCtrlButton.sBase, 220, 100, 299, 129, "Freeze", OnFreezeBtnPress);
tImageButtonWidget g_sSavePictCtrlButton =
    IMAGE_BUTTON(&g_sHideButton.sBase, 220, 140, 299, 169, "Controls", OnPictureCtrlSaveBtnPress);
tImageButtonWidget g_sHideButton = IMAGE_BUTTON(&g_sErrorMessage.sBase, 220, 180, 299, 209, "Hide", OnHideBtnPress);
// Black text centred both ways, drawn without a background, on the fill: white while a
// message shows, the key colour (an invisible box) while idle.
tCanvasWidget g_sErrorMessage =
    CANVAS(&g_psScreens[0].sBase, 0, 0, 10, 120, 209, 143, CANVAS_STYLE_FILL | CANVAS_STYLE_TEXT, COLOR_SEE_THROUGH,
           COLOR_BLACK, &g_sFontCmss18b, "", 0);

tCanvasWidget g_sVelkinHorizLogo = CANVAS(&g_psScreens[1].sBase, &g_sBrenvikWareLogo.sBase, 0, 40, 40, 279, 94,
                                          CANVAS_STYLE_IMG, COLOR_BLACK, COLOR_BLACK, 0, 0, g_pucVelkinLogoHoriz240);
tCanvasWidget g_sBrenvikWareLogo = CANVAS(&g_psScreens[1].sBase, &g_sFlipButton.sBase, 0, 58, 172, 200, 191,
                                          CANVAS_STYLE_IMG, COLOR_BLACK, COLOR_BLACK, 0, 0, g_pucBrenvikWare);
tImageButtonWidget g_sFlipButton = FLAT_BUTTON(&g_psScreens[1].sBase, &g_sMirrorButton.sBase, 220, 95, 269, 114,
                                               &g_sFontCmss16, "Flip", OnFlipBtnPress);
tImageButtonWidget g_sMirrorButton = FLAT_BUTTON(&g_psScreens[1].sBase, &g_sMainButton.sBase, 220, 120, 269, 139,
                                                 &g_sFontCmss16, "Mirror", OnMirrorBtnPress);
tImageButtonWidget g_sMainButton = FLAT_BUTTON(&g_psScreens[1].sBase, &g_sPCHideButton.sBase, 220, 145, 269, 164,
                                               &g_sFontCmss16, "Main", OnMainBtnPress);
tImageButtonWidget g_sPCHideButton = FLAT_BUTTON(&g_psScreens[1].sBase, &g_sBrightness.sBase, 220, 170, 269, 189,
                                                 &g_sFontCmss16, "Hide", OnHideBtnPress);
tSliderWidget g_sBrightness = SLIDER(&g_sSaturation.sBase, 50, 95, 209, 114, "Brightness", OnBrightnessChange);
tSliderWidget g_sSaturation = SLIDER(&g_sContrast.sBase, 50, 120, 209, 139, "Saturation", OnSaturationChange);
tSliderWidget g_sContrast = SLIDER(0, 50, 145, 209, 164, "Contrast", OnContrastChange);

// Detached: it records the video widget as its parent, for the day it is added there.
tImageButtonWidget g_sShowButton =
    FLAT_BUTTON(&g_sBackground.sBase, 0, 270, 220, 319, 239, &g_sFontCmss18, "Menu", OnShowBtnPress);

static void PaintQueue(tWidget *pWidget) { WidgetMessageQueueAdd(pWidget, WIDGET_MSG_PAINT, 0, 0, false, false); }

// The tick may expire the previous message at any instruction of the main loop. Were it to do
// so between the stores of a new message's look and timeout, it would leave the new text on
// the see-through idle fill, or an idle box with a timeout still counting. So the timeout is
// first set to 0, after which the tick leaves the box alone; then the look is stored, and only
// then the new timeout, which hands the box back to the tick. The stores are volatile so that
// the compiler keeps this order too. A tick before the first store expires the old message
// completely, and the new look simply replaces the idle one.
void SetErrorMessage(const char *pcMsg, uint32_t ulTimeout, tBoolean bImmediate)
{
    if (bImmediate) {
        WidgetMessageQueueProcess();
    }

    g_ulErrMessageTimer = 0;
    *(volatile uint32_t *)&g_sErrorMessage.ulFillColor = pcMsg[0] ? COLOR_WHITE : COLOR_SEE_THROUGH;
    *(const char *volatile *)&g_sErrorMessage.pcText = pcMsg;
    g_ulErrMessageTimer = ulTimeout;

    PaintQueue(&g_sErrorMessage.sBase);

    if (bImmediate) {
        WidgetMessageQueueProcess();
    }
}

void ShowScreen(uint32_t ulIndex)
{
    WidgetRemove(&g_psScreens[g_ulScreenIndex].sBase);
    g_ulScreenIndex = ulIndex;
    WidgetAdd(&g_sBackground.sBase, &g_psScreens[ulIndex].sBase);
    PaintQueue(&g_sRoot);
}

// Each toggle flips its bit and passes the new value on. The captions name what the next
// press does.
void OnScaleBtnPress(tWidget *pWidget)
{
    tImageButtonWidget *pButton = (tImageButtonWidget *)pWidget;
    g_ulStateFlags ^= STATE_DOWNSCALE;
    tBoolean bDownscale = (g_ulStateFlags & STATE_DOWNSCALE) != 0;
    VideoWidgetDownscaleSet(&g_sBackground.sBase, bDownscale);
    pButton->pcText = bDownscale ? "Zoom" : "Scale";
    PaintQueue(pWidget);
}

void OnFreezeBtnPress(tWidget *pWidget)
{
    // A save reads the frozen frame back from the capture buffer; the press waits for it.
    if (HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE_BIT)) {
        HWREGBITW(&g_ulCommandFlags, COMMAND_FREEZE_BIT) = !HWREGBITW(&g_ulCommandFlags, COMMAND_FREEZE_BIT);
        return;
    }
    tImageButtonWidget *pButton = (tImageButtonWidget *)pWidget;
    g_ulStateFlags ^= STATE_FROZEN;
    tBoolean bFrozen = (g_ulStateFlags & STATE_FROZEN) != 0;
    VideoWidgetFreezeSet(&g_sBackground.sBase, bFrozen);
    pButton->pcText = bFrozen ? "Unfreeze" : "Freeze";
    g_sSavePictCtrlButton.pcText = bFrozen ? "Save" : "Controls";
    PaintQueue(pWidget);
    PaintQueue(&g_sSavePictCtrlButton.sBase);
}

// Saving takes far too long for a handler: the main loop does it.
void OnPictureCtrlSaveBtnPress(tWidget *pWidget)
{
    if (g_ulStateFlags & STATE_FROZEN) {
        HWREGBITW(&g_ulCommandFlags, COMMAND_SAVE_BIT) = 1;
        return;
    }
    SetErrorMessage("", 0, true);
    ShowScreen(1);
}

// g_ulScreenIndex keeps its value, so that "Menu" brings back the screen that was hidden.
void OnHideBtnPress(tWidget *pWidget)
{
    WidgetRemove(&g_psScreens[g_ulScreenIndex].sBase);
    WidgetAdd(&g_sBackground.sBase, &g_sShowButton.sBase);
    PaintQueue(&g_sRoot);
}

void OnShowBtnPress(tWidget *pWidget)
{
    WidgetRemove(&g_sShowButton.sBase);
    WidgetAdd(&g_sBackground.sBase, &g_psScreens[g_ulScreenIndex].sBase);
    PaintQueue(&g_sRoot);
}

void OnMainBtnPress(tWidget *pWidget) { ShowScreen(0); }

// Flip and mirror show only in the picture.
void OnFlipBtnPress(tWidget *pWidget)
{
    g_ulStateFlags ^= STATE_FLIP;
    VideoWidgetCameraFlipSet(&g_sBackground.sBase, (g_ulStateFlags & STATE_FLIP) != 0);
}

void OnMirrorBtnPress(tWidget *pWidget)
{
    g_ulStateFlags ^= STATE_MIRROR;
    VideoWidgetCameraMirrorSet(&g_sBackground.sBase, (g_ulStateFlags & STATE_MIRROR) != 0);
}

// The sliders repaint themselves.
void OnBrightnessChange(tWidget *pWidget, int32_t lValue)
{
    VideoWidgetBrightnessSet(&g_sBackground.sBase, (uint8_t)lValue);
}

void OnSaturationChange(tWidget *pWidget, int32_t lValue)
{
    VideoWidgetSaturationSet(&g_sBackground.sBase, (uint8_t)lValue);
}

void OnContrastChange(tWidget *pWidget, int32_t lValue)
{
    VideoWidgetContrastSet(&g_sBackground.sBase, (uint8_t)lValue);
}

// The two screens of controls laid over the video, the "Menu" button that stands in for them
// while they are hidden, their handlers and the message box.
//
// The tree is initialised data down to its links: the video widget g_sBackground with screen 0
// beneath it; screen 1 and the "Menu" button are complete detached subtrees that the handlers
// link and unlink whole. Exactly one of the three hangs beneath the video widget at any time.
#pragma once

#include <stdint.h>

#include "drivers/vidwidget.h"
#include "graphics/canvas.h"
#include "graphics/imgbutton.h"
#include "graphics/slider.h"
#include "graphics/widget.h"
#include "platform/types.h"

// The full-screen video widget, the root's only child once start-up has added it.
extern tVideoWidget g_sBackground;

// Screen 0, the main controls, and screen 1, the picture controls.
extern tCanvasWidget g_psScreens[2];
// The screen shown, or the one that comes back when the controls are shown again: 0 or 1.
extern uint32_t g_ulScreenIndex;

// Screen 0.
extern tCanvasWidget g_sVelkinLogo;
extern tCanvasWidget g_sAppName;
extern tImageButtonWidget g_sScaleButton;
extern tImageButtonWidget g_sFreezeButton;
extern tImageButtonWidget g_sSavePictCtrlButton;
extern tImageButtonWidget g_sHideButton;
extern tCanvasWidget g_sErrorMessage;

// Screen 1.
extern tCanvasWidget g_sVelkinHorizLogo;
extern tCanvasWidget g_sBrenvikWareLogo;
extern tImageButtonWidget g_sFlipButton;
extern tImageButtonWidget g_sMirrorButton;
extern tImageButtonWidget g_sMainButton;
extern tImageButtonWidget g_sPCHideButton;
extern tSliderWidget g_sBrightness;
extern tSliderWidget g_sSaturation;
extern tSliderWidget g_sContrast;

// The "Menu" button, beneath the video widget while the controls are hidden.
extern tImageButtonWidget g_sShowButton;

// Shows pcMsg (kept by pointer: it must stay valid) in the message box, black on white, or
// makes the box see-through when pcMsg is "". With a non-zero ulTimeout the tick clears the box
// after that many ticks of 100 ms; with 0 the message stays until the next call. With
// bImmediate the pending messages are delivered before and after, so that the box is on the
// screen before the caller goes on; handlers of other widgets may run inside the call then.
void SetErrorMessage(const char *pcMsg, uint32_t ulTimeout, tBoolean bImmediate);

// Replaces the screen beneath the video widget with screen ulIndex (0 or 1) and repaints all.
void ShowScreen(uint32_t ulIndex);

// The handlers; all run in the main loop, inside the message delivery.
void OnScaleBtnPress(tWidget *pWidget);
void OnFreezeBtnPress(tWidget *pWidget);
void OnPictureCtrlSaveBtnPress(tWidget *pWidget);
void OnHideBtnPress(tWidget *pWidget);
void OnShowBtnPress(tWidget *pWidget);
void OnFlipBtnPress(tWidget *pWidget);
void OnMirrorBtnPress(tWidget *pWidget);
void OnMainBtnPress(tWidget *pWidget);
void OnBrightnessChange(tWidget *pWidget, int32_t lValue);
void OnSaturationChange(tWidget *pWidget, int32_t lValue);
void OnContrastChange(tWidget *pWidget, int32_t lValue);

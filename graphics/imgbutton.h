// The image button widget: a push button whose face is drawn from images, with an optional fill
// and caption. Pressed, it shows its pressed face and moves its caption and keycap by an offset;
// it calls its handler at the press or when the pointer is lifted inside it, and can repeat the
// call while held.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "graphics/widget.h"

// Bits of ulStyle (bit 0 has no meaning here).
#define IB_STYLE_FILL             0x00000002 // fill first, in the pressed or released colour
#define IB_STYLE_TEXT             0x00000004 // draw the caption
#define IB_STYLE_IMAGE_OFF        0x00000008 // no face image
#define IB_STYLE_KEYCAP_OFF       0x00000010 // no keycap image
#define IB_STYLE_AUTO_REPEAT      0x00000020 // repeat the click while held and moved inside
#define IB_STYLE_PRESSED          0x00000040 // pressed now; set and cleared by the widget
#define IB_STYLE_CLICK_ON_RELEASE 0x00000080 // click when released inside, not when pressed

typedef struct {
    tWidget sBase; // message procedure ImageButtonMsgProc
    uint32_t ulStyle;
    uint32_t ulForegroundColor; // caption, 0x00RRGGBB
    uint32_t ulPressedColor;    // fill and background while pressed
    uint32_t ulBackgroundColor; // fill and background while released
    const tFont *pFont;
    const char *pcText;
    const uint8_t *pucImage;       // face while released
    const uint8_t *pucPressImage;  // face while pressed
    const uint8_t *pucKeycapImage; // over the face, moved with the caption; may be absent
    int16_t sXOffset;              // shift of keycap and caption while pressed
    int16_t sYOffset;
    uint16_t usAutoRepeatDelay; // pointer moves after the press before the first repeat
    uint16_t usAutoRepeatRate;  // pointer moves between repeats
    uint32_t ulAutoRepeatCount; // pointer moves since the press
    void (*pfnOnClick)(tWidget *pWidget);
} tImageButtonWidget;

int32_t ImageButtonMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);

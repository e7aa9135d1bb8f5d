// The video widget: the widget that stands for the live camera picture. It paints its
// rectangle in the key colour so that the FPGA shows the video there, starts the camera, keeps
// the picture's geometry (capture buffer, captured and shown size, the visible part of a
// picture larger than the screen), scrolls that part when a finger drags over it, and wraps
// the camera controls the application's handlers use.
#pragma once

#include <stdint.h>

#include "graphics/widget.h"
#include "platform/types.h"

// The widget's working data.
typedef struct {
    uint32_t ulCapAddr; // video-memory byte address of the capture buffer
    uint16_t sXStart;   // drag anchor: the last pointer position taken into account
    uint16_t sYStart;
    uint16_t usDispWidth; // the picture as shown: the capture size, halved when downscaled
    uint16_t usDispHeight;
    uint16_t usCapWidth;  // 640 or 320
    uint16_t usCapHeight; // 480 or 240
    uint16_t usStride;    // bytes per captured line: 1,280 or 640
    int16_t sXOffset;     // column of the captured picture at the display's left edge
    int16_t sYOffset;     // row of the captured picture at the display's top edge
} tVideoInst;

typedef struct {
    tWidget sBase;
    uint32_t ulStyle;
    uint32_t ulKeyColor;     // 0x00RRGGBB: the widget's fill and the FPGA's key
    uint32_t ulOutlineColor; // 0x00RRGGBB
    uint8_t ucBorderWidth;
    // Called with the new offsets after the visible part has moved; may be null.
    void (*pfnOnScroll)(tWidget *pWidget, int16_t sX, int16_t sY);
    tVideoInst *psVideoInst;
} tVideoWidget;

// Style bits.
#define VIDEO_STYLE_OUTLINE   0x001u // outline ucBorderWidth pixels thick in ulOutlineColor
#define VIDEO_STYLE_NO_DRAG   0x020u // pointer messages are ignored
#define VIDEO_STYLE_VGA       0x100u // capture 640 x 480; clear: 320 x 240
#define VIDEO_STYLE_DOWNSCALE 0x200u // the picture at half size; kept by the downscale operation

int32_t VideoWidgetMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);

void VideoWidgetCameraInit(tVideoWidget *pWidget, uint32_t ulBufAddr);
void VideoWidgetBlankSet(tWidget *pWidget, tBoolean bBlank);
void VideoWidgetFreezeSet(tWidget *pWidget, tBoolean bFreeze);
void VideoWidgetDownscaleSet(tWidget *pWidget, tBoolean bDownscale);
void VideoWidgetCameraFlipSet(tWidget *pWidget, tBoolean bFlip);
void VideoWidgetCameraMirrorSet(tWidget *pWidget, tBoolean bMirror);
void VideoWidgetBrightnessSet(tWidget *pWidget, uint8_t ucBrightness);
void VideoWidgetSaturationSet(tWidget *pWidget, uint8_t ucSaturation);
void VideoWidgetContrastSet(tWidget *pWidget, uint8_t ucContrast);
// Pixels of the captured frame, from column usX of line usY, continuing on the next lines;
// 3 bytes each (blue, green, red) when b24bpp is true. The coordinates are the frame's, not
// the visible part's.
void VideoWidgetImageDataGet(tWidget *pWidget, uint16_t usX, uint16_t usY, uint32_t ulPixels, uint16_t *pusBuffer,
                             tBoolean b24bpp);

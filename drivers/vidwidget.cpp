// The video widget.

#include "drivers/vidwidget.h"

#include "drivers/camera.h"
#include "drivers/camera_fpga.h"
#include "graphics/graphics.h"

// Places the FPGA's display buffer at the visible part. Never waits: the FPGA picks the new
// position up by itself.
static void DisplayPositionSet(tVideoWidget *pWidget)
{
    tVideoInst *pInst = pWidget->psVideoInst;
    CameraDisplayBufferSet(pInst->ulCapAddr + (uint32_t)(pInst->sYOffset * pInst->usStride) +
                               2 * (uint32_t)pInst->sXOffset,
                           pInst->usStride, true);
}

// The shown size follows the downscale style.
static void DisplaySizeSet(tVideoWidget *pWidget)
{
    tVideoInst *pInst = pWidget->psVideoInst;
    if (pWidget->ulStyle & VIDEO_STYLE_DOWNSCALE) {
        pInst->usDispWidth = pInst->usCapWidth >> 1;
        pInst->usDispHeight = pInst->usCapHeight >> 1;
    } else {
        pInst->usDispWidth = pInst->usCapWidth;
        pInst->usDispHeight = pInst->usCapHeight;
    }
}

static void VideoWidgetPaint(tWidget *pWidget)
{
    tVideoWidget *pVideo = (tVideoWidget *)pWidget;

    tContext sCtx;
    GrContextInit(&sCtx, pWidget->pDisplay);
    GrContextClipRegionSet(&sCtx, &pWidget->sPosition);
    tRectangle sRect = pWidget->sPosition;

    if (pVideo->ulStyle & VIDEO_STYLE_OUTLINE) {
        GrContextForegroundSet(&sCtx, pVideo->ulOutlineColor);
        for (uint32_t ulCount = 0; ulCount < pVideo->ucBorderWidth; ulCount++) {
            GrRectDraw(&sCtx, &sRect);
            sRect.sXMin++;
            sRect.sYMin++;
            sRect.sXMax--;
            sRect.sYMax--;
        }
    }

    // The fill goes through the display's colour translation, as the FPGA's key does, so the
    // filled pixels equal the key exactly and the video shows through them.
    GrContextForegroundSet(&sCtx, pVideo->ulKeyColor);
    GrRectFill(&sCtx, &sRect);
}

// Drag scrolling: the picture follows the finger, within the captured frame. The anchor moves
// with every position taken into account, whether the picture moved or not.
static tBoolean VideoWidgetHandlePtrPos(tVideoWidget *pVideo, int32_t lX, int32_t lY)
{
    tVideoInst *pInst = pVideo->psVideoInst;

    if ((uint16_t)lX == pInst->sXStart && (uint16_t)lY == pInst->sYStart) {
        return false;
    }

    int16_t sX = (int16_t)(pInst->sXOffset + (int16_t)pInst->sXStart - lX);
    int16_t sY = (int16_t)(pInst->sYOffset + (int16_t)pInst->sYStart - lY);

    // The limits come from the display's size, not the widget's; a negative limit gives 0.
    const tDisplay *pDisplay = pVideo->sBase.pDisplay;
    int16_t sMaxX = (int16_t)(pInst->usDispWidth - pDisplay->usWidth);
    int16_t sMaxY = (int16_t)(pInst->usDispHeight - pDisplay->usHeight);
    if (sX > sMaxX) {
        sX = sMaxX;
    }
    if (sX < 0) {
        sX = 0;
    }
    if (sY > sMaxY) {
        sY = sMaxY;
    }
    if (sY < 0) {
        sY = 0;
    }

    tBoolean bMoved = false;
    if (sX != pInst->sXOffset || sY != pInst->sYOffset) {
        pInst->sXOffset = sX;
        pInst->sYOffset = sY;
        DisplayPositionSet(pVideo);
        if (pVideo->pfnOnScroll) {
            pVideo->pfnOnScroll(&pVideo->sBase, sX, sY);
        }
        bMoved = true;
    }

    pInst->sXStart = (uint16_t)lX;
    pInst->sYStart = (uint16_t)lY;
    return bMoved;
}

int32_t VideoWidgetMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2)
{
    tVideoWidget *pVideo = (tVideoWidget *)pWidget;

    switch (ulMsg) {
    case WIDGET_MSG_PAINT: VideoWidgetPaint(pWidget); return 1;

    case WIDGET_MSG_PTR_DOWN:
    case WIDGET_MSG_PTR_MOVE:
    case WIDGET_MSG_PTR_UP: {
        if (pVideo->ulStyle & VIDEO_STYLE_NO_DRAG) {
            return 0;
        }
        int32_t lX = (int32_t)ulParam1;
        int32_t lY = (int32_t)ulParam2;
        const tRectangle *pPos = &pWidget->sPosition;
        int32_t lInside = (lX >= pPos->sXMin) && (lX <= pPos->sXMax) && (lY >= pPos->sYMin) && (lY <= pPos->sYMax);

        if (ulMsg == WIDGET_MSG_PTR_DOWN) {
            if (lInside) {
                pVideo->psVideoInst->sXStart = (uint16_t)lX;
                pVideo->psVideoInst->sYStart = (uint16_t)lY;
            }
        } else {
            // Positions outside the widget still scroll; the clamping limits them.
            VideoWidgetHandlePtrPos(pVideo, lX, lY);
        }
        // Claiming the pointer-down makes this widget receive the touch's moves and up.
        return lInside;
    }

    default: return WidgetDefaultMsgProc(pWidget, ulMsg, ulParam1, ulParam2);
    }
}

void VideoWidgetCameraInit(tVideoWidget *pWidget, uint32_t ulBufAddr)
{
    tBoolean bVGA = (pWidget->ulStyle & VIDEO_STYLE_VGA) != 0;
    CameraInit((bVGA ? CAM_FLAG_VGA : CAM_FLAG_QVGA) | CAM_FLAG_RGB565, ulBufAddr, 0);

    tVideoInst *pInst = pWidget->psVideoInst;
    pInst->ulCapAddr = ulBufAddr;
    pInst->sXStart = 0;
    pInst->sYStart = 0;
    pInst->sXOffset = 0;
    pInst->sYOffset = 0;
    if (bVGA) {
        pInst->usStride = 1280;
        pInst->usCapWidth = 640;
        pInst->usCapHeight = 480;
    } else {
        pInst->usStride = 640;
        pInst->usCapWidth = 320;
        pInst->usCapHeight = 240;
    }
    DisplaySizeSet(pWidget);

    CameraDisplayChromaKeySet(pWidget->ulKeyColor);
    CameraDisplayChromaKeyEnable(true);

    // A widget made downscaled gets half-size geometry above; the FPGA must show it so too, or
    // the geometry and the picture would disagree.
    if (pWidget->ulStyle & VIDEO_STYLE_DOWNSCALE) {
        CameraDisplayDownscaleSet(true);
    }

    DisplayPositionSet(pWidget);
    CameraCaptureStart();
}

void VideoWidgetBlankSet(tWidget *pWidget, tBoolean bBlank)
{
    if (bBlank) {
        CameraDisplayStop(true);
    } else {
        CameraDisplayStart();
    }
}

// Freezing only stops capture: the capture buffer keeps the last frame, the picture and the
// scroll position stay as they are.
void VideoWidgetFreezeSet(tWidget *pWidget, tBoolean bFreeze)
{
    if (bFreeze) {
        CameraCaptureStop(true);
    } else {
        CameraCaptureStart();
    }
}

// Zooming in starts at the top-left corner of the frame; the scroll callback is not told.
void VideoWidgetDownscaleSet(tWidget *pWidget, tBoolean bDownscale)
{
    tVideoWidget *pVideo = (tVideoWidget *)pWidget;

    CameraDisplayDownscaleSet(bDownscale);
    if (bDownscale) {
        pVideo->ulStyle |= VIDEO_STYLE_DOWNSCALE;
    } else {
        pVideo->ulStyle &= ~VIDEO_STYLE_DOWNSCALE;
    }
    DisplaySizeSet(pVideo);

    pVideo->psVideoInst->sXOffset = 0;
    pVideo->psVideoInst->sYOffset = 0;
    DisplayPositionSet(pVideo);
}

void VideoWidgetCameraFlipSet(tWidget *pWidget, tBoolean bFlip) { CameraFlipSet(bFlip); }

void VideoWidgetCameraMirrorSet(tWidget *pWidget, tBoolean bMirror) { CameraMirrorSet(bMirror); }

void VideoWidgetBrightnessSet(tWidget *pWidget, uint8_t ucBrightness) { CameraBrightnessSet(ucBrightness); }

void VideoWidgetSaturationSet(tWidget *pWidget, uint8_t ucSaturation) { CameraSaturationSet(ucSaturation); }

void VideoWidgetContrastSet(tWidget *pWidget, uint8_t ucContrast) { CameraContrastSet(ucContrast); }

void VideoWidgetImageDataGet(tWidget *pWidget, uint16_t usX, uint16_t usY, uint32_t ulPixels, uint16_t *pusBuffer,
                             tBoolean b24bpp)
{
    CameraImageDataGet(true, usX, usY, ulPixels, b24bpp, pusBuffer);
}

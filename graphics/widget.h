// The widget tree and its message queue.
//
// Every widget record begins with a tWidget. Paints are delivered pre-order (parent first,
// siblings first to last); pointer messages post-order from the root (innermost first), and a
// widget that claims a pointer-down receives that touch's moves and up directly.
#pragma once

#include <stdint.h>

#include "graphics/graphics.h"
#include "platform/types.h"

typedef struct tWidget {
    int32_t lSize;
    struct tWidget *pParent;
    struct tWidget *pNext;
    struct tWidget *pChild;
    const tDisplay *pDisplay;
    tRectangle sPosition;
    int32_t (*pfnMsgProc)(struct tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);
} tWidget;

// The messages of this system.
#define WIDGET_MSG_PAINT    1 // ulParam1, ulParam2: 0
#define WIDGET_MSG_PTR_DOWN 2 // ulParam1: x, ulParam2: y (signed values)
#define WIDGET_MSG_PTR_MOVE 3
#define WIDGET_MSG_PTR_UP   4

// The message queue.
#define MQ_SIZE                 16
#define MQ_FLAG_POST_ORDER      1
#define MQ_FLAG_STOP_ON_SUCCESS 2

typedef struct {
    uint32_t ulFlags;
    tWidget *pWidget;
    uint32_t ulMessage;
    uint32_t ulParam1;
    uint32_t ulParam2;
} tWidgetMQEntry;

extern tWidget g_sRoot;
extern tWidget *g_pPointerWidget;

uint32_t WidgetMutexGet(uint8_t *pcMutex);
void WidgetMutexPut(uint8_t *pcMutex);
int32_t WidgetIsInTree(tWidget *pWidget, tWidget *pFind);
int32_t WidgetDefaultMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2);
void WidgetAdd(tWidget *pParent, tWidget *pWidget);
void WidgetRemove(tWidget *pWidget);
uint32_t WidgetMessageSendPreOrder(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                                   tBoolean bStopOnSuccess);
uint32_t WidgetMessageSendPostOrder(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                                    tBoolean bStopOnSuccess);
int32_t WidgetMessageQueueAdd(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                              tBoolean bPostOrder, tBoolean bStopOnSuccess);
void WidgetMessageQueueProcess(void);
int32_t WidgetPointerMessage(uint32_t ulMessage, int32_t lX, int32_t lY);

// Paint a widget (and its subtree) at the next delivery.
inline int32_t WidgetPaint(tWidget *pWidget) { return WidgetMessageQueueAdd(pWidget, WIDGET_MSG_PAINT, 0, 0, 0, 0); }

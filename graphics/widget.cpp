// The widget tree, its two delivery walks, the pointer capture and the message queue.
//
// Every walk is iterative and uses only the tree's own links, so stack use is constant
// whatever the depth of the tree. Each walk covers the subtree of the widget it starts from
// and never leaves it for that widget's later siblings.

#include "graphics/widget.h"

#include "platform/core.h"

tWidget g_sRoot = {sizeof(tWidget), 0, 0, 0, 0, {0, 0, 0, 0}, WidgetDefaultMsgProc};

tWidget *g_pPointerWidget = 0;

// The queue. The main loop is its only consumer; producers are the main loop's handlers and
// the interrupts. An entry is written completely before the write index moves past it, and
// copied completely before the read index moves past it, so the two sides need no common
// lock; the mutex only keeps two producers apart.
static volatile tWidgetMQEntry g_pMQ[MQ_SIZE];
static volatile uint32_t g_ulMQRead = 0;
static volatile uint32_t g_ulMQWrite = 0;
static uint8_t g_ucMQMutex = 0;

#define MQ_INDEX_MASK (MQ_SIZE - 1)
static_assert((MQ_SIZE & MQ_INDEX_MASK) == 0, "the queue's indices wrap with a mask");

// One attempt, no retry: a store-exclusive that fails (an interrupt came between the load and
// the store) counts as a mutex that was not taken.
uint32_t WidgetMutexGet(uint8_t *pcMutex)
{
    volatile uint8_t *pucMutex = pcMutex;
    uint8_t ucValue = CoreExclusiveLoadByte(pucMutex);
    if (ucValue != 0) {
        return ucValue;
    }
    return CoreExclusiveStoreByte(pucMutex, 1);
}

void WidgetMutexPut(uint8_t *pcMutex) { *(volatile uint8_t *)pcMutex = 0; }

// Depth first, each widget compared after all of its descendants.
int32_t WidgetIsInTree(tWidget *pWidget, tWidget *pFind)
{
    tWidget *pTemp = pWidget;
    for (;;) {
        while (pTemp->pChild) {
            pTemp = pTemp->pChild;
        }
        for (;;) {
            if (pTemp == pFind) {
                return 1;
            }
            if (pTemp == pWidget) {
                return 0;
            }
            if (pTemp->pNext) {
                pTemp = pTemp->pNext;
                break;
            }
            pTemp = pTemp->pParent;
        }
    }
}

int32_t WidgetDefaultMsgProc(tWidget *pWidget, uint32_t ulMsg, uint32_t ulParam1, uint32_t ulParam2) { return 0; }

// Appends pWidget, with whatever siblings it still points to, to the parent's children.
void WidgetAdd(tWidget *pParent, tWidget *pWidget)
{
    pWidget->pParent = pParent;

    if (!pParent->pChild) {
        pParent->pChild = pWidget;
        return;
    }

    tWidget *pTemp = pParent->pChild;
    for (;;) {
        if (pTemp == pWidget) {
            return;
        }
        if (!pTemp->pNext) {
            break;
        }
        pTemp = pTemp->pNext;
    }
    pTemp->pNext = pWidget;
}

// Detaches the subtree at pWidget. The widget keeps its recorded parent and its children.
void WidgetRemove(tWidget *pWidget)
{
    tWidget *pParent = pWidget->pParent;
    if (!pParent || !WidgetIsInTree(pParent, pWidget)) {
        return;
    }

    // Only a direct child can be unlinked from the parent's list; a widget whose recorded
    // parent holds it deeper down (a tree built inconsistently) is left where it is.
    if (pParent->pChild == pWidget) {
        pParent->pChild = pWidget->pNext;
    } else {
        tWidget *pTemp = pParent->pChild;
        while (pTemp && pTemp->pNext != pWidget) {
            pTemp = pTemp->pNext;
        }
        if (!pTemp) {
            return;
        }
        pTemp->pNext = pWidget->pNext;
    }

    if (g_pPointerWidget && !WidgetIsInTree(&g_sRoot, g_pPointerWidget)) {
        g_pPointerWidget = 0;
    }

    pWidget->pNext = 0;
}

// Parent before children, children in list order.
uint32_t WidgetMessageSendPreOrder(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                                   tBoolean bStopOnSuccess)
{
    uint32_t ulRet = pWidget->pfnMsgProc(pWidget, ulMessage, ulParam1, ulParam2);
    if (ulRet && bStopOnSuccess) {
        return ulRet;
    }

    tWidget *pTemp = pWidget->pChild;
    while (pTemp) {
        ulRet = pTemp->pfnMsgProc(pTemp, ulMessage, ulParam1, ulParam2);
        if (ulRet && bStopOnSuccess) {
            return ulRet;
        }

        if (pTemp->pChild) {
            pTemp = pTemp->pChild;
        } else if (pTemp->pNext) {
            pTemp = pTemp->pNext;
        } else {
            // Climb until an ancestor below the start widget has a next sibling.
            for (;;) {
                pTemp = pTemp->pParent;
                if (pTemp == pWidget) {
                    return 0;
                }
                if (pTemp->pNext) {
                    pTemp = pTemp->pNext;
                    break;
                }
            }
        }
    }
    return 0;
}

// Children before their parent, siblings in list order. Pointer moves and ups are not walked:
// they go to the widget that claimed the pointer-down.
uint32_t WidgetMessageSendPostOrder(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                                    tBoolean bStopOnSuccess)
{
    if (ulMessage == WIDGET_MSG_PTR_MOVE || ulMessage == WIDGET_MSG_PTR_UP) {
        tWidget *pCapture = g_pPointerWidget;
        if (!pCapture) {
            return 0;
        }
        uint32_t ulRet = pCapture->pfnMsgProc(pCapture, ulMessage, ulParam1, ulParam2);
        if (ulMessage == WIDGET_MSG_PTR_UP) {
            g_pPointerWidget = 0;
        }
        return ulRet;
    }

    tWidget *pTemp = pWidget;
    while (pTemp->pChild) {
        pTemp = pTemp->pChild;
    }
    for (;;) {
        uint32_t ulRet = pTemp->pfnMsgProc(pTemp, ulMessage, ulParam1, ulParam2);
        if (ulRet && ulMessage == WIDGET_MSG_PTR_DOWN) {
            // The claimant's handler may have taken it out of the tree; a widget out of the
            // tree cannot hold the pointer.
            g_pPointerWidget = WidgetIsInTree(&g_sRoot, pTemp) ? pTemp : 0;
        }
        if (ulRet && bStopOnSuccess) {
            return ulRet;
        }

        if (pTemp == pWidget) {
            return 0;
        }
        if (pTemp->pNext) {
            pTemp = pTemp->pNext;
            while (pTemp->pChild) {
                pTemp = pTemp->pChild;
            }
        } else {
            pTemp = pTemp->pParent;
        }
    }
}

int32_t WidgetMessageQueueAdd(tWidget *pWidget, uint32_t ulMessage, uint32_t ulParam1, uint32_t ulParam2,
                              tBoolean bPostOrder, tBoolean bStopOnSuccess)
{
    // Another producer is in the middle of an add (only an interrupt that came in while the
    // main loop was adding): drop the message rather than risk a torn entry.
    if (WidgetMutexGet(&g_ucMQMutex) != 0) {
        return 0;
    }

    uint32_t ulWrite = g_ulMQWrite;
    uint32_t ulRead = g_ulMQRead;

    // A drag produces a stream of moves; only the latest position matters, so a move folds
    // into the newest entry when that is a move still waiting.
    if (ulMessage == WIDGET_MSG_PTR_MOVE && ulRead != ulWrite) {
        uint32_t ulNewest = (ulWrite - 1) & MQ_INDEX_MASK;
        if (g_pMQ[ulNewest].ulMessage == WIDGET_MSG_PTR_MOVE) {
            g_pMQ[ulNewest].ulParam1 = ulParam1;
            g_pMQ[ulNewest].ulParam2 = ulParam2;
            WidgetMutexPut(&g_ucMQMutex);
            return 1;
        }
    }

    if (((ulWrite + 1) & MQ_INDEX_MASK) == ulRead) {
        WidgetMutexPut(&g_ucMQMutex);
        return 0;
    }

    g_pMQ[ulWrite].ulFlags = (bPostOrder ? MQ_FLAG_POST_ORDER : 0) | (bStopOnSuccess ? MQ_FLAG_STOP_ON_SUCCESS : 0);
    g_pMQ[ulWrite].pWidget = pWidget;
    g_pMQ[ulWrite].ulMessage = ulMessage;
    g_pMQ[ulWrite].ulParam1 = ulParam1;
    g_pMQ[ulWrite].ulParam2 = ulParam2;
    // Publish only a complete entry.
    g_ulMQWrite = (ulWrite + 1) & MQ_INDEX_MASK;

    WidgetMutexPut(&g_ucMQMutex);
    return 1;
}

// Delivers until the queue is empty, re-reading the write index each time so that messages
// queued during delivery go out in the same call. The read index moves on before each
// delivery, so a handler that calls this function again continues with the following
// entries and never sees the current one twice.
void WidgetMessageQueueProcess(void)
{
    while (g_ulMQRead != g_ulMQWrite) {
        uint32_t ulRead = g_ulMQRead;
        uint32_t ulFlags = g_pMQ[ulRead].ulFlags;
        tWidget *pWidget = g_pMQ[ulRead].pWidget;
        uint32_t ulMessage = g_pMQ[ulRead].ulMessage;
        uint32_t ulParam1 = g_pMQ[ulRead].ulParam1;
        uint32_t ulParam2 = g_pMQ[ulRead].ulParam2;

        g_ulMQRead = (ulRead + 1) & MQ_INDEX_MASK;

        // An interrupt may have folded a newer position into this move while it was being
        // copied (leaving one old and one new coordinate) or just after (which would lose the
        // newer one). Now that the read index has moved on, no add can touch this entry any
        // more: the queue is either empty or its newest entry is another one, and the slot
        // is not free for reuse. So the coordinates read now are whole and the latest.
        if (ulMessage == WIDGET_MSG_PTR_MOVE) {
            ulParam1 = g_pMQ[ulRead].ulParam1;
            ulParam2 = g_pMQ[ulRead].ulParam2;
        }

        if (ulFlags & MQ_FLAG_POST_ORDER) {
            WidgetMessageSendPostOrder(pWidget, ulMessage, ulParam1, ulParam2,
                                       (ulFlags & MQ_FLAG_STOP_ON_SUCCESS) ? 1 : 0);
        } else {
            WidgetMessageSendPreOrder(pWidget, ulMessage, ulParam1, ulParam2,
                                      (ulFlags & MQ_FLAG_STOP_ON_SUCCESS) ? 1 : 0);
        }
    }
}

// The touch driver's callback: pointer messages travel post-order from the root and stop at
// the first widget that claims them.
int32_t WidgetPointerMessage(uint32_t ulMessage, int32_t lX, int32_t lY)
{
    return WidgetMessageQueueAdd(&g_sRoot, ulMessage, (uint32_t)lX, (uint32_t)lY, 1, 1);
}

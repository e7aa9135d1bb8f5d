// Tree operations: finding, adding and removing subtrees.

#include "tests/firmware/graphics/widget_tree/widget_fixture.h"

namespace widget_test {
namespace {

using Strings = std::vector<std::string>;

TEST_F(WidgetTree, IsInTreeSearchesTheStartWidgetsSubtreeOnly)
{
    struct Case {
        const char *start;
        const char *find;
        int32_t found;
    };
    const Case cases[] = {
        {"root", "root", 1},
        {"root", "F", 1},
        {"root", "G", 0},
        {"A", "E", 1},
        {"B", "D", 1},
        {"B", "B", 1},
        {"D", "D", 1},
        {"B", "A", 0},
        {"B", "F", 0},
        // A later sibling and its subtree are not part of the start widget's tree.
        {"B", "C", 0},
        {"D", "E", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WidgetIsInTree(&w(c.start), &w(c.find)), c.found) << c.find << " in the tree at " << c.start;
    }
}

TEST_F(WidgetTree, AddAppendsToTheChildListAndIgnoresADuplicate)
{
    WidgetAdd(&w("A"), &w("G"));
    EXPECT_EQ(Children(w("A")), (Strings{"B", "C", "G"}));
    EXPECT_EQ(w("G").pParent, &w("A"));

    // Already a child, at the start, in the middle or at the end: nothing changes.
    for (const char *again : {"B", "C", "G"}) {
        WidgetAdd(&w("A"), &w(again));
        EXPECT_EQ(Children(w("A")), (Strings{"B", "C", "G"})) << "adding " << again << " again";
    }

    // Into a childless widget it becomes the first child.
    WidgetAdd(&w("D"), &w("H"));
    EXPECT_EQ(Children(w("D")), (Strings{"H"}));
    EXPECT_EQ(w("H").pParent, &w("D"));
}

TEST_F(WidgetTree, AddBringsAlongTheSiblingsAWidgetStillPointsTo)
{
    // A screen of controls built statically: G followed by H, attached through G alone.
    w("G").pNext = &w("H");
    WidgetAdd(&w("C"), &w("G"));
    EXPECT_EQ(Children(w("C")), (Strings{"F", "G", "H"}));
}

TEST_F(WidgetTree, RemoveUnlinksTheSubtreeAndKeepsItWhole)
{
    struct Case {
        const char *remove;
        const char *parent;
        Strings left;
    };
    const Case cases[] = {{"B", "A", {"C"}}, {"C", "A", {"B"}}, {"D", "B", {"E"}}, {"E", "B", {"D"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remove);
        Link(&g_sRoot, {"A"});
        Link(&w("A"), {"B", "C"});
        Link(&w("B"), {"D", "E"});
        Link(&w("C"), {"F"});

        tWidget *child = w(c.remove).pChild;
        WidgetRemove(&w(c.remove));
        EXPECT_EQ(Children(w(c.parent)), c.left);
        EXPECT_EQ(w(c.remove).pParent, &w(c.parent)) << "a detached widget keeps its recorded parent";
        EXPECT_EQ(w(c.remove).pNext, nullptr);
        EXPECT_EQ(w(c.remove).pChild, child) << "its subtree stays beneath it";
        EXPECT_EQ(WidgetIsInTree(&g_sRoot, &w(c.remove)), 0);

        // And it can be attached again as a whole.
        WidgetAdd(&w(c.parent), &w(c.remove));
        EXPECT_EQ(WidgetIsInTree(&g_sRoot, &w(c.remove)), 1);
    }
}

TEST_F(WidgetTree, RemoveOfAWidgetItsParentDoesNotHoldChangesNothing)
{
    // Never added.
    WidgetRemove(&w("G"));
    // Already removed: removing again must not unlink anything else.
    WidgetRemove(&w("C"));
    WidgetRemove(&w("C"));
    EXPECT_EQ(Children(w("A")), (Strings{"B"}));
    // Recorded parent is A, but it hangs below D: A's child list does not hold it.
    WidgetAdd(&w("D"), &w("G"));
    w("G").pParent = &w("A");
    WidgetRemove(&w("G"));
    EXPECT_EQ(Children(w("A")), (Strings{"B"}));
    EXPECT_EQ(Children(w("D")), (Strings{"G"}));
}

TEST_F(WidgetTree, RemovingTheSubtreeThatHoldsTheCaptureFreesIt)
{
    struct Case {
        const char *holder;
        const char *removed;
        const char *after;
    };
    const Case cases[] = {{"D", "B", "none"}, {"D", "D", "none"}, {"D", "C", "D"}, {"F", "E", "F"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.removed) + " removed while " + c.holder + " holds the pointer");
        Link(&w("A"), {"B", "C"});
        Link(&w("B"), {"D", "E"});
        g_pPointerWidget = &w(c.holder);
        WidgetRemove(&w(c.removed));
        EXPECT_EQ(Name(g_pPointerWidget), c.after);
    }
}

} // namespace
} // namespace widget_test

// The two delivery walks and the pointer capture.

#include "tests/firmware/graphics/widget_tree/widget_fixture.h"

namespace widget_test {
namespace {

using Strings = std::vector<std::string>;

// One row drives either walk test. The send should return 0 unless stop is set and a claimant is
// reached, in which case it returns that claimant's own result.
struct WalkCase {
    const char *start;
    Strings claimants; // widgets that return non-zero
    bool stop;
    Strings reached;
    uint32_t result;
};

std::ostream &operator<<(std::ostream &out, const WalkCase &c) { return out << "from " << c.start; }

class PreOrder : public WidgetTree, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(PreOrder, VisitsParentsFirstAndSiblingsInOrderWithinTheSubtree)
{
    const WalkCase &c = GetParam();
    for (const std::string &name : c.claimants) {
        // E answers 7 and other claimants 1, so the returned value tells who ended the walk. From
        // root with E and F claiming and stop set, 7 means E ended it and F was never asked.
        Claim(name, WIDGET_MSG_PAINT, name == "E" ? 7 : 1);
    }
    // Sent directly instead of through the queue, because the test needs the walk's return value.
    uint32_t result = WidgetMessageSendPreOrder(&w(c.start), WIDGET_MSG_PAINT, 0, 0, c.stop);
    EXPECT_EQ(Reached(), c.reached);
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreOrder,
    ::testing::Values(WalkCase{"root", {}, false, {"root", "A", "B", "D", "E", "C", "F"}, 0},
                      // Never the start widget's later siblings.
                      WalkCase{"B", {}, false, {"B", "D", "E"}, 0}, WalkCase{"D", {}, false, {"D"}, 0},
                      // Results count only with stop on success.
                      WalkCase{"root", {"B", "E"}, false, {"root", "A", "B", "D", "E", "C", "F"}, 0},
                      WalkCase{"root", {"E", "F"}, true, {"root", "A", "B", "D", "E"}, 7},
                      WalkCase{"A", {"A"}, true, {"A"}, 1}));

class PostOrder : public WidgetTree, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(PostOrder, VisitsChildrenFirstAndSiblingsInOrderWithinTheSubtree)
{
    const WalkCase &c = GetParam();
    for (const std::string &name : c.claimants) {
        Claim(name, WIDGET_MSG_PAINT, name == "E" ? 7 : 1);
    }
    // With stop set, a claim also keeps the message from the claimant's ancestors: once E answers
    // 7, neither its parent B nor the root is visited.
    uint32_t result = WidgetMessageSendPostOrder(&w(c.start), WIDGET_MSG_PAINT, 0, 0, c.stop);
    EXPECT_EQ(Reached(), c.reached);
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostOrder,
    ::testing::Values(WalkCase{"root", {}, false, {"D", "E", "B", "F", "C", "A", "root"}, 0},
                      // The walk ends at the start widget, never reaching its later siblings.
                      WalkCase{"B", {}, false, {"D", "E", "B"}, 0}, WalkCase{"D", {}, false, {"D"}, 0},
                      WalkCase{"root", {"E", "F"}, false, {"D", "E", "B", "F", "C", "A", "root"}, 0},
                      WalkCase{"root", {"E", "F"}, true, {"D", "E"}, 7},
                      WalkCase{"root", {"root"}, true, {"D", "E", "B", "F", "C", "A", "root"}, 1}));

// Pointer messages travel through the queue as the touch driver sends them.
class Pointer : public WidgetTree {
protected:
    // Queues one message and delivers it at once, so log_ and g_pPointerWidget are up to date when
    // this returns.
    void Touch(uint32_t message, int32_t x, int32_t y)
    {
        // A failed ASSERT leaves this helper but not the calling test, which then carries on with
        // nothing delivered.
        ASSERT_EQ(WidgetPointerMessage(message, x, y), 1);
        WidgetMessageQueueProcess();
    }
};

TEST_F(Pointer, ClaimantOfTheDownReceivesMovesAndUpWherever)
{
    // E claims the down alone and answers 0 to moves and ups, so the capture is what brings those
    // to it.
    Claim("E", WIDGET_MSG_PTR_DOWN);
    Touch(WIDGET_MSG_PTR_DOWN, 10, 20);
    EXPECT_EQ(Reached(), (Strings{"D", "E"})) << "post-order from the root, stopping at the claimant";
    EXPECT_EQ(g_pPointerWidget, &w("E"));

    log_.clear();
    // Coordinates pass through the widget procedure as unsigned values and Record casts them back,
    // so -5 must arrive as -5.
    Touch(WIDGET_MSG_PTR_MOVE, -5, 300);
    Touch(WIDGET_MSG_PTR_UP, 1000, -1000);
    EXPECT_EQ(log_,
              (std::vector<Delivery>{{"E", WIDGET_MSG_PTR_MOVE, -5, 300}, {"E", WIDGET_MSG_PTR_UP, 1000, -1000}}));
    EXPECT_EQ(g_pPointerWidget, nullptr) << "the up ends the capture";

    log_.clear();
    Touch(WIDGET_MSG_PTR_MOVE, 1, 1);
    Touch(WIDGET_MSG_PTR_UP, 1, 1);
    EXPECT_TRUE(log_.empty()) << "after the up, moves reach nobody";
}

TEST_F(Pointer, WithoutACaptureMovesAndUpReachNobody)
{
    Touch(WIDGET_MSG_PTR_DOWN, 10, 20); // nobody claims it
    EXPECT_EQ(Reached(), (Strings{"D", "E", "B", "F", "C", "A", "root"}));
    EXPECT_EQ(g_pPointerWidget, nullptr);
    log_.clear();
    Touch(WIDGET_MSG_PTR_MOVE, 11, 21);
    Touch(WIDGET_MSG_PTR_UP, 11, 21);
    EXPECT_TRUE(log_.empty());
    // Touch hides the walk's result, so a direct send checks that an up without a holder returns 0
    // even with stop set.
    EXPECT_EQ(WidgetMessageSendPostOrder(&g_sRoot, WIDGET_MSG_PTR_UP, 0, 0, 1), 0u);
}

TEST_F(Pointer, UnclaimedDownLeavesAnExistingCaptureAlone)
{
    // Set by hand, since no down has been claimed here. The fixture's destructor clears it for the
    // next test.
    g_pPointerWidget = &w("F");
    Touch(WIDGET_MSG_PTR_DOWN, 10, 20);
    EXPECT_EQ(g_pPointerWidget, &w("F"));
}

TEST_F(Pointer, OverlappingSiblingsGiveTheDownToTheEarlierOne)
{
    // D and E cover the same spot and both claim: the earlier sibling gets it, although the
    // later one is painted on top.
    Claim("D", WIDGET_MSG_PTR_DOWN);
    // The overlap is expressed through the claims alone: the fixture's widgets have all-zero
    // rectangles and Record ignores position.
    Claim("E", WIDGET_MSG_PTR_DOWN);
    Touch(WIDGET_MSG_PTR_DOWN, 10, 20);
    EXPECT_EQ(Reached(), (Strings{"D"}));
    EXPECT_EQ(g_pPointerWidget, &w("D"));
}

TEST_F(Pointer, WithoutStopOnSuccessTheLastClaimantKeepsTheCapture)
{
    Claim("D", WIDGET_MSG_PTR_DOWN);
    Claim("F", WIDGET_MSG_PTR_DOWN);
    // Touch offers no choice of stop flag, hence the direct send. The walk meets D before F, so a
    // capture ending on F shows that a later claim replaces an earlier one, while the result stays
    // 0.
    EXPECT_EQ(WidgetMessageSendPostOrder(&g_sRoot, WIDGET_MSG_PTR_DOWN, 1, 2, 0), 0u);
    EXPECT_EQ(Reached(), (Strings{"D", "E", "B", "F", "C", "A", "root"}));
    EXPECT_EQ(g_pPointerWidget, &w("F"));
}

TEST_F(Pointer, AClaimantThatRemovesItselfDoesNotTakeTheCapture)
{
    Claim("E", WIDGET_MSG_PTR_DOWN);
    // Record runs this action before it returns the claim, so E is already out of the tree when
    // the walk sees its non-zero result.
    OnMessage("E", WIDGET_MSG_PTR_DOWN, [this] { WidgetRemove(&w("E")); });
    Touch(WIDGET_MSG_PTR_DOWN, 10, 20);
    EXPECT_EQ(g_pPointerWidget, nullptr);
    EXPECT_EQ(Children(w("B")), (Strings{"D"}));
}

TEST_F(Pointer, TheUpReachesTheHolderBeforeTheCaptureEnds)
{
    Claim("F", WIDGET_MSG_PTR_DOWN);
    Touch(WIDGET_MSG_PTR_DOWN, 1, 2);
    tWidget *seen = nullptr;
    // Samples the capture from inside the delivery, which a check after the send could not do.
    OnMessage("F", WIDGET_MSG_PTR_UP, [&seen] { seen = g_pPointerWidget; });
    // 9 differs from the 1 given for the down, so the value below must come from the up's handler.
    Claim("F", WIDGET_MSG_PTR_UP, 9);
    EXPECT_EQ(WidgetMessageSendPostOrder(&g_sRoot, WIDGET_MSG_PTR_UP, 1, 2, 1), 9u) << "the holder's result";
    EXPECT_EQ(seen, &w("F"));
    EXPECT_EQ(g_pPointerWidget, nullptr);
}

} // namespace
} // namespace widget_test

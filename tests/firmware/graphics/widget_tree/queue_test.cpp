// The message queue: capacity, order, the merge of pointer moves, re-entrant delivery and the
// producers' mutex, including an interrupt between its exclusive load and store.

#include <algorithm>

#include "tests/firmware/graphics/widget_tree/widget_fixture.h"
#include "tests/support/fake_core.h"

namespace widget_test {
namespace {

using test_support::FakeCore;
using Strings = std::vector<std::string>;

using Queue = WidgetTree;

TEST_F(Queue, HoldsFifteenAndDeliversThemInOrderRoundAfterRound)
{
    // Three rounds take the indices round the ring more than once.
    for (uint32_t round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        log_.clear();
        std::vector<Delivery> expected;
        for (uint32_t i = 0; i < 15; i++) {
            EXPECT_EQ(Paint("D", round * 100 + i), 1) << "add " << i;
            expected.push_back({"D", WIDGET_MSG_PAINT, static_cast<int32_t>(round * 100 + i), 0});
        }
        EXPECT_EQ(Paint("D", 999), 0) << "the sixteenth add finds the queue full";
        EXPECT_TRUE(log_.empty()) << "nothing is delivered before processing";
        WidgetMessageQueueProcess();
        EXPECT_EQ(log_, expected);
    }
    // Add and deliver one at a time, to land on every index.
    for (uint32_t i = 0; i < 20; i++) {
        log_.clear();
        ASSERT_EQ(Paint("E", i), 1);
        WidgetMessageQueueProcess();
        EXPECT_EQ(log_, (std::vector<Delivery>{{"E", WIDGET_MSG_PAINT, static_cast<int32_t>(i), 0}}));
    }
}

TEST_F(Queue, EntriesKeepTheirDeliveryOrderAndStopFlag)
{
    Claim("D", WIDGET_MSG_PAINT);
    Claim("D", WIDGET_MSG_PTR_DOWN);
    ASSERT_EQ(WidgetMessageQueueAdd(&w("B"), WIDGET_MSG_PAINT, 0, 0, 0, 0), 1);    // pre-order
    ASSERT_EQ(WidgetMessageQueueAdd(&w("B"), WIDGET_MSG_PAINT, 0, 0, 0, 1), 1);    // pre-order, stop
    ASSERT_EQ(WidgetMessageQueueAdd(&w("B"), WIDGET_MSG_PTR_DOWN, 3, 4, 1, 0), 1); // post-order
    ASSERT_EQ(WidgetMessageQueueAdd(&w("B"), WIDGET_MSG_PTR_DOWN, 3, 4, 1, 1), 1); // post-order, stop
    WidgetMessageQueueProcess();
    EXPECT_EQ(Reached(), (Strings{"B", "D", "E", "B", "D", "D", "E", "B", "D"}));
}

// A sequence of adds and what processing then delivers.
struct MergeCase {
    const char *what;
    std::vector<std::pair<uint32_t, int32_t>> adds; // message, x (y is -x)
    std::vector<std::pair<uint32_t, int32_t>> delivered;
};

std::ostream &operator<<(std::ostream &out, const MergeCase &c) { return out << c.what; }

class Merge : public WidgetTree, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, FoldsAMoveIntoANewestPendingMove)
{
    // Everything goes pre-order to the leaf F, so the deliveries are the queue's entries.
    for (auto [message, x] : GetParam().adds) {
        EXPECT_EQ(WidgetMessageQueueAdd(&w("F"), message, x, -x, 0, 0), 1);
    }
    WidgetMessageQueueProcess();
    std::vector<Delivery> expected;
    for (auto [message, x] : GetParam().delivered) {
        expected.push_back({"F", message, x, -x});
    }
    EXPECT_EQ(log_, expected);
}

constexpr uint32_t kPaint = WIDGET_MSG_PAINT;
constexpr uint32_t kDown = WIDGET_MSG_PTR_DOWN;
constexpr uint32_t kMove = WIDGET_MSG_PTR_MOVE;
constexpr uint32_t kUp = WIDGET_MSG_PTR_UP;

INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    ::testing::Values(
        MergeCase{"into an empty queue a move gets an entry", {{kMove, 1}}, {{kMove, 1}}},
        MergeCase{"a run of moves collapses to the latest", {{kMove, 1}, {kMove, 2}, {kMove, 3}}, {{kMove, 3}}},
        MergeCase{"a move after a paint gets its own entry, later ones fold into it",
                  {{kPaint, 9}, {kMove, 1}, {kMove, 2}},
                  {{kPaint, 9}, {kMove, 2}}},
        MergeCase{
            "a move after a down gets its own entry", {{kDown, 5}, {kMove, 1}, {kMove, 2}}, {{kDown, 5}, {kMove, 2}}},
        MergeCase{"only the newest entry is a candidate",
                  {{kMove, 1}, {kPaint, 9}, {kMove, 2}},
                  {{kMove, 1}, {kPaint, 9}, {kMove, 2}}},
        MergeCase{"ups and downs never merge",
                  {{kMove, 1}, {kUp, 2}, {kDown, 3}, {kMove, 4}},
                  {{kMove, 1}, {kUp, 2}, {kDown, 3}, {kMove, 4}}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(Queue, AMergedMoveKeepsItsWidgetAndFlags)
{
    g_pPointerWidget = &w("F");
    // Queued pre-order for B; the touch driver's later move only updates the coordinates.
    ASSERT_EQ(WidgetMessageQueueAdd(&w("B"), WIDGET_MSG_PTR_MOVE, 1, 1, 0, 0), 1);
    ASSERT_EQ(WidgetPointerMessage(WIDGET_MSG_PTR_MOVE, 50, 60), 1);
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_, (std::vector<Delivery>{{"B", kMove, 50, 60}, {"D", kMove, 50, 60}, {"E", kMove, 50, 60}}));
}

TEST_F(Queue, AMoveStillMergesIntoAFullQueue)
{
    g_pPointerWidget = &w("F");
    for (uint32_t i = 0; i < 14; i++) {
        ASSERT_EQ(Paint("D", i), 1);
    }
    ASSERT_EQ(WidgetPointerMessage(WIDGET_MSG_PTR_MOVE, 1, 1), 1);
    EXPECT_EQ(Paint("D", 99), 0) << "full";
    EXPECT_EQ(WidgetPointerMessage(WIDGET_MSG_PTR_MOVE, 7, 8), 1) << "folds into the pending move";
    EXPECT_EQ(WidgetPointerMessage(WIDGET_MSG_PTR_UP, 7, 8), 0) << "anything else is dropped";
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_.size(), 15u);
    EXPECT_EQ(log_.back(), (Delivery{"F", kMove, 7, 8}));
}

TEST_F(Queue, MessagesQueuedDuringDeliveryGoOutInTheSameCall)
{
    OnMessage("D", WIDGET_MSG_PAINT, [this] {
        if (log_.size() == 1) {
            Paint("E", 2);
        }
    });
    Paint("D", 1);
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_, (std::vector<Delivery>{{"D", kPaint, 1, 0}, {"E", kPaint, 2, 0}}));
}

TEST_F(Queue, AHandlerThatProcessesTheQueueSeesEachRemainingMessageOnce)
{
    // The first message's handler delivers the rest from inside its own delivery, queuing one
    // more on the way; the outer call then finds nothing left.
    OnMessage("D", WIDGET_MSG_PAINT, [this] {
        if (log_.back().x == 1) {
            Paint("F", 4);
            WidgetMessageQueueProcess();
            log_.push_back({"nested call returned", 0, 0, 0});
        }
    });
    Paint("D", 1);
    Paint("E", 2);
    Paint("D", 3);
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_, (std::vector<Delivery>{{"D", kPaint, 1, 0},
                                           {"E", kPaint, 2, 0},
                                           {"D", kPaint, 3, 0},
                                           {"F", kPaint, 4, 0},
                                           {"nested call returned", 0, 0, 0}}));
    EXPECT_EQ(Paint("E", 5), 1);
    log_.clear();
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_, (std::vector<Delivery>{{"E", kPaint, 5, 0}}));
}

// ---------------------------------------------------------------------------------------------
// The mutex.

TEST(WidgetMutex, TakesAFreeMutexOnceAndReportsATakenOne)
{
    FakeCore core;
    uint8_t mutex = 0;
    EXPECT_EQ(WidgetMutexGet(&mutex), 0u);
    EXPECT_EQ(mutex, 1);
    EXPECT_NE(WidgetMutexGet(&mutex), 0u);
    EXPECT_EQ(mutex, 1);
    WidgetMutexPut(&mutex);
    EXPECT_EQ(mutex, 0);
    // Load and store for the first get, the load alone for the second.
    EXPECT_EQ(core.count(FakeCore::Kind::exclusive), 3u);
}

TEST(WidgetMutex, AnInterruptBetweenLoadAndStoreMakesTheGetFailWithoutRetry)
{
    FakeCore core;
    uint8_t mutex = 0;
    core.interrupt_before(FakeCore::Kind::exclusive, 2, [] {});
    EXPECT_EQ(WidgetMutexGet(&mutex), 1u);
    EXPECT_EQ(mutex, 0) << "a failed store-exclusive stores nothing";
    EXPECT_EQ(core.count(FakeCore::Kind::exclusive), 2u) << "one attempt only";
}

struct InterruptCase {
    const char *what;
    unsigned before_exclusive; // the interrupt comes before this exclusive access of the add
    int32_t main_result;
    Strings delivered;
};

std::ostream &operator<<(std::ostream &out, const InterruptCase &c) { return out << c.what; }

class InterruptedAdd : public WidgetTree, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedAdd, DropsOnlyTheInterruptedAddAndCorruptsNothing)
{
    const InterruptCase &c = GetParam();
    FakeCore core;
    Claim("E", WIDGET_MSG_PTR_DOWN);
    int32_t isr_result = -1;
    core.interrupt_before(FakeCore::Kind::exclusive, c.before_exclusive,
                          [&isr_result] { isr_result = WidgetPointerMessage(WIDGET_MSG_PTR_DOWN, 5, 6); });

    EXPECT_EQ(Paint("D", 1), c.main_result);
    EXPECT_EQ(core.interrupts_taken(), 1u);
    EXPECT_EQ(isr_result, 1) << "the interrupt's own add succeeds";

    WidgetMessageQueueProcess();
    EXPECT_EQ(Reached(), c.delivered);
    EXPECT_EQ(g_pPointerWidget, &w("E"));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), Delivery{"E", WIDGET_MSG_PTR_DOWN, 5, 6}), 1)
        << "the interrupt's entry is whole";

    // The mutex is free again and the queue still holds fifteen.
    log_.clear();
    for (uint32_t i = 0; i < 15; i++) {
        EXPECT_EQ(Paint("F", i), 1);
    }
    EXPECT_EQ(Paint("F", 15), 0);
    WidgetMessageQueueProcess();
    EXPECT_EQ(log_.size(), 15u);
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedAdd,
                         ::testing::Values(
                             // Before the exclusive load: the interrupt's add completes first, then the main add.
                             InterruptCase{"before the load", 1, 1, {"D", "E", "D"}},
                             // Between the load and the store: the store-exclusive fails, the main add is dropped.
                             InterruptCase{"between load and store", 2, 0, {"D", "E"}}),
                         [](const auto &info) {
                             return info.index == 0 ? std::string("BeforeTheLoad") : std::string("BetweenLoadAndStore");
                         });

} // namespace
} // namespace widget_test

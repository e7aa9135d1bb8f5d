// The virtual clock's event queue: time order, ties in the order scheduled (events and timers
// alike), cancelling, timers re-armed, and callbacks that schedule while they run.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/core/scheduler.h"

namespace {

using sim::Scheduler;
using sim::Time;

// Pairs a callback's name with the clock's time when it ran, so one comparison checks both order
// and timing.
struct Fired {
    std::string what;
    Time at;
    bool operator==(const Fired &other) const { return what == other.what && at == other.at; }
};

// Lets gtest print an entry readably when a comparison fails. It has to sit in the namespace of
// Fired to be found.
std::ostream &operator<<(std::ostream &out, const Fired &f) { return out << f.what << "@" << f.at; }

TEST(Scheduler, RunsInTimeOrderWithTiesInTheOrderScheduledTimersAmongThem)
{
    Scheduler clock;
    std::vector<Fired> fired;
    // Builds a callback that logs its name with the current time. It keeps references to fired and
    // clock, so both must outlive the events.
    auto note = [&](const char *what) { return [&fired, &clock, what] { fired.push_back({what, clock.now()}); }; };
    Scheduler::Timer first(clock, note("timer 1"));
    Scheduler::Timer second(clock, note("timer 2"));
    clock.at(30, note("a"));
    // Timer 2 is built second but armed first, and the arming decides a tie: at 20 the order is
    // timer 2, b, timer 1, d, just as they were scheduled.
    second.arm(20);
    clock.at(20, note("b"));
    first.arm(20);
    clock.at(10, note("c"));
    clock.at(20, note("d"));
    EXPECT_EQ(clock.next_event(), Time{10});
    clock.advance_to(25);
    // The clock stops at the time asked for, not at the last event it ran at 20; a, due at 30, is
    // still waiting.
    EXPECT_EQ(clock.now(), Time{25});
    clock.advance_to(100);
    EXPECT_EQ(fired,
              (std::vector<Fired>{{"c", 10}, {"timer 2", 20}, {"b", 20}, {"timer 1", 20}, {"d", 20}, {"a", 30}}));
    // Timer firings count as events too: four plain ones and two timers.
    EXPECT_EQ(clock.events_run(), 6u);
    EXPECT_TRUE(clock.empty());
    EXPECT_EQ(clock.next_event(), std::nullopt);
}

TEST(Scheduler, CancelledEventsNeverRunAndOldIdsStayDead)
{
    struct Case {
        const char *what;
        // What runs, in order, from act() on.
        std::vector<std::string> expected;
        // A plain function pointer, so the lambdas below cannot capture and get the clock and the
        // log as arguments. Their callbacks run only after act has returned and must not refer to
        // its locals.
        void (*act)(Scheduler &, std::vector<std::string> &);
    };
    const Case cases[] = {
        {"cancel before it is due",
         {"kept"},
         [](Scheduler &c, std::vector<std::string> &log) {
             sim::EventId gone = c.at(10, [&log] { log.push_back("gone"); });
             c.at(20, [&log] { log.push_back("kept"); });
             EXPECT_TRUE(c.scheduled(gone));
             EXPECT_TRUE(c.cancel(gone));
             EXPECT_FALSE(c.cancel(gone)) << "only once";
             EXPECT_FALSE(c.scheduled(gone));
         }},
        {"an id that ran does not cancel the event reusing its place",
         {"first", "second"},
         [](Scheduler &c, std::vector<std::string> &log) {
             sim::EventId first = c.at(5, [&log] { log.push_back("first"); });
             c.advance_to(5);
             EXPECT_FALSE(c.scheduled(first));
             // The first event has run and left its place free. A new id must differ from the old
             // one even there, or cancelling the old id would kill the new event.
             sim::EventId second = c.at(10, [&log] { log.push_back("second"); });
             EXPECT_NE(first, second);
             EXPECT_FALSE(c.cancel(first));
             EXPECT_TRUE(c.scheduled(second));
         }},
        {"a callback cancels a later one due at the same time",
         {"canceller"},
         [](Scheduler &c, std::vector<std::string> &log) {
             // Static because the first callback is made before the victim's id exists and runs
             // after this function has returned.
             static sim::EventId victim;
             // Scheduled first, so on the tie at 10 it runs before the victim and can still cancel
             // it.
             c.at(10, [&c, &log] {
                 log.push_back("canceller");
                 EXPECT_TRUE(c.cancel(victim));
             });
             victim = c.at(10, [&log] { log.push_back("victim"); });
         }},
        {"many cancelled, the rest in order",
         {"3", "7", "11", "15", "19"},
         [](Scheduler &c, std::vector<std::string> &log) {
             std::vector<sim::EventId> ids;
             for (int i = 0; i < 400; ++i) {
                 ids.push_back(c.at(static_cast<Time>(1000 + 2 * i), [&log, i] { log.push_back(std::to_string(i)); }));
             }
             for (int i = 0; i < 400; ++i) {
                 // Only 3, 7, 11, 15 and 19 survive, so 395 of the 400 events are cancelled.
                 if (i % 4 != 3 || i > 20) {
                     c.cancel(ids[static_cast<size_t>(i)]);
                 }
             }
             // Scheduling after the cancels rebuilds the queue from the live events.
             c.at(2000, [] {});
         }},
        {"zero is no event",
         {},
         [](Scheduler &c, std::vector<std::string> &) {
             EXPECT_FALSE(c.scheduled(0));
             EXPECT_FALSE(c.cancel(0));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scheduler clock;
        std::vector<std::string> log;
        c.act(clock, log);
        // Runs past the latest event of every case, the one at 2000, so anything wrongly left
        // alive would show up in the log.
        clock.advance_to(5000);
        EXPECT_EQ(log, c.expected);
        EXPECT_TRUE(clock.empty());
    }
}

TEST(Scheduler, TimersReArmAndDisarm)
{
    Scheduler clock;
    std::vector<Time> ticks;
    int left = 3;
    // The callback refers to the timer it is being built into. That works because it runs only
    // when the clock advances, after the timer is complete.
    Scheduler::Timer periodic(clock, [&] {
        ticks.push_back(clock.now());
        // With left at 3 it re-arms twice, which gives ticks at 5, 12 and 19, and the third leaves
        // the timer disarmed.
        if (--left > 0) {
            periodic.arm(clock.now() + 7); // from inside its own callback
        }
    });
    periodic.arm(100);
    periodic.arm(5); // re-arming replaces the earlier time
    EXPECT_TRUE(periodic.armed());
    EXPECT_EQ(clock.next_event(), Time{5});
    clock.advance_to(1000);
    EXPECT_EQ(ticks, (std::vector<Time>{5, 12, 19}));
    EXPECT_FALSE(periodic.armed());

    ticks.clear();
    left = 1;
    periodic.arm(1500);
    periodic.disarm();
    EXPECT_FALSE(periodic.armed());
    // Disarming takes the event out of the queue as well, so nothing remains to run at 1500.
    EXPECT_TRUE(clock.empty());
    clock.advance_to(2000);
    EXPECT_TRUE(ticks.empty());

    periodic.arm(10); // in the past: due now
    // Advancing by 0 still runs what is due, and the callback sees the present time of 2000 and
    // not the 10 it was armed for.
    clock.advance(0);
    EXPECT_EQ(ticks, (std::vector<Time>{2000}));

    // Cycles at the current rate: 50 MHz, 20 ns a cycle.
    clock.set_cpu_hz(50000000);
    left = 1;
    // Time counts picoseconds, so 8 cycles of 20 ns add 160000 to the current 2000.
    periodic.arm_after_cycles(8);
    EXPECT_EQ(clock.next_event(), Time{2000 + 8 * 20000});
}

TEST(Scheduler, ACallbackMaySchedulePlentyWhileItRuns)
{
    // The callback running must stay intact while the table of callbacks grows under it.
    Scheduler clock;
    std::vector<int> order;
    std::string tail(64, 'x'); // a capture too large to sit inside the callback object
    // tail is captured by copy and read only after the loop. If growing the table moved or freed
    // the running callback, that read would hit dead memory.
    clock.at(1, [&clock, &order, tail] {
        for (int i = 0; i < 1000; ++i) {
            clock.at(static_cast<Time>(10 + i), [&order, i] { order.push_back(i); });
        }
        order.push_back(static_cast<int>(tail.size()));
    });
    clock.advance_to(5000);
    ASSERT_EQ(order.size(), 1001u);
    // The callback logs the 64 at time 1, before the first event it scheduled comes due at 10, so
    // the size leads and the thousand numbers follow in order.
    EXPECT_EQ(order[0], 64);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i) + 1], i);
    }
}

} // namespace

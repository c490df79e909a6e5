// Events, waits, threads and locks within one process. Each case runs on a
// private event and on a named one: both must behave alike.
#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/platform/kernel_test_util.h"

namespace {

enum Where { PRIVATE, NAMED };

// PRIVATE passes NULL as the name. A failed creation is only an EXPECT, so the caller goes on with
// the handle it got.
PlatHandle make_event(Where where, int manual, int set) {
    std::string name = unique_name("ev");
    PlatHandle h = plat_event_create(where == NAMED ? name.c_str() : NULL, manual, set, NULL);
    EXPECT_NE(h, PLAT_NO_HANDLE) << plat_last_error();
    return h;
}

// Nonzero when the event is signalled now; consumes an auto-reset event.
int take(PlatHandle h) {
    // Success of a one-handle wait is index 0. A time-out and a failed wait both give 0 here, so a
    // bad handle looks like a clear event.
    return plat_wait_one(h, 0) == 0;
}

// Runs each TEST_P once per kind of event. The check after each case makes a test that leaves a
// named object behind fail by itself, not in a later one.
class Events : public ::testing::TestWithParam<Where> {
  protected:
    void TearDown() override {
        EXPECT_TRUE(shm_leftovers().empty()) << "objects left in /dev/shm";
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, Events, ::testing::Values(PRIVATE, NAMED), [](const auto &info) {
    return std::string(info.param == NAMED ? "Named" : "Private");
});

struct ResetCase {
    const char *what;
    int manual, initially_set;
    const char *ops;      // s = set, r = reset, t = test (wait 0)
    const char *expected; // one char per 't': 1 signalled, 0 timed out
};

// In "ssstt" three sets leave an auto-reset event signalled just once: the first test takes it and
// the second times out, hence "10".
const ResetCase reset_cases[] = {
    {"auto is consumed once", 0, 0, "sttt", "100"},   {"auto starts set", 0, 1, "tt", "10"},
    {"auto sets do not add up", 0, 0, "ssstt", "10"}, {"manual stays set", 1, 0, "sttt", "111"},
    {"manual until reset", 1, 1, "ttrtt", "1100"},    {"reset of a clear event", 0, 0, "rt", "0"},
    {"reset then set again", 1, 1, "rtst", "01"},
};

TEST_P(Events, ResetModes) {
    for (const ResetCase &c : reset_cases) {
        SCOPED_TRACE(c.what);
        PlatHandle h = make_event(GetParam(), c.manual, c.initially_set);
        std::string got;
        // Only 't' adds a character, so got lines up with expected test by test, whatever sets and
        // resets come between.
        for (const char *op = c.ops; *op; op++) {
            if (*op == 's')
                ASSERT_EQ(plat_event_set(h), PLAT_OK);
            else if (*op == 'r')
                ASSERT_EQ(plat_event_reset(h), PLAT_OK);
            else
                got += take(h) ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected);
        plat_close(h);
    }
}

// Wait-any reports the lowest signalled index and consumes only that one.
TEST_P(Events, WaitAnyPriorityAndSingleConsumption) {
    struct Case {
        const char *what;
        std::vector<int> manual;
        std::vector<int> set;
        int expected;
        std::vector<int> still_set; // after the wait
    };
    // In the first row all three are set: the wait returns 0 and consumes that auto-reset event,
    // so the later tests read 0, 1, 1. In the second row the manual event wins at index 0, and the
    // auto one behind it must still be set.
    const Case cases[] = {
        {"auto,auto,manual all set", {0, 0, 1}, {1, 1, 1}, 0, {0, 1, 1}},
        {"manual,auto both set: the auto one is left alone", {1, 0}, {1, 1}, 0, {1, 1}},
        {"only the last is set", {0, 0, 0}, {0, 0, 1}, 2, {0, 0, 0}},
        {"auto after a clear manual", {1, 0, 0}, {0, 1, 1}, 1, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlatHandle> hs;
        for (size_t i = 0; i < c.manual.size(); i++)
            hs.push_back(make_event(GetParam(), c.manual[i], c.set[i]));
        EXPECT_EQ(plat_wait_any((uint32_t)hs.size(), hs.data(), 0), c.expected);
        for (size_t i = 0; i < hs.size(); i++) {
            // take() consumes auto-reset events itself, so each handle can be tested only once
            // after the wait.
            EXPECT_EQ(take(hs[i]), c.still_set[i]) << "handle " << i;
            plat_close(hs[i]);
        }
    }
}

TEST_P(Events, ZeroTimeoutConsumesNothingAndTimesOut) {
    PlatHandle a = make_event(GetParam(), 0, 0);
    PlatHandle b = make_event(GetParam(), 1, 0);
    PlatHandle hs[] = {a, b};
    EXPECT_EQ(plat_wait_any(2, hs, 0), PLAT_WAIT_TIMEOUT);
    // A nonzero time-out with nothing set has to wait for the time to pass, where the call above
    // only tests.
    EXPECT_EQ(plat_wait_any(2, hs, 30), PLAT_WAIT_TIMEOUT);
    plat_event_set(b);
    EXPECT_EQ(plat_wait_any(2, hs, 0), 1);
    EXPECT_EQ(plat_wait_any(2, hs, 0), 1); // manual: still set
    plat_close(a);
    plat_close(b);
}

// Windows without a high-resolution waitable timer (before Windows 10
// 1803) ends a wait or a pause under a millisecond after a yield.
#ifdef _WIN32
const bool kSubMsMayEndEarly = true;
#else
const bool kSubMsMayEndEarly = false;
#endif

// The microsecond form: the same results as the millisecond one, a
// time-out that does not end before its time, and a stale handle refused.
TEST_P(Events, MicrosecondWaitTakesTimesOutAndRefuses) {
    PlatHandle a = make_event(GetParam(), 0, 0);
    PlatHandle b = make_event(GetParam(), 1, 0);
    PlatHandle hs[] = {a, b};
    const struct {
        const char *name;
        int set_a, set_b;
        uint32_t timeout_us;
        int32_t result;
    } cases[] = {
        {"nothing set, a pure test", 0, 0, 0, PLAT_WAIT_TIMEOUT},
        {"nothing set, under a millisecond", 0, 0, 300, PLAT_WAIT_TIMEOUT},
        {"nothing set, over a millisecond", 0, 0, 2500, PLAT_WAIT_TIMEOUT},
        {"the auto-reset one set", 1, 0, 300, 0},
        {"the manual one set", 0, 1, 300, 1},
        {"both set: the lowest index", 1, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // b is manual and stays set after a case that set it, so both events are cleared before
        // each case.
        plat_event_reset(a);
        plat_event_reset(b);
        if (c.set_a)
            plat_event_set(a);
        if (c.set_b)
            plat_event_set(b);
        const uint64_t t0 = plat_monotonic_ns();
        EXPECT_EQ(plat_wait_any_us(2, hs, c.timeout_us), c.result);
        // Only a time-out has a minimum duration; a wait that finds a set event may return at
        // once. For 300 microseconds the bound is 300000 ns.
        if (c.result == PLAT_WAIT_TIMEOUT && (c.timeout_us >= 1000u || !kSubMsMayEndEarly)) {
            EXPECT_GE(plat_monotonic_ns() - t0, (uint64_t)c.timeout_us * 1000u) << "ended early";
        }
        if (c.set_a) {
            // Index 0 is a, so a result of 0 means the wait has already taken it and take() must
            // find it clear.
            EXPECT_EQ(take(a), c.result != 0) << "only the reported handle is consumed";
        }
        if (c.set_b) {
            EXPECT_EQ(take(b), 1) << "a manual event stays set";
        }
    }
    plat_close(a);
    // hs[0] is now stale while b is still open: one bad handle fails the whole wait.
    EXPECT_EQ(plat_wait_any_us(2, hs, 300), PLAT_WAIT_FAILED) << "a closed handle";
    plat_close(b);
}

// Shared with the waiting thread by pointer: fill in handles and timeout before the thread starts,
// and keep the object alive until it ends. The initial -100 is no index, so a result that was
// never stored fails the index checks.
struct Waiter {
    std::vector<PlatHandle> handles;
    uint32_t timeout;
    std::atomic<int32_t> result{-100};
};

void waiter_main(void *p) {
    Waiter *w = (Waiter *)p;
    w->result = plat_wait_any((uint32_t)w->handles.size(), w->handles.data(), w->timeout);
}

TEST_P(Events, BlockedInfiniteWaitWakesOnSet) {
    PlatHandle stop = make_event(GetParam(), 0, 0);
    PlatHandle go = make_event(GetParam(), 0, 0);
    Waiter w;
    // go comes second, so a result of 1 proves that the wait reported the event that was set and
    // not just that it woke.
    w.handles = {stop, go};
    w.timeout = PLAT_INFINITE;
    PlatHandle t = plat_thread_start(waiter_main, &w);
    ASSERT_NE(t, PLAT_NO_HANDLE);
    plat_sleep_ms(50); // let it block
    // The thread ends as soon as its wait returns, so an unsignalled thread handle means that it
    // has not got past the wait.
    EXPECT_EQ(plat_wait_one(t, 0), PLAT_WAIT_TIMEOUT) << "the wait ended with nothing set";
    plat_event_set(go);
    ASSERT_EQ(plat_wait_one(t, 5000), 0) << "the waiter did not wake";
    EXPECT_EQ(w.result.load(), 1);
    EXPECT_EQ(take(go), 0) << "the wake-up consumed the auto event";
    plat_close(t);
    plat_close(stop);
    plat_close(go);
}

// Mixed private and named words in one wait, woken from another thread.
TEST(EventsMixed, NamedAndPrivateWokenByThread) {
    // which is also the expected index: the named event is handle 0 and the private one handle 1.
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which == 0 ? "named set" : "private set");
        PlatHandle named = make_event(NAMED, 0, 0);
        PlatHandle priv = make_event(PRIVATE, 0, 0);
        Waiter w;
        w.handles = {named, priv};
        w.timeout = PLAT_INFINITE;
        PlatHandle t = plat_thread_start(waiter_main, &w);
        plat_sleep_ms(30);
        plat_event_set(which == 0 ? named : priv);
        ASSERT_EQ(plat_wait_one(t, 5000), 0) << "the waiter did not wake";
        EXPECT_EQ(w.result.load(), which);
        plat_close(t);
        plat_close(named);
        plat_close(priv);
    }
    // A plain TEST does not run the fixture's TearDown, so the check for leftovers is made here.
    EXPECT_TRUE(shm_leftovers().empty());
}

// ---- time-outs under signals -----------------------------------------------

#ifndef _WIN32 // Windows has no signals that interrupt a wait.
void on_usr1(int) {}

// stop and sent are atomic because the test and the signalling thread both use them. target has to
// be set before that thread starts, since its loop reads it at once.
struct Barrage {
    pthread_t target;
    std::atomic<int> stop{0};
    std::atomic<int> sent{0};
};

void *barrage_main(void *p) {
    Barrage *b = (Barrage *)p;
    while (!b->stop) {
        // Aimed at one thread: a signal sent to the process could be delivered to another thread
        // and leave the wait undisturbed.
        pthread_kill(b->target, SIGUSR1);
        b->sent++;
        plat_sleep_ms(1);
    }
    return NULL;
}

// A timed wait interrupted by signals keeps its own deadline: it neither ends
// early nor starts its time-out afresh after each signal.
TEST(EventsTimeout, TimedWaitUnderSignalsKeepsItsDeadline) {
    struct sigaction sa = {};
    sa.sa_handler = on_usr1; // no SA_RESTART: every signal interrupts the wait
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // Manual because this is the handle given to wait-all, which refuses auto-reset events. The
    // private auto-reset one joins only the wait-any case.
    PlatHandle e = make_event(NAMED, 1, 0);
    PlatHandle p = make_event(PRIVATE, 0, 0);
    struct Case {
        const char *what;
        int all;
    };
    for (Case c : {Case{"wait any", 0}, Case{"wait all", 1}}) {
        SCOPED_TRACE(c.what);
        Barrage b;
        b.target = pthread_self();
        pthread_t tid;
        ASSERT_EQ(pthread_create(&tid, NULL, barrage_main, &b), 0);
        PlatHandle hs[] = {e, p};
        // Taken before the call, so the measured time includes the whole wait. The division below
        // rounds down: 299.9 ms would count as 299 and fail the lower bound.
        uint64_t t0 = plat_monotonic_ns();
        int32_t r = c.all ? plat_wait_all(1, hs, 300) : plat_wait_any(2, hs, 300);
        uint64_t ms = (plat_monotonic_ns() - t0) / 1000000;
        // The thread uses b, which lives on this stack, so it is stopped and joined before the
        // scope ends. It must also be finished before the old SIGUSR1 action returns, as the
        // default action would end the process.
        b.stop = 1;
        pthread_join(tid, NULL);
        EXPECT_EQ(r, PLAT_WAIT_TIMEOUT);
        EXPECT_GE(ms, 300u) << "returned before its deadline";
        EXPECT_LT(ms, 5000u) << "deadline restarted on every signal";
        // Guards against an empty pass: the deadline checks mean something only if signals were
        // being sent during the wait.
        EXPECT_GT(b.sent.load(), 10);
    }
    sigaction(SIGUSR1, &old, NULL);
    plat_close(e);
    plat_close(p);
}
#endif

// ---- bad handles -----------------------------------------------------------

TEST(EventsHandles, BadHandlesFailDistinctFromTimeout) {
    PlatHandle closed = make_event(PRIVATE, 0, 0);
    plat_close(closed);
    // Reusing the slot must not bring the old handle back to life: cycle
    // through the table until the closed handle's slot is handed out again.
    PlatHandle reused = PLAT_NO_HANDLE;
    // The low 12 bits can take 4096 values, so 5000 rounds are more than one full cycle through
    // them. Each new event starts out set, which the check on reused after the cases depends on.
    for (int i = 0; i < 5000; i++) {
        PlatHandle h = make_event(PRIVATE, 0, 1);
        if ((h & 0xFFFu) == (closed & 0xFFFu)) {
            reused = h;
            break;
        }
        plat_close(h);
    }
    ASSERT_NE(reused, PLAT_NO_HANDLE) << "the slot was never reused";
    // Same low 12 bits but a different value: the upper bits are what tell the new handle from the
    // stale one.
    ASSERT_NE(reused, closed);
    PlatHandle good = make_event(PRIVATE, 0, 0);
    struct Case {
        const char *what;
        PlatHandle h;
    };
    // The made-up handle has 0x123 in its low 12 bits under high upper bits; 1u << 12 is 4096,
    // with zero in the low 12 bits and 1 above them.
    const Case cases[] = {
        {"no handle", PLAT_NO_HANDLE},
        {"closed handle", closed},
        {"made-up handle", 0xFFFFF123u},
        {"slot 0", 1u << 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PlatHandle list[] = {good, c.h};
        EXPECT_EQ(plat_wait_one(c.h, 0), PLAT_WAIT_FAILED);
        // A nonzero time-out must not turn the refusal into a wait that ends as a time-out.
        EXPECT_EQ(plat_wait_one(c.h, 50), PLAT_WAIT_FAILED);
        EXPECT_EQ(plat_wait_any(2, list, 0), PLAT_WAIT_FAILED);
        EXPECT_EQ(plat_wait_all(2, list, 0), PLAT_WAIT_FAILED);
        EXPECT_EQ(plat_event_set(c.h), PLAT_ERROR);
        EXPECT_EQ(plat_event_reset(c.h), PLAT_ERROR);
        EXPECT_STRNE(plat_last_error(), "");
        plat_close(c.h); // harmless
    }
    // reused was created set and shares the closed handle's slot. A reset or a wait that got
    // through the stale handle would have left it clear.
    EXPECT_EQ(take(reused), 1) << "set or reset through a stale handle reached a new event";
    PlatHandle many[PLAT_MAX_WAIT_HANDLES + 1];
    for (PlatHandle &h : many)
        h = good;
    // Zero handles is a failure for wait-any, whereas wait-all succeeds on an empty list.
    EXPECT_EQ(plat_wait_any(0, many, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(plat_wait_any(PLAT_MAX_WAIT_HANDLES + 1, many, 0), PLAT_WAIT_FAILED);
    // The same handle may fill every place in the list. Once it is set, the lowest index, 0, is
    // reported.
    EXPECT_EQ(plat_wait_any(PLAT_MAX_WAIT_HANDLES, many, 0), PLAT_WAIT_TIMEOUT);
    plat_event_set(good);
    EXPECT_EQ(plat_wait_any(PLAT_MAX_WAIT_HANDLES, many, 0), 0);
    plat_close(reused);
    plat_close(good);
}

TEST(EventsHandles, ThreadHandleIsNotAnEvent) {
    PlatHandle t = plat_thread_start([](void *) {}, NULL);
    ASSERT_NE(t, PLAT_NO_HANDLE);
    // Refused whether or not the thread has already ended, so the test needs no particular timing.
    EXPECT_EQ(plat_event_set(t), PLAT_ERROR);
    EXPECT_EQ(plat_wait_one(t, 5000), 0);
    plat_close(t);
}

// ---- threads and wait-all --------------------------------------------------

void park_main(void *p) {
    // The handle is read through the pointer when the thread runs, so the caller's variable has to
    // outlive the thread's start.
    plat_wait_one(*(PlatHandle *)p, PLAT_INFINITE);
}

TEST(Threads, HandleSignalledOnEndAndStaysSignalled) {
    // Manual because two threads park on it: one set of an auto-reset event would release only one
    // of them.
    PlatHandle release = make_event(PRIVATE, 1, 0);
    PlatHandle t1 = plat_thread_start(park_main, &release);
    PlatHandle t2 = plat_thread_start(park_main, &release);
    ASSERT_NE(t1, PLAT_NO_HANDLE);
    ASSERT_NE(t2, PLAT_NO_HANDLE);
    PlatHandle both[] = {t1, t2};
    EXPECT_EQ(plat_wait_all(2, both, 0), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(plat_wait_all(2, both, 50), PLAT_WAIT_TIMEOUT);
    EXPECT_EQ(plat_wait_any(2, both, 0), PLAT_WAIT_TIMEOUT);
    plat_event_set(release);
    EXPECT_EQ(plat_wait_all(2, both, 5000), 0);
    // Waiting again shows that the first wait-all consumed nothing.
    EXPECT_EQ(plat_wait_all(2, both, 0), 0) << "a thread handle stays signalled";
    EXPECT_EQ(plat_wait_one(t2, 0), 0);
    EXPECT_EQ(plat_wait_all(0, NULL, 0), 0);
    plat_close(t1);
    plat_close(t2);
    plat_close(release);
}

TEST(Threads, WaitAllRefusesAutoResetEvents) {
    PlatHandle a = make_event(PRIVATE, 0, 1);
    PlatHandle m = make_event(PRIVATE, 1, 1);
    // The manual event comes first and is set, so the refusal has to come from the auto-reset one
    // behind it. The last wait passes a count of 1 and sees only m.
    PlatHandle hs[] = {m, a};
    EXPECT_EQ(plat_wait_all(2, hs, 0), PLAT_WAIT_FAILED);
    EXPECT_EQ(take(a), 1) << "the refused wait consumed the event";
    EXPECT_EQ(plat_wait_all(1, hs, 0), 0);
    plat_close(a);
    plat_close(m);
}

// done reports the end of the thread's work, because the test closes the thread handle early and
// has nothing left to wait on.
struct Slow {
    PlatHandle release;
    std::atomic<int> done{0};
};

void slow_main(void *p) {
    Slow *s = (Slow *)p;
    plat_wait_one(s->release, PLAT_INFINITE);
    s->done = 1;
}

// The owner may close the handle while the thread still runs.
TEST(Threads, CloseBeforeEndIsSafe) {
    Slow s;
    s.release = make_event(PRIVATE, 1, 0);
    PlatHandle t = plat_thread_start(slow_main, &s);
    ASSERT_NE(t, PLAT_NO_HANDLE);
    plat_close(t);
    // The handle is stale at once, even though its thread is still parked on release.
    EXPECT_EQ(plat_wait_one(t, 0), PLAT_WAIT_FAILED);
    plat_event_set(s.release);
    // Polls for at most 1000 x 5 ms, about five seconds, so a thread that never finishes fails the
    // test and does not hang it.
    for (int i = 0; i < 1000 && !s.done; i++)
        plat_sleep_ms(5);
    EXPECT_EQ(s.done.load(), 1);
    plat_sleep_ms(20); // let the thread drop its reference
    plat_close(s.release);
}

// A thread that leaves through pthread_exit has ended all the same.
TEST(Threads, ExitThroughPthreadExitSignalsTheHandle) {
    // pthread_exit leaves without returning from the thread function, so the handle cannot depend
    // on that return to become signalled.
    PlatHandle t = plat_thread_start([](void *) { pthread_exit(NULL); }, NULL);
    ASSERT_NE(t, PLAT_NO_HANDLE);
    EXPECT_EQ(plat_wait_one(t, 10000), 0);
    plat_close(t);
}

// value is a plain long on purpose of the test: only the lock orders the increments, and a lost
// update shows as a smaller total.
struct Counter {
    PlatLock *lock;
    long value = 0;
};

void count_main(void *p) {
    Counter *c = (Counter *)p;
    for (int i = 0; i < 100000; i++) {
        plat_lock_acquire(c->lock);
        c->value++;
        plat_lock_release(c->lock);
    }
}

TEST(Locks, MutualExclusion) {
    Counter c;
    c.lock = plat_lock_create();
    ASSERT_NE(c.lock, nullptr);
    PlatHandle ts[4];
    for (PlatHandle &t : ts)
        t = plat_thread_start(count_main, &c);
    // All four threads must have ended before value is read without the lock; 4 x 100000
    // increments make 400000.
    EXPECT_EQ(plat_wait_all(4, ts, 60000), 0);
    EXPECT_EQ(c.value, 400000);
    for (PlatHandle t : ts)
        plat_close(t);
    plat_lock_destroy(c.lock);
}

// A static lock works from its first use without any call to make it, as
// the display and headless code rely on.
PlatLock g_static_lock = PLAT_LOCK_INIT;
long g_static_count;

// Takes no argument: the lock and the counter are globals, and the counter starts at zero as
// static storage.
void static_count_main(void *) {
    for (int i = 0; i < 100000; i++) {
        plat_lock_acquire(&g_static_lock);
        g_static_count++;
        plat_lock_release(&g_static_lock);
    }
}

TEST(Locks, StaticLockNeedsNoCreation) {
    PlatHandle ts[4];
    for (PlatHandle &t : ts)
        t = plat_thread_start(static_count_main, NULL);
    EXPECT_EQ(plat_wait_all(4, ts, 60000), 0);
    EXPECT_EQ(g_static_count, 400000);
    for (PlatHandle t : ts)
        plat_close(t);
}

TEST(Time, ClockAndSleep) {
    uint64_t t0 = plat_monotonic_ns();
    plat_sleep_ms(20);
    uint64_t t1 = plat_monotonic_ns();
    // Only lower bounds are checked, since a busy system can lengthen any sleep. 20 ms is 20000000
    // ns, and 300 microseconds is 300000 ns.
    EXPECT_GE(t1 - t0, 20000000u);
    plat_sleep_us(kSubMsMayEndEarly ? 1500 : 300);
    EXPECT_GE(plat_monotonic_ns() - t1, kSubMsMayEndEarly ? 1500000u : 300000u);
    EXPECT_EQ(plat_process_id(), (uint32_t)getpid());
}

} // namespace

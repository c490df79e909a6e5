// Many threads on the same events: no lost signal, no false time-out, and
// every waiter whose event is set gets released.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/platform/kernel_test_util.h"

namespace {

const int SETTERS = 8;
const int ROUNDS = 2000;

struct Setter {
    PlatHandle event, ack;
    std::atomic<int> failures{0};
};

void setter_main(void *p) {
    Setter *s = (Setter *)p;
    for (int k = 0; k < ROUNDS; k++) {
        plat_event_set(s->event);
        // Every set must be seen: if the waiter missed it, this times out.
        if (plat_wait_one(s->ack, 10000) != 0) {
            s->failures++;
            return;
        }
    }
}

TEST(Contention, ManySettersOneWaiterLoseNothing) {
    Setter setters[SETTERS];
    std::vector<PlatHandle> events, threads;
    for (int i = 0; i < SETTERS; i++) {
        // Half named, half private: the waiter sleeps on both kinds at once.
        std::string name = unique_name("many");
        setters[i].event = plat_event_create(i % 2 ? name.c_str() : NULL, 0, 0, NULL);
        setters[i].ack = plat_event_create(NULL, 0, 0, NULL);
        ASSERT_NE(setters[i].event, PLAT_NO_HANDLE) << plat_last_error();
        events.push_back(setters[i].event);
    }
    for (Setter &s : setters)
        threads.push_back(plat_thread_start(setter_main, &s));
    int seen[SETTERS] = {};
    for (int n = 0; n < SETTERS * ROUNDS; n++) {
        int32_t r = plat_wait_any(SETTERS, events.data(), 10000);
        ASSERT_GE(r, 0) << "false time-out or failure after " << n << " signals";
        ASSERT_LT(r, SETTERS);
        seen[r]++;
        plat_event_set(setters[r].ack);
    }
    EXPECT_EQ(plat_wait_all(SETTERS, threads.data(), 10000), 0);
    for (int i = 0; i < SETTERS; i++) {
        EXPECT_EQ(seen[i], ROUNDS) << "setter " << i;
        EXPECT_EQ(setters[i].failures.load(), 0) << "setter " << i;
        plat_close(threads[i]);
        plat_close(setters[i].event);
        plat_close(setters[i].ack);
    }
    EXPECT_TRUE(shm_leftovers().empty());
}

struct Waiter {
    std::vector<PlatHandle> handles;
    std::atomic<int32_t> result{-100};
};

void waiter_main(void *p) {
    Waiter *w = (Waiter *)p;
    w->result = plat_wait_any((uint32_t)w->handles.size(), w->handles.data(), 10000);
}

// A set wakes every sleeper on the word, not just one: each waiter below
// would stay asleep if the wake-up went to another.
TEST(Contention, OverlappingWaitersAreAllReleased) {
    for (int rep = 0; rep < 20; rep++) {
        SCOPED_TRACE(rep);
        std::string mname = unique_name("ovm");
        PlatHandle m = plat_event_create(mname.c_str(), 1, 0, NULL); // shared manual
        PlatHandle x = plat_event_create(NULL, 0, 0, NULL);
        PlatHandle y = plat_event_create(NULL, 0, 0, NULL);
        // a: [x]; b: [y, x] (takes y whenever y is set); c..: [own, m]
        std::vector<Waiter> ws(6);
        std::vector<PlatHandle> own;
        ws[0].handles = {x};
        ws[1].handles = {y, x};
        for (size_t i = 2; i < ws.size(); i++) {
            own.push_back(plat_event_create(NULL, 0, 0, NULL));
            ws[i].handles = {own.back(), m};
        }
        std::vector<PlatHandle> ts;
        for (Waiter &w : ws)
            ts.push_back(plat_thread_start(waiter_main, &w));
        plat_sleep_ms(rep % 2 ? 20 : 0); // sometimes before, sometimes after they sleep
        plat_event_set(y);
        plat_event_set(x);
        plat_event_set(m);
        ASSERT_EQ(plat_wait_all((uint32_t)ts.size(), ts.data(), 10000), 0);
        EXPECT_EQ(ws[0].result.load(), 0);
        EXPECT_EQ(ws[1].result.load(), 0);
        for (size_t i = 2; i < ws.size(); i++)
            EXPECT_EQ(ws[i].result.load(), 1) << "waiter " << i;
        for (PlatHandle t : ts)
            plat_close(t);
        for (PlatHandle h : own)
            plat_close(h);
        plat_close(m);
        plat_close(x);
        plat_close(y);
    }
    EXPECT_TRUE(shm_leftovers().empty());
}

} // namespace

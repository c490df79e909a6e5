// A neighbour of the same user that writes into a named event's waiters word
// (the file under /dev/shm is open to it) must not make a set go unseen: a
// set skips its wake-up call when it reads 0 there, so a word bent to 0 while
// a thread sleeps, or bent to 0xFFFFFFFF so that the waiter's count wraps to
// 0, would leave that thread asleep for good. Every sleep ends after the
// re-check interval and looks at the event again.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/kernel.h"
#include "platform/linux/kernel_internal.h"
#include "tests/platform/kernel_test_util.h"

namespace {

// Offsets of the two words in the event's file (docs/wire-format.md).
const size_t STATE_AT = 12, WAITERS_AT = 16;
// How much later than the re-check interval a waiter may wake and still
// pass: room for a loaded machine and the sanitizers, far below "never".
const uint32_t LATE_MS = 3000;

enum Corruption {
    WRAP_BEFORE, // 0xFFFFFFFF before the waiter counts itself in
    ZERO_ASLEEP, // 0 once the waiter has counted itself in and sleeps
};

enum WaitKind {
    WAIT_ONE,        // one word: the plain futex wait
    WAIT_ANY_STOP,   // the event with a private stop event: futex_waitv
    WAIT_ALL_MANUAL, // wait-all of the manual event and a set private one
};

struct HostileCase {
    const char *what;
    Corruption corruption;
    WaitKind kind;
    uint32_t timeout_ms;
};

const HostileCase hostile_cases[] = {
    {"wrapped count, single wait", WRAP_BEFORE, WAIT_ONE, PLAT_INFINITE},
    {"zeroed count, single wait", ZERO_ASLEEP, WAIT_ONE, PLAT_INFINITE},
    {"wrapped count, wait-any of two", WRAP_BEFORE, WAIT_ANY_STOP, PLAT_INFINITE},
    {"zeroed count, wait-any of two", ZERO_ASLEEP, WAIT_ANY_STOP, PLAT_INFINITE},
    {"zeroed count, wait-all", ZERO_ASLEEP, WAIT_ALL_MANUAL, PLAT_INFINITE},
    // A timed wait must not lose the set until its time-out either.
    {"zeroed count, long timed wait", ZERO_ASLEEP, WAIT_ONE, 600000},
};

struct Waiter {
    const HostileCase *c;
    PlatHandle handles[2];
    std::atomic<int> tid{0};
    std::atomic<int32_t> result{-100};
};

void waiter_main(void *p) {
    Waiter *w = (Waiter *)p;
    w->tid.store((int)syscall(SYS_gettid));
    int32_t r;
    if (w->c->kind == WAIT_ONE)
        r = plat_wait_one(w->handles[0], w->c->timeout_ms);
    else if (w->c->kind == WAIT_ANY_STOP)
        r = plat_wait_any(2, w->handles, w->c->timeout_ms);
    else
        r = plat_wait_all(2, w->handles, w->c->timeout_ms);
    w->result.store(r);
}

// Scheduler state of a thread of this process ('S' asleep, 'R' running).
char thread_state(int tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (f == NULL)
        return '?';
    char line[512] = "";
    char *got = fgets(line, sizeof line, f);
    fclose(f);
    const char *end = got ? strrchr(line, ')') : NULL; // the name may hold spaces
    return end != NULL && end[1] == ' ' ? end[2] : '?';
}

// Polls `done` for up to 5 s; true once it holds.
template <typename F> bool within_5s(F done) {
    for (int i = 0; i < 5000; i++) {
        if (done())
            return true;
        plat_sleep_ms(1);
    }
    return done();
}

TEST(HostileWaiters, CorruptedWaitersWordLosesNoWakeUp) {
    for (const HostileCase &c : hostile_cases) {
        SCOPED_TRACE(c.what);
        std::string name = unique_name("hostile");
        int manual = c.kind == WAIT_ALL_MANUAL;
        PlatHandle ev = plat_event_create(name.c_str(), manual, 0, NULL);
        PlatHandle other = plat_event_create(NULL, manual, manual, NULL);
        ASSERT_NE(ev, PLAT_NO_HANDLE) << plat_last_error();
        // The neighbour's own view of the event's file.
        int fd = open(shm_path(name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void *view = mmap(NULL, KEVENT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(view, MAP_FAILED);
        auto *state = (std::atomic<uint32_t> *)((char *)view + STATE_AT);
        auto *waiters = (std::atomic<uint32_t> *)((char *)view + WAITERS_AT);

        if (c.corruption == WRAP_BEFORE)
            waiters->store(0xFFFFFFFFu);
        Waiter w;
        w.c = &c;
        w.handles[0] = ev;
        w.handles[1] = other;
        PlatHandle th = plat_thread_start(waiter_main, &w);
        ASSERT_NE(th, PLAT_NO_HANDLE) << plat_last_error();
        uint32_t counted = c.corruption == WRAP_BEFORE ? 0 : 1;
        EXPECT_TRUE(within_5s([&] {
            return w.tid.load() != 0 && thread_state(w.tid.load()) == 'S' &&
                   waiters->load() == counted;
        })) << "the waiter did not go to sleep";
        if (c.corruption == ZERO_ASLEEP)
            waiters->store(0);

        uint64_t t0 = plat_monotonic_ns();
        ASSERT_EQ(plat_event_set(ev), PLAT_OK);
        int32_t woke = plat_wait_one(th, (uint32_t)(KWAIT_RECHECK_NS / 1000000u) + LATE_MS);
        double late_ms = (double)(plat_monotonic_ns() - t0) / 1e6;
        EXPECT_EQ(woke, 0) << "the set was lost: the waiter still sleeps after " << late_ms
                           << " ms";
        if (woke != 0) {
            // Let it go, so that the next case can run: a wake-up of our own.
            while (plat_wait_one(th, 10) != 0)
                syscall(SYS_futex, (uint32_t *)state, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
        }
        EXPECT_EQ(w.result.load(), 0) << "the wait did not report the event";
        plat_close(th);
        munmap(view, KEVENT_SIZE);
        plat_close(ev);
        plat_close(other);
    }
}

} // namespace

// A peer that writes values other than 0 and 1 into an event's state word
// (one that "sets" by counting up, or plain corruption), or that keeps
// ending our futex sleeps early: every wait still ends, a timed one close
// to its deadline, and the server still ends on SIGTERM.
#include "link/server_link.h"
#include "platform/kernel.h"
#include "tests/faults/fault_harness.h"
#include "tests/faults/raw_object.h"
#include "tests/link/peer_process.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/futex.h>
#include <stdio.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace {

// Bound for a wait that must end at once or at its deadline; a hang bound,
// far above what the wait needs.
#define WORD_WAIT_BOUND_MS 3000u

enum WaitCall { CALL_ONE, CALL_ANY, CALL_ALL };

struct WaitJob {
    WaitCall call;
    PlatHandle handles[2];
    uint32_t count;
    uint32_t timeout_ms;
    std::atomic<int32_t> result;
    std::atomic<int> done;
    double wait_ms; // the wait call alone, measured on its thread
};

void wait_job(void *arg) {
    WaitJob *job = (WaitJob *)arg;
    int32_t r = PLAT_WAIT_FAILED;
    uint64_t t0 = plat_monotonic_ns();
    if (job->call == CALL_ONE)
        r = plat_wait_one(job->handles[0], job->timeout_ms);
    else if (job->call == CALL_ANY)
        r = plat_wait_any(job->count, job->handles, job->timeout_ms);
    else
        r = plat_wait_all(job->count, job->handles, job->timeout_ms);
    job->wait_ms = ms_since(t0);
    job->result.store(r);
    job->done.store(1);
}

// Runs the wait on a thread of its own: a wait that spins forever must fail
// the test, not hang it. On a hang, `release` is called until the thread ends.
template <typename Release>
bool run_wait(WaitJob *job, uint32_t bound_ms, Release release, double *ms) {
    job->done.store(0);
    uint64_t t0 = plat_monotonic_ns();
    PlatHandle t = plat_thread_start(wait_job, job);
    if (t == PLAT_NO_HANDLE)
        return false;
    bool ended = eventually([job] { return job->done.load() != 0; }, bound_ms);
    *ms = ms_since(t0);
    while (!job->done.load()) {
        release();
        plat_sleep_ms(1);
    }
    if (ended)
        *ms = job->wait_ms;
    plat_wait_one(t, PLAT_INFINITE);
    plat_close(t);
    return ended;
}

struct WordCase {
    const char *why;
    int manual;
    uint32_t value;
    WaitCall call;
};

// Any non-zero word is "set"; taking an auto-reset event leaves 0, a manual
// one keeps its value.
const WordCase kWordCases[] = {
    {"a peer that sets by counting up", 0, 2, CALL_ONE},
    {"all bits set, taken from a list", 0, 0xFFFFFFFFu, CALL_ANY},
    {"the sign bit alone", 0, 0x80000000u, CALL_ONE},
    {"manual, counted up", 1, 2, CALL_ONE},
    {"manual in a wait-all", 1, 7, CALL_ALL},
    {"manual in a list behind a clear event", 1, 0x10000u, CALL_ANY},
};

TEST(HostileWords, AnyNonZeroStateIsSignalled) {
    std::string session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    int n = 0;
    for (const WordCase &c : kWordCases) {
        SCOPED_TRACE(c.why);
        std::string name = "Word" + std::to_string(n++);
        PlatHandle ev = plat_event_create(name.c_str(), c.manual, 0, NULL);
        PlatHandle clear = plat_event_create(NULL, 1, 0, NULL);
        ASSERT_NE(ev, PLAT_NO_HANDLE);
        ASSERT_EQ(raw_event_store(session, name, c.value), 0);
        WaitJob job;
        job.call = c.call;
        job.count = c.call == CALL_ONE ? 1 : 2;
        job.handles[0] = c.call == CALL_ANY ? clear : ev;
        job.handles[1] = c.call == CALL_ANY ? ev : PLAT_NO_HANDLE;
        if (c.call == CALL_ALL) {
            plat_event_set(clear); // the other one of the wait-all is set
            job.handles[1] = clear;
        }
        job.timeout_ms = 1000;
        double ms = 0;
        // Today's peers store 1: that is what frees a wait that spins on the
        // odd value.
        bool ended = run_wait(
            &job, WORD_WAIT_BOUND_MS, [&] { raw_event_store(session, name, 1); }, &ms);
        EXPECT_TRUE(ended) << "the wait spun on state " << c.value;
        int32_t want = c.call == CALL_ANY ? 1 : 0;
        EXPECT_EQ(job.result.load(), want);
        EXPECT_LT(ms, 900.0) << "a set event ends the wait at once, not at its time-out";
        EXPECT_EQ(raw_event_load(session, name), c.manual ? (int64_t)c.value : 0);
        plat_close(ev);
        plat_close(clear);
    }
    plat_set_object_session(NULL);
}

// A thread of the hostile peer working on the event's word through a
// mapping of its own.
struct Storm {
    uint32_t *word;
    int flicker; // 1: also turn the word 0 -> 2 -> 0 between the wakes
    std::atomic<int> stop;
};

void storm_thread(void *arg) {
    Storm *s = (Storm *)arg;
    std::atomic_ref<uint32_t> word(*s->word);
    while (!s->stop.load()) {
        if (s->flicker)
            word.store(2);
        syscall(SYS_futex, s->word, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
        if (s->flicker)
            word.store(0);
    }
}

struct DeadlineCase {
    const char *why;
    int storm;   // 0 none, 1 wakes, 2 wakes and a flickering word
    int all;     // wait-all over a corrupted manual event and a clear one
    int may_end; // 1: the wait may also end as signalled
};

const DeadlineCase kDeadlineCases[] = {
    // A corrupted manual word counted as clear once made the sleep fail at
    // once with EAGAIN, over and over, past any deadline.
    {"wait-all, corrupted manual word beside a clear event", 0, 1, 0},
    {"a peer that wakes the word without end", 1, 0, 0},
    // The word is 2 whenever the kernel looks and may be 0 when we do.
    {"a peer that flickers the word and wakes", 2, 0, 1},
};

TEST(HostileWords, TimedWaitEndsNearItsDeadline) {
    std::string session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    const uint32_t timeout_ms = 200;
    int n = 0;
    for (const DeadlineCase &c : kDeadlineCases) {
        SCOPED_TRACE(c.why);
        std::string name = "Deadline" + std::to_string(n++);
        PlatHandle ev = plat_event_create(name.c_str(), c.all, 0, NULL);
        PlatHandle clear = plat_event_create(NULL, 1, 0, NULL);
        ASSERT_NE(ev, PLAT_NO_HANDLE);
        int fd = open(raw_object_path(session, name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void *map = mmap(NULL, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(map, MAP_FAILED);
        Storm storm;
        storm.word = (uint32_t *)((char *)map + RAW_EVENT_STATE_OFFSET);
        storm.flicker = c.storm == 2;
        storm.stop.store(0);
        PlatHandle st = PLAT_NO_HANDLE;
        if (c.storm)
            st = plat_thread_start(storm_thread, &storm);
        WaitJob job;
        job.timeout_ms = timeout_ms;
        if (c.all) {
            raw_event_store(session, name, 3);
            job.call = CALL_ALL;
            job.count = 2;
            job.handles[0] = ev;
            job.handles[1] = clear;
        } else {
            job.call = CALL_ONE;
            job.count = 1;
            job.handles[0] = ev;
        }
        double ms = 0;
        bool ended = run_wait(
            &job, WORD_WAIT_BOUND_MS,
            [&] {
                storm.stop.store(1);
                raw_event_store(session, name, 1);
                plat_event_set(clear);
            },
            &ms);
        storm.stop.store(1);
        if (st != PLAT_NO_HANDLE) {
            plat_wait_one(st, PLAT_INFINITE);
            plat_close(st);
        }
        munmap(map, 64);
        EXPECT_TRUE(ended) << "the wait went on past its deadline";
        int32_t r = job.result.load();
        if (c.may_end && r == 0) {
            printf("hostile word figure: %s: ended as signalled after %.2f ms\n", c.why, ms);
        } else {
            EXPECT_EQ(r, PLAT_WAIT_TIMEOUT);
            printf("hostile word figure: %s: timed out %.2f ms after its %u ms deadline\n", c.why,
                   ms - timeout_ms, timeout_ms);
        }
        plat_close(ev);
        plat_close(clear);
    }
    plat_set_object_session(NULL);
}

// The words of the events the server waits on; each odd value once.
TEST(HostileWords, ServerStillEndsOnSigterm) {
    const char *names[] = {WIRE_NAME_EXEC, WIRE_NAME_STOP_DECODING, WIRE_NAME_REQUESTED};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string session = test_unique_session();
        Peer peer = {};
        PeerGuard guard = {&peer};
        ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
        ASSERT_EQ(raw_event_store(session, name, 2), 0);
        plat_sleep_ms(100); // let the loop meet the word
        uint64_t t0 = plat_monotonic_ns();
        int status = peer_stop(&peer, SIGTERM);
        double ms = ms_since(t0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << ": the server did not end on SIGTERM";
        printf("hostile word figure: server with %s = 2 ended %.1f ms after SIGTERM\n", name, ms);
        unlink(peer.record_path.c_str());
    }
}

// A peer that takes the guard byte of every one of the server's objects and
// keeps it: closing each object gives up on the guard after a short while
// instead of holding up the server's exit.
TEST(HostileGuards, ServerEndsOnSigtermWhileAPeerHoldsEveryGuard) {
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    const char *names[] = {WIRE_NAME_SHARED_MEM,    WIRE_NAME_EXEC,      WIRE_NAME_DONE,
                           WIRE_NAME_STOP_DECODING, WIRE_NAME_REQUESTED, WIRE_NAME_AVAILABLE};
    std::vector<int> fds;
    for (const char *name : names) {
        int fd = open(raw_object_path(session, name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = RAW_GUARD_BYTE;
        fl.l_len = 1;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0) << name;
        fds.push_back(fd);
    }
    uint64_t t0 = plat_monotonic_ns();
    int status = peer_stop(&peer, SIGTERM);
    double ms = ms_since(t0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    printf("hostile guard figure: server ended %.1f ms after SIGTERM with all six guards held\n",
           ms);
    for (int fd : fds)
        close(fd);
    unlink(peer.record_path.c_str());
    // With no live holder left the names count as absent; remove them.
    for (const std::string &left : session_objects(session))
        unlink(("/dev/shm/" + left).c_str());
}

} // namespace

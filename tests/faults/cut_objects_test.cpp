// A peer that cuts the file of a block or an event short while we have it
// mapped: the process does not die of SIGBUS, the lost range reads as zeros
// and the view says it is broken. A SIGBUS that is not ours still kills.
#include "platform/kernel.h"
#include "tests/faults/fault_harness.h"
#include "tests/faults/raw_object.h"
#include "tests/link/peer_process.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#define CUT_BLOCK_SIZE (16u * 4096u + 100u) // not a whole number of pages

struct CutCase {
    const char *why;
    uint64_t cut_to;
    int ask_first; // 1: plat_block_view_broken() before the view is touched
};

const CutCase kCutCases[] = {
    {"cut to nothing, touched at once", 0, 0},
    {"cut to one page, asked first", 4096, 1},
    {"cut into a page, touched at once", 5 * 4096 + 17, 0},
    // The last page stays readable: no SIGBUS at all, but the view is short.
    {"one byte short, asked first", CUT_BLOCK_SIZE - 1, 1},
};

TEST(CutObjects, BlockCutUnderItsViewReadsZerosAndIsBroken) {
    std::string session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    int n = 0;
    for (const CutCase &c : kCutCases) {
        SCOPED_TRACE(c.why);
        std::string name = "Cut" + std::to_string(n++);
        PlatBlock *block = plat_block_create(name.c_str(), CUT_BLOCK_SIZE, NULL);
        ASSERT_NE(block, nullptr) << plat_last_error();
        uint8_t *view = (uint8_t *)plat_block_map(block, CUT_BLOCK_SIZE);
        ASSERT_NE(view, nullptr) << plat_last_error();
        memset(view, 0xA5, CUT_BLOCK_SIZE);
        EXPECT_EQ(plat_block_view_broken(view), 0);
        uint32_t before = plat_broken_views();

        ASSERT_EQ(raw_object_cut(session, name, c.cut_to), 0);
        if (c.ask_first) {
            EXPECT_EQ(plat_block_view_broken(view), 1);
        }
        // Every byte past the cut: reads give 0 (the process lives), writes
        // are taken.
        for (uint64_t i = c.cut_to; i < CUT_BLOCK_SIZE; i += 1000) {
            ASSERT_EQ(view[i], 0) << "byte " << i;
            view[i] = 1;
        }
        view[CUT_BLOCK_SIZE - 1] = 2;
        EXPECT_EQ(plat_block_view_broken(view), 1);
        EXPECT_EQ(plat_broken_views(), before + 1);
        // What is left of the file is still shared with the peer.
        if (c.cut_to >= 4096) {
            EXPECT_EQ(view[0], 0xA5);
        }
        plat_block_unmap(view, CUT_BLOCK_SIZE);
        plat_block_close(block);
    }
    plat_set_object_session(NULL);
}

TEST(CutObjects, UnknownViewsAreNotBroken) {
    static uint8_t not_a_view[64];
    EXPECT_EQ(plat_block_view_broken(NULL), 0);
    EXPECT_EQ(plat_block_view_broken(not_a_view), 0);
    PlatHandle priv = plat_event_create(NULL, 0, 0, NULL);
    EXPECT_EQ(plat_event_broken(priv), 0);
    plat_close(priv);
    EXPECT_EQ(plat_event_broken(priv), 0) << "a closed handle";
    EXPECT_EQ(plat_event_broken(PLAT_NO_HANDLE), 0);
}

TEST(CutObjects, EventCutShortKeepsWorkingAsABrokenEvent) {
    std::string session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    const int modes[] = {0, 1};
    for (int manual : modes) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        std::string name = manual ? "CutManual" : "CutAuto";
        PlatHandle ev = plat_event_create(name.c_str(), manual, 0, NULL);
        ASSERT_NE(ev, PLAT_NO_HANDLE);
        EXPECT_EQ(plat_event_broken(ev), 0);
        ASSERT_EQ(raw_object_cut(session, name, 0), 0);
        // Set, test and a timed wait touch the lost word: the process lives
        // and the waits end.
        EXPECT_EQ(plat_event_set(ev), PLAT_OK);
        EXPECT_EQ(plat_wait_one(ev, 0), 0) << "the set reached our own zero page";
        EXPECT_EQ(plat_event_reset(ev), PLAT_OK);
        EXPECT_EQ(plat_wait_one(ev, 20), PLAT_WAIT_TIMEOUT);
        EXPECT_EQ(plat_event_broken(ev), 1);
        plat_close(ev);
    }
    // Cut before anything touched it: asking is enough to see it.
    PlatHandle ev = plat_event_create("CutAsked", 0, 0, NULL);
    ASSERT_NE(ev, PLAT_NO_HANDLE);
    ASSERT_EQ(raw_object_cut(session, "CutAsked", 8), 0);
    EXPECT_EQ(plat_event_broken(ev), 1);
    plat_close(ev);
    plat_set_object_session(NULL);
}

struct CutWaiter {
    PlatHandle event;
    std::atomic<int> waiting; // 1 once the wait is about to start
    int32_t result;           // what plat_wait_one() gave
};

void cut_waiter_main(void *arg) {
    CutWaiter *w = (CutWaiter *)arg;
    w->waiting.store(1);
    w->result = plat_wait_one(w->event, 400);
}

// One thread waits while another finds the event cut and puts zero pages
// over its word (a session's feeder does that while the main thread waits
// for a picture): the wait reads the new page at its next look and ends at
// its time-out. Under ThreadSanitizer this also pins that replacing the
// pages is not taken for a write racing with the waiter's reads.
TEST(CutObjects, EventCutWhileAnotherThreadWaitsOnIt) {
    std::string session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session.c_str()), PLAT_OK);
    const int modes[] = {0, 1};
    for (int manual : modes) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        std::string name = manual ? "CutWaitedManual" : "CutWaitedAuto";
        CutWaiter w;
        w.event = plat_event_create(name.c_str(), manual, 0, NULL);
        ASSERT_NE(w.event, PLAT_NO_HANDLE) << plat_last_error();
        w.waiting.store(0);
        w.result = -7;
        PlatHandle thread = plat_thread_start(cut_waiter_main, &w);
        ASSERT_NE(thread, PLAT_NO_HANDLE) << plat_last_error();
        while (w.waiting.load() == 0)
            plat_sleep_us(100);
        plat_sleep_us(20000); // well into its sleep
        ASSERT_EQ(raw_object_cut(session, name, 0), 0);
        EXPECT_EQ(plat_event_broken(w.event), 1);
        ASSERT_EQ(plat_wait_one(thread, 5000), 0) << "the waiter did not end";
        plat_close(thread);
        EXPECT_EQ(w.result, PLAT_WAIT_TIMEOUT);
        plat_close(w.event);
    }
    plat_set_object_session(NULL);
}

// In a child: the guard is installed by a mapped block, then a SIGBUS that
// is not on any of our views must still end the process. Exit codes 13-15:
// the child could not set the case up.
int child_with_foreign_sigbus(const std::string &session, int sent) {
    pid_t pid = fork();
    if (pid == 0) {
        plat_set_object_session(session.c_str());
        PlatBlock *block = plat_block_create("Guarded", 4096, NULL);
        void *view = block ? plat_block_map(block, 4096) : NULL;
        if (view == NULL)
            _exit(13);
        if (sent)
            raise(SIGBUS);
        char path[] = "/tmp/zendral-cut-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || ftruncate(fd, 8192) != 0)
            _exit(14);
        unlink(path);
        volatile uint8_t *other =
            (volatile uint8_t *)mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (other == MAP_FAILED || ftruncate(fd, 0) != 0)
            _exit(15);
        other[4096] = 1; // past the end of a file that is not one of ours
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

TEST(CutObjects, SigbusElsewhereStillEndsTheProcess) {
    const int sent_cases[] = {0, 1};
    for (int sent : sent_cases) {
        SCOPED_TRACE(sent ? "sent with raise()" : "a fault on another mapping");
        std::string session = test_unique_session();
        int status = child_with_foreign_sigbus(session, sent);
        // Under a sanitizer its own SIGBUS report ends the child instead.
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        bool reported = code > 0 && code != 13 && code != 14 && code != 15;
        EXPECT_TRUE(killed || reported) << "status " << status;
        for (const std::string &left : session_objects(session))
            unlink(("/dev/shm/" + left).c_str()); // the killed child's block
    }
}

} // namespace

// Soak: many sessions in one client process, and many client runs in one
// process, against the peer server. Afterwards the process holds no more
// descriptors, threads or named objects than after the first round, and its
// memory has stayed bounded. The figures are printed for the record.
#include "app/main_window.h"
#include "app/session.h"
#include "tests/support/ui_headless.h"
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

// Rounds of each soak. ZENDRAL_SOAK_ROUNDS=N runs N of each instead, for a
// quick look by hand.
uint32_t soak_rounds(uint32_t standard) {
    const char *env = getenv("ZENDRAL_SOAK_ROUNDS");
    return env && atoi(env) > 0 ? (uint32_t)atoi(env) : standard;
}
const uint32_t kCycles = soak_rounds(1000);
const uint32_t kCloses = soak_rounds(100);
// Growth of the resident set allowed over the whole soak, in KiB: far above
// what a round uses, far below what a leak of its buffers would add.
const uint64_t kRssGrowthKb = 64 * 1024;

std::string sample_path(void) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
}

void print_counts(const char *soak, const char *when, const ProcessCounts &c) {
    printf("soak figures: %s, %s: %u descriptors, %u threads, VmRSS %llu KiB, VmHWM %llu KiB\n",
           soak, when, c.fds, c.threads, (unsigned long long)c.rss_kb,
           (unsigned long long)c.hwm_kb);
}

// The counts once at most `threads` threads run: a thread whose handle is
// signalled may still be leaving the kernel for a moment (bounded wait).
ProcessCounts settled_counts(uint32_t threads) {
    eventually([&] { return process_counts().threads <= threads; }, 5000);
    return process_counts();
}

void expect_no_growth(const ProcessCounts &before, const ProcessCounts &after) {
    EXPECT_EQ(after.fds, before.fds) << "descriptors leaked";
    EXPECT_EQ(after.threads, before.threads) << "threads left running";
    EXPECT_LE(after.rss_kb, before.rss_kb + kRssGrowthKb) << "memory keeps growing";
}

struct Timing {
    double total_ms = 0, max_ms = 0;
    uint32_t n = 0;
    void add(double ms) {
        total_ms += ms;
        max_ms = ms > max_ms ? ms : max_ms;
        n++;
    }
};

// One round: Step starts a session and shows its first picture, a second
// Step shows the next, Reset stops it. false (with a failure) on a hang.
bool start_step_reset(uint32_t round) {
    uint32_t draws = headless_draw_count();
    if (headless_command(CMD_STEP, FAULT_HANG_MS) != 0 ||
        !eventually([&] { return headless_draw_count() > draws; })) {
        ADD_FAILURE() << "round " << round << ": no first picture";
        return false;
    }
    if (!SessionThreadRunning(FeederThreadHandle)) {
        ADD_FAILURE() << "round " << round << ": the session ended before its step";
        return false;
    }
    draws = headless_draw_count();
    if (headless_command(CMD_STEP, FAULT_HANG_MS) != 0 ||
        !eventually([&] { return headless_draw_count() > draws; })) {
        ADD_FAILURE() << "round " << round << ": no picture after the step";
        return false;
    }
    if (headless_command(CMD_RESET, FAULT_HANG_MS) != 0 ||
        SessionThreadRunning(FeederThreadHandle) || SessionThreadRunning(DisplayThreadHandle)) {
        ADD_FAILURE() << "round " << round << ": Reset left a thread running";
        return false;
    }
    return true;
}

TEST(Soak, StartStepResetCycles) {
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    // A server that holds back its answer to the first unit keeps every
    // session running (as a long stream would) until the user resets it; its
    // pictures still come.
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth", "--no-done"}), 0);
    ProcessCounts idle = process_counts();
    app_prepare(session);
    PlatHandle app = app_start(true);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    ASSERT_EQ(app_choose_file(sample_path()), 0);

    ASSERT_TRUE(start_step_reset(0));                        // the first round sets up what stays
    ProcessCounts before = settled_counts(idle.threads + 1); // and the program's thread
    Timing t;
    uint32_t done = 0;
    for (uint32_t i = 1; i <= kCycles; i++) {
        uint64_t t0 = plat_monotonic_ns();
        if (!start_step_reset(i))
            break;
        t.add(ms_since(t0));
        done++;
    }
    ProcessCounts last = settled_counts(idle.threads + 1);
    std::vector<std::string> messages = app_messages();
    EXPECT_TRUE(messages.empty()) << messages.size() << " message boxes, the first: "
                                  << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(headless_close(FAULT_HANG_MS), 0);
    EXPECT_EQ(app_wait_exit(app, FAULT_HANG_MS), 0);
    ProcessCounts after = settled_counts(idle.threads);
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    std::vector<std::string> left = session_objects(session);
    EXPECT_TRUE(left.empty()) << left.size() << " objects left, e.g. " << left[0];

    print_counts("start-step-reset", "before the client started", idle);
    print_counts("start-step-reset", "after the first round", before);
    print_counts("start-step-reset", "after the last round", last);
    print_counts("start-step-reset", "after the close", after);
    printf("soak figures: start-step-reset: %u rounds, %.1f ms per round on average, %.1f ms at "
           "most; %zu objects left in /dev/shm\n",
           done, t.n ? t.total_ms / t.n : 0.0, t.max_ms, left.size());
    EXPECT_EQ(done, kCycles);
    expect_no_growth(before, last);
    // Closing gives back every descriptor and thread the client took.
    EXPECT_EQ(after.fds, idle.fds);
    EXPECT_EQ(after.threads, idle.threads);
}

// One client run: start-up, a session to its first picture, then closing
// the window while the session runs.
bool run_and_close(const std::string &session, uint32_t round, Timing *close_time) {
    app_prepare(session);
    PlatHandle app = app_start(true);
    if (app == PLAT_NO_HANDLE) {
        ADD_FAILURE() << "round " << round << ": the program did not start";
        return false;
    }
    bool ok = app_choose_file(sample_path()) == 0 &&
              headless_command(CMD_STEP, FAULT_HANG_MS) == 0 &&
              eventually([] { return headless_draw_count() >= 1; });
    if (!ok)
        ADD_FAILURE() << "round " << round << ": no first picture";
    uint64_t t0 = plat_monotonic_ns();
    if (headless_close(FAULT_HANG_MS) != 0 || app_wait_exit(app, FAULT_HANG_MS) != 0) {
        ADD_FAILURE() << "round " << round << ": closing the window hangs";
        return false;
    }
    close_time->add(ms_since(t0));
    return ok;
}

TEST(Soak, ClosesDuringARunningSession) {
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth", "--no-done"}), 0);
    ProcessCounts idle = process_counts();
    Timing t;
    ASSERT_TRUE(run_and_close(session, 0, &t));
    ProcessCounts before = settled_counts(idle.threads);
    t = Timing();
    uint32_t done = 0;
    for (uint32_t i = 1; i <= kCloses; i++) {
        if (!run_and_close(session, i, &t))
            break;
        done++;
    }
    ProcessCounts after = settled_counts(idle.threads);
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    std::vector<std::string> left = session_objects(session);
    EXPECT_TRUE(left.empty()) << left.size() << " objects left, e.g. " << left[0];

    print_counts("close-during-session", "after the first run", before);
    print_counts("close-during-session", "after the last run", after);
    printf("soak figures: close-during-session: %u runs, closing took %.1f ms on average, %.1f ms "
           "at most; %zu objects left in /dev/shm\n",
           done, t.n ? t.total_ms / t.n : 0.0, t.max_ms, left.size());
    EXPECT_EQ(done, kCloses);
    expect_no_growth(before, after);
}

} // namespace

// The server dies under the client: killed with SIGKILL in the middle of a
// session, or before the client starts, leaving its objects behind.
#include "app/main_window.h"
#include "app/session.h"
#include "link/link_health.h"
#include "link/server_link.h"
#include "wire/object_names.h"
#include "tests/support/ui_headless.h"
#include "tests/faults/fault_harness.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

std::string sample_path(void) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
}

bool has_message(const std::string &text) {
    for (const std::string &m : app_messages())
        if (m == text)
            return true;
    return false;
}

// Runs a new client process (zendral-check) to its first picture against
// whatever server runs in `session`. Its run time, or -1 when it failed.
double first_picture_ms(const std::string &session) {
    std::string out;
    uint64_t t0 = plat_monotonic_ns();
    // The synthetic server answers EndOfStream at once: the idle rule keeps
    // the run until its first picture.
    int code = run_program({ZENDRAL_CHECK_PATH, "--kind", "avc", "--stop-after", "1",
                            "--idle-timeout", "2000", "--no-compare", "--quiet", sample_path()},
                           session, &out);
    if (code != 0) {
        printf("zendral-check exit %d: %s\n", code, out.c_str());
        return -1;
    }
    return ms_since(t0);
}

size_t count_messages(const std::string &text) {
    size_t n = 0;
    for (const std::string &m : app_messages())
        n += m == text;
    return n;
}

// A server of another make holds no presence mark: ours with its mark's
// name removed under it looks the same to a client that connects later.
void hide_server_mark(const std::string &session) {
    std::string path =
        "/dev/shm/kobj." + std::to_string(geteuid()) + "." + session + "." + WIRE_NAME_SERVER_MARK;
    ASSERT_EQ(unlink(path.c_str()), 0) << path;
}

struct KillCase {
    const char *why;
    bool marked; // the server's mark was seen at connect
};

class ServerKillCases : public ::testing::TestWithParam<KillCase> {};

TEST_P(ServerKillCases, ClientStaysUsableAndFindsTheNextServerStart) {
    const KillCase &c = GetParam();
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    // A server that holds back QorDone keeps the feeder in the middle of the
    // stream (waiting for the answer to its first unit) when the server dies;
    // its pictures still come.
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth", "--no-done"}), 0);
    if (!c.marked)
        hide_server_mark(session);
    app_prepare(session);
    PlatHandle app = app_start(true);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    ASSERT_EQ(app_choose_file(sample_path()), 0);
    ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    ASSERT_TRUE(eventually([] { return headless_draw_count() >= 1; }));
    ASSERT_TRUE(peer_wait_for_line(&peer, "decode-unit"));
    EXPECT_TRUE(SessionThreadRunning(FeederThreadHandle)) << "the session should still run";

    uint64_t t0 = plat_monotonic_ns();
    kill(peer.pid, SIGKILL);
    peer_stop(&peer, SIGKILL); // reaps it
    // With the mark the waiting feeder tells within a second, by itself;
    // without it nothing can tell a dead server from a slow one.
    double notice_ms = -1;
    if (c.marked) {
        EXPECT_TRUE(eventually([] { return count_messages(LINK_TEXT_SERVER_GONE) == 1; }));
        notice_ms = ms_since(t0);
        EXPECT_FALSE(SessionThreadRunning(FeederThreadHandle));
    } else {
        plat_sleep_ms(300);
        EXPECT_EQ(count_messages(LINK_TEXT_SERVER_GONE), 0u);
    }

    // The window still answers: a repaint and a step are handled at once.
    t0 = plat_monotonic_ns();
    EXPECT_EQ(headless_paint(FAULT_HANG_MS), 0);
    double paint_ms = ms_since(t0);
    t0 = plat_monotonic_ns();
    EXPECT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    double step_ms = ms_since(t0);
    if (c.marked) { // the Step's new session says it again
        EXPECT_TRUE(eventually([] { return count_messages(LINK_TEXT_SERVER_GONE) == 2; }));
    }

    // Reset stops both threads (each waits with its stop event first); an
    // unmarked server is given up with the poll's one message, a marked
    // one is known gone and told of no more.
    t0 = plat_monotonic_ns();
    EXPECT_EQ(headless_command(CMD_RESET, FAULT_HANG_MS), 0);
    double reset_ms = ms_since(t0);
    EXPECT_FALSE(SessionThreadRunning(FeederThreadHandle));
    EXPECT_FALSE(SessionThreadRunning(DisplayThreadHandle));
    EXPECT_EQ(has_message(LINK_TEXT_NO_RESET_ACK), !c.marked);
    EXPECT_EQ(count_messages(LINK_TEXT_SERVER_GONE), c.marked ? 2u : 0u);

    t0 = plat_monotonic_ns();
    EXPECT_EQ(headless_close(FAULT_HANG_MS), 0);
    EXPECT_EQ(app_wait_exit(app, FAULT_HANG_MS), 0);
    double close_ms = ms_since(t0);

    // Hang bounds only: the design's bounds are 3 s for the threads plus
    // about 3.1 s for the acknowledgement poll.
    EXPECT_LT(reset_ms, 15000.0);
    EXPECT_LT(close_ms, 15000.0);

    // With the client gone nobody holds the dead server's objects; the next
    // server start makes them afresh and a new client finds it.
    t0 = plat_monotonic_ns();
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    double restart_ms = ms_since(t0);
    double picture_ms = first_picture_ms(session);
    EXPECT_GE(picture_ms, 0.0) << "no picture from the restarted server";
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    EXPECT_TRUE(session_objects(session).empty());

    printf("fault figures: server SIGKILL mid-session (%s): told in %.1f ms, paint %.1f ms, step "
           "%.1f ms, reset %.1f ms, close %.1f ms, next server ready in %.1f ms, new client "
           "process to its first picture and reset in %.1f ms\n",
           c.why, notice_ms, paint_ms, step_ms, reset_ms, close_ms, restart_ms, picture_ms);
}

const KillCase kKillCases[] = {
    {"server holds its mark", true},
    // A server of another make: waited for as before, given up by the poll.
    {"server without a mark", false},
};

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerKillCases, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase> &info) {
                             return std::to_string(info.index);
                         });

TEST(ServerKill, StaleBlockIsNotTakenForARunningServer) {
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    kill(peer.pid, SIGKILL);
    peer_stop(&peer, SIGKILL);
    unlink(peer.record_path.c_str());
    std::vector<std::string> left = session_objects(session);
    EXPECT_FALSE(left.empty()) << "a killed server should leave its objects behind";

    app_prepare(session);
    uint64_t t0 = plat_monotonic_ns();
    PlatHandle app = app_start(false);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    EXPECT_EQ(app_wait_exit(app, FAULT_HANG_MS), 0);
    double start_ms = ms_since(t0);
    std::vector<std::string> messages = app_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], LINK_TEXT_SERVER_NOT_RUNNING);

    // A real server still starts over the leftovers, and a client uses it.
    ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
    EXPECT_GE(first_picture_ms(session), 0.0);
    peer_stop(&peer);
    unlink(peer.record_path.c_str());
    EXPECT_TRUE(session_objects(session).empty());
    printf("fault figures: stale block (%zu objects left by a killed server): client ended with "
           "\"%s\" after %.1f ms\n",
           left.size(), LINK_TEXT_SERVER_NOT_RUNNING, start_ms);
}

} // namespace

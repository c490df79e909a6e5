// A third process cuts the shared block or an event of a running session
// short: neither the client nor the server dies of SIGBUS. The client tells
// the user once that the server is gone and its window, Reset and closing
// keep working; the server drops the session and ends with its own exit
// code.
#include "app/main_window.h"
#include "app/session.h"
#include "link/link_health.h"
#include "link/server_link.h"
#include "tests/support/ui_headless.h"
#include "server/server.h"
#include "tests/faults/fault_harness.h"
#include "tests/faults/raw_object.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string sample_path(void) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-320x180.264";
}

size_t count_messages(const std::string &text) {
    size_t n = 0;
    for (const std::string &m : app_messages())
        n += m == text;
    return n;
}

bool record_has(const Peer *peer, const std::string &line) {
    for (const std::string &l : peer_record(peer))
        if (l == line)
            return true;
    return false;
}

// Waits for the server to end by itself (it is not signalled); its status.
int server_exit_status(Peer *peer) {
    int status = -1;
    eventually([&] { return waitpid(peer->pid, &status, WNOHANG) == peer->pid; });
    if (WIFEXITED(status) || WIFSIGNALED(status))
        peer->pid = -1;
    return status;
}

struct GoneCase {
    const char *why;
    const char *server_option; // extra option of the server, or NULL
    int feeder_notices;        // 1: the feeder waits for an answer and notices by itself
};

const GoneCase kGoneCases[] = {
    // The short sample is sent at once: the Step starts a new session,
    // whose feeder finds the link broken before it sends anything.
    {"the feeder has ended", NULL, 0},
    // The feeder waits for an answer that never comes; the wait looks at
    // the link every step, so the message comes without a Step, and the
    // next Step starts a session that says it again.
    {"the feeder waits for QorDone", "--no-done", 1},
};

// Names the case in test lists (instead of its bytes, which hold pointers).
void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.why;
}

class CutLinkClient : public ::testing::TestWithParam<GoneCase> {};

TEST_P(CutLinkClient, SaysTheServerIsGoneAndStaysUsable) {
    const GoneCase &c = GetParam();
    std::string session = test_unique_session();
    Peer peer = {};
    PeerGuard peer_guard = {&peer};
    std::vector<std::string> args = {"--backend", "synth"};
    if (c.server_option)
        args.push_back(c.server_option);
    ASSERT_EQ(peer_start(&peer, session, args), 0);
    std::string record = peer.record_path;
    app_prepare(session);
    PlatHandle app = app_start(true);
    ASSERT_NE(app, PLAT_NO_HANDLE);
    ASSERT_EQ(app_choose_file(sample_path()), 0);
    ASSERT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    ASSERT_TRUE(eventually([] { return headless_draw_count() >= 1; }));

    ASSERT_EQ(raw_object_cut(session, WIRE_NAME_SHARED_MEM, 0), 0);
    // The server notices at its next wait; it was not signalled.
    int status = server_exit_status(&peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SERVER_EXIT_OBJECTS_CUT)
        << "server status " << status;
    EXPECT_TRUE(record_has(&peer, "objects-cut name=" WIRE_NAME_SHARED_MEM));

    // A waiting feeder tells by itself, once; the next Step meets the
    // broken link and is answered with the message (once more).
    uint32_t drawn = headless_draw_count();
    if (c.feeder_notices) {
        EXPECT_TRUE(eventually([] { return count_messages(LINK_TEXT_SERVER_GONE) >= 1; }));
        EXPECT_TRUE(eventually([] { return !SessionThreadRunning(FeederThreadHandle); }));
    }
    EXPECT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    const size_t told = c.feeder_notices ? 2u : 1u;
    EXPECT_TRUE(eventually([&] { return count_messages(LINK_TEXT_SERVER_GONE) >= told; }));
    plat_sleep_ms(50); // a second thread that would show it too
    EXPECT_EQ(headless_draw_count(), drawn) << "nothing of the cut block is drawn";
    EXPECT_EQ(count_messages(LINK_TEXT_SERVER_GONE), told);

    // The window still answers; Reset gives up on the gone server; a new
    // Step says again that the server is gone; closing ends the program.
    EXPECT_EQ(headless_paint(FAULT_HANG_MS), 0);
    EXPECT_EQ(headless_command(CMD_RESET, FAULT_HANG_MS), 0);
    EXPECT_FALSE(SessionThreadRunning(FeederThreadHandle));
    EXPECT_FALSE(SessionThreadRunning(DisplayThreadHandle));
    EXPECT_EQ(headless_command(CMD_STEP, FAULT_HANG_MS), 0);
    EXPECT_TRUE(eventually([&] { return count_messages(LINK_TEXT_SERVER_GONE) >= told + 1; }));
    EXPECT_EQ(headless_close(FAULT_HANG_MS), 0);
    int32_t code = app_wait_exit(app, FAULT_HANG_MS);
    EXPECT_EQ(code, 0);
    printf("fault figures: block cut to 0 bytes mid-session, %s: server exit status %d, client "
           "exit code %d, %zu \"%s\" messages\n",
           c.why, WIFEXITED(status) ? WEXITSTATUS(status) : -1, code,
           count_messages(LINK_TEXT_SERVER_GONE), LINK_TEXT_SERVER_GONE);
    unlink(record.c_str());
    EXPECT_TRUE(session_objects(session).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CutLinkClient, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase> &info) {
                             return std::to_string(info.index);
                         });

// The server alone, each of its objects cut once: it drops the session and
// ends with its exit code, leaving nothing behind.
TEST(CutLink, ServerDropsTheSessionWhicheverObjectIsCut) {
    const char *names[] = {WIRE_NAME_SHARED_MEM, WIRE_NAME_EXEC, WIRE_NAME_REQUESTED,
                           WIRE_NAME_AVAILABLE};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::string session = test_unique_session();
        Peer peer = {};
        PeerGuard peer_guard = {&peer};
        ASSERT_EQ(peer_start(&peer, session, {"--backend", "synth"}), 0);
        std::string record = peer.record_path;
        ASSERT_EQ(raw_object_cut(session, name, 0), 0);
        int status = server_exit_status(&peer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SERVER_EXIT_OBJECTS_CUT)
            << "server status " << status;
        EXPECT_TRUE(record_has(&peer, std::string("objects-cut name=") + name));
        unlink(record.c_str());
        EXPECT_TRUE(session_objects(session).empty());
    }
}

} // namespace

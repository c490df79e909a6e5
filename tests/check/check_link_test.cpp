// zendral-check when the server goes away under a run: an event cut short
// by another process, the server's process killed or ended, and a server
// that is only stopped for a while (alive, so still waited for).
#include "tests/check/check_proc_fixture.h"

#include "wire/object_names.h"

#include <chrono>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::string object_path(const std::string &session, const char *name) {
    return "/dev/shm/kobj." + std::to_string(geteuid()) + "." + session + "." + name;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Arguments of a long run whose --timeout is far beyond the test's own
// wait: only a prompt notice ends it in time.
std::vector<std::string> long_run_args(void) {
    return {"--timeout", "30000", sample_path("testsrc2-320x180.264"),
            sample_path("testsrc2-176x144.m1v")};
}

} // namespace

class LinkCut : public CheckTest, public ::testing::WithParamInterface<const char *> {};

// Each of the five events cut to nothing under a run: exit 6 at once, as
// for the block. QorRequested and QorStopDecoding are the ones the run does
// not touch while it waits for a picture.
TEST_P(LinkCut, AnyEventCutEndsTheRunWithSix) {
    const char *name = GetParam();
    ConfProc run;
    ASSERT_NO_FATAL_FAILURE(start_long_run(long_run_args(), "cut", &run));
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(truncate(object_path(session, name).c_str(), 0), 0);
    const int code = conf_wait(run, 20000);
    const double ms = ms_since(t0);
    const std::string err = test_read_file(dir + "/cut.err");
    EXPECT_EQ(code, 6) << err;
    // The server notices the cut too and ends: either finding is right.
    EXPECT_TRUE(err.find("the link to the server broke") != std::string::npos ||
                err.find("the server has gone") != std::string::npos)
        << err;
    printf("link figures: %s cut to 0 bytes: exit %d after %.0f ms\n", name, code, ms);
    conf_wait(server, 10000); // it ends by itself on the cut
    server.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Events, LinkCut,
                         ::testing::Values(WIRE_NAME_EXEC, WIRE_NAME_DONE, WIRE_NAME_STOP_DECODING,
                                           WIRE_NAME_REQUESTED, WIRE_NAME_AVAILABLE),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

struct GoneCase {
    const char *why;
    int signal;   // sent to the server
    int exit;     // the run's exit code
    int pause_ms; // > 0: SIGCONT after that long
};

void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.why;
}

class ServerGone : public CheckTest, public ::testing::WithParamInterface<GoneCase> {};

// The server's process ends while a run goes on (killed, or told to end):
// exit 6 and "the server has gone", not a time-out after --timeout. Stopped
// for a while, it is alive and slow: the run goes on and passes.
TEST_P(ServerGone, ServerProcessThatEndsIsToldAtOnce) {
    const GoneCase &c = GetParam();
    ConfProc run;
    // A run that ends by itself after many pictures, if left alone.
    std::vector<std::string> args = {"--stop-after", "5000"};
    for (const std::string &a : long_run_args())
        args.push_back(a);
    ASSERT_NO_FATAL_FAILURE(start_long_run(args, "gone", &run));
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(kill(server.pid, c.signal), 0);
    if (c.pause_ms > 0) {
        usleep((useconds_t)c.pause_ms * 1000);
        kill(server.pid, SIGCONT);
    }
    const int code = conf_wait(run, 60000);
    const double ms = ms_since(t0);
    const std::string err = test_read_file(dir + "/gone.err");
    EXPECT_EQ(code, c.exit) << err << test_read_file(dir + "/gone.out");
    if (c.exit == 6) {
        EXPECT_NE(err.find("the server has gone"), std::string::npos) << err;
        conf_wait(server, 10000);
        server.pid = -1;
        // A killed server leaves its objects (and the run's) behind.
        for (const std::string &name : conf_session_leftovers(session))
            unlink(("/dev/shm/" + name).c_str());
    } else {
        EXPECT_EQ(err.find("the server has gone"), std::string::npos) << err;
    }
    printf("link figures: server %s under a run: exit %d after %.0f ms\n", c.why, code, ms);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerGone,
                         ::testing::Values(GoneCase{"SIGKILL", SIGKILL, 6, 0},
                                           GoneCase{"SIGTERM", SIGTERM, 6, 0},
                                           // SIGSTOP keeps the process and its
                                           // mark: no notice, only a wait.
                                           GoneCase{"SIGSTOP for 1.5 s", SIGSTOP, 0, 1500}),
                         [](const ::testing::TestParamInfo<GoneCase> &info) {
                             return std::to_string(info.index);
                         });

// The same with both streams listed as known failures: the list lets
// through what failed on its own, never a server that has gone or a stream
// that never ran after it. Exit 6, and every report counts both as errors.
TEST_F(CheckTest, KnownFailuresDoNotHideAServerThatHasGone) {
    write_file(dir + "/known.txt", "testsrc2-320x180.264\ntestsrc2-176x144.m1v\n");
    ConfProc run;
    std::vector<std::string> args = {
        "--stop-after",    "5000",      "--known-failures", dir + "/known.txt", "--junit",
        dir + "/gone.xml", "--summary", dir + "/gone.md",   "--html",           dir + "/html"};
    for (const std::string &a : long_run_args())
        args.push_back(a);
    ASSERT_NO_FATAL_FAILURE(start_long_run(args, "gone", &run));
    ASSERT_EQ(kill(server.pid, SIGKILL), 0);
    EXPECT_EQ(conf_wait(run, 60000), 6) << test_read_file(dir + "/gone.err");
    conf_wait(server, 10000);
    server.pid = -1;
    for (const std::string &name : conf_session_leftovers(session))
        unlink(("/dev/shm/" + name).c_str());
    const std::string out = test_read_file(dir + "/gone.out");
    EXPECT_EQ(out.find("[known failure]"), std::string::npos) << out;
    const std::string junit = test_read_file(dir + "/gone.xml");
    EXPECT_NE(junit.find("failures=\"0\" errors=\"2\" skipped=\"0\""), std::string::npos) << junit;
    const std::string md = test_read_file(dir + "/gone.md");
    EXPECT_NE(md.find("|TOTAL||0/2|"), std::string::npos) << md;
    EXPECT_EQ(md.find("known failure"), std::string::npos) << md;
    const std::string html = test_read_file(dir + "/html/index.html");
    EXPECT_EQ(html.find("known failure"), std::string::npos);
}

// A server without the mark (another make; here ours with the mark's name
// removed before the run connects) cannot be told gone: the run waits for
// it until --timeout, as before.
TEST_F(CheckTest, ServerWithoutMarkIsWaitedForUntilTheTimeout) {
    start_server({"--backend", "synth", "--width", "64", "--height", "64", "--no-done", "--record",
                  dir + "/record.txt"});
    ASSERT_EQ(unlink(object_path(session, WIRE_NAME_SERVER_MARK).c_str()), 0);
    ConfProc run = conf_start({ZENDRAL_CHECK_BIN, "--kind", "avc", "--timeout", "1500",
                               "--no-compare", sample_path("testsrc2-320x180.264")},
                              session, dir + "/unmarked.out", dir + "/unmarked.err");
    // Killed while the feeder waits for its first unit's answer.
    ASSERT_TRUE(record_shows("decode-unit"));
    ASSERT_EQ(kill(server.pid, SIGKILL), 0);
    conf_wait(server, 10000);
    server.pid = -1;
    const int code = conf_wait(run, 20000);
    const std::string err = test_read_file(dir + "/unmarked.err");
    EXPECT_EQ(code, 4) << err;
    EXPECT_EQ(err.find("the server has gone"), std::string::npos) << err;
}

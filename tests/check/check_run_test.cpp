// zendral-check runs of several streams against the real server: the
// verdicts, the exit codes, and the server faults a run must catch.
#include "tests/check/check_proc_fixture.h"

#include <chrono>
#include <thread>

namespace {

const char *const kSamples[] = {"testsrc2-320x180.264", "testsrc2-176x144.m1v",
                                "testsrc2-320x240.m2v", "testsrc2-352x288-tff.m2v"};

// Copies a sample into the test folder under `name`, with `framemd5` beside
// it (none when empty).
std::string stage(const std::string &dir, const char *sample, const std::string &name,
                  const std::string &framemd5) {
    const std::string path = dir + "/" + name;
    write_file(path, test_read_file(sample_path(sample)));
    if (!framemd5.empty())
        write_file(path + ".framemd5", framemd5);
    return path;
}

} // namespace

// All four samples in one call, each its own session, each checked against
// the framemd5 file beside it: one line per stream, then the summary with
// the server's timing.
TEST_F(CheckTest, SeveralStreamsInOneRun) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    // No --idle-timeout: each stream ends at EndOfStream's answer, which the
    // server gives after its last picture.
    std::vector<std::string> args;
    for (const char *s : kSamples)
        args.push_back(sample_path(s));
    ConfResult run = check(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const char *counts[] = {"40 pictures", "30 pictures", "30 pictures", "25 pictures"};
    for (size_t i = 0; i < std::size(kSamples); i++) {
        std::vector<std::string> line = lines_with(run.out, kSamples[i]);
        ASSERT_EQ(line.size(), 1u) << run.out;
        EXPECT_EQ(line[0].rfind("pass", 0), 0u) << line[0];
        EXPECT_NE(line[0].find(counts[i]), std::string::npos) << line[0];
    }
    EXPECT_NE(run.out.find("summary: 4 streams, 4 passed, 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("125 pictures in"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("unit QorExec to QorDone median"), std::string::npos) << run.out;
    // No picture lines with several streams unless asked for.
    EXPECT_TRUE(lines_with(run.out, "# index").empty()) << run.out;
}

// One stream differs from its expectation, one has none: exit 1, the
// failed stream names its first differing picture, the others still run;
// the one without an expectation is not checked, never passed.
TEST_F(CheckTest, OneFailedStreamAmongOthers) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    std::string expected = test_read_file(sample_path("testsrc2-176x144.m1v.framemd5"));
    // Picture 3's hash changed in its first digit.
    size_t at = 0;
    for (int picture = -1; expected[at] == '#' || ++picture < 3;)
        at = expected.find('\n', at) + 1;
    const size_t line_end = expected.find('\n', at);
    ASSERT_NE(line_end, std::string::npos);
    size_t hash = expected.rfind(' ', line_end) + 1;
    expected[hash] = expected[hash] == '0' ? '1' : '0';
    const std::string wrong = stage(dir, "testsrc2-176x144.m1v", "wrong.m1v", expected);
    const std::string bare = stage(dir, "testsrc2-320x240.m2v", "bare.m2v", "");
    ConfResult run =
        check({"--idle-timeout", "1000", sample_path("testsrc2-320x180.264"), wrong, bare});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::vector<std::string> failed = lines_with(run.out, "wrong.m1v");
    ASSERT_EQ(failed.size(), 1u) << run.out;
    EXPECT_EQ(failed[0].rfind("fail", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find("1 of 30 pictures differ"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("the first is picture 3"), std::string::npos) << failed[0];
    EXPECT_EQ(lines_with(run.out, "bare.m2v")[0].rfind("not checked", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("3 streams, 1 passed, 1 failed, 0 skipped, 1 not checked"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("picture 3: MD5 differs"), std::string::npos) << run.err;
}

// A server that answers picture requests but no unit: the run ends with a
// time-out on QorDone (exit 4), in a normal run and in a short --stop-after
// run alike.
TEST_F(CheckTest, ServerThatStopsAnsweringUnits) {
    start_server({"--backend", "synth", "--width", "64", "--height", "64", "--no-done"});
    const std::string stream = sample_path("testsrc2-320x180.264");
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--stop-after", "3"}}) {
        std::vector<std::string> args = {"--timeout", "800", "--no-compare", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(stream);
        ConfResult run = check(args);
        EXPECT_EQ(run.code, 4) << run.out << run.err;
        EXPECT_NE(run.err.find("QorDone"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("timeout"), std::string::npos) << run.out;
    }
}

// Another client (not a zendral-check: a feeder and picture taker of the
// client's own code) starts a session on the same server while a run goes
// on: the run says so (exit 5) instead of reporting differences.
TEST_F(CheckTest, AnotherClientOnTheSameServer) {
    ConfProc first;
    ASSERT_NO_FATAL_FAILURE(
        start_long_run({"--quiet", sample_path("testsrc2-320x180.264")}, "first", &first));
    ConfResult second =
        conf_run({ZENDRAL_SESSION_PEER_BIN, "take", sample_path("testsrc2-320x180.264"), "0"},
                 session, dir, "second");
    const int code = conf_wait(first, 20000);
    const std::string err = test_read_file(dir + "/first.err");
    EXPECT_EQ(code, 5) << err << test_read_file(dir + "/first.out") << second.err;
    EXPECT_NE(err.find("another client (process "), std::string::npos) << err;
    EXPECT_EQ(err.find("differ"), std::string::npos) << err;
}

// Two zendral-check runs in one object session: the second, serial or a
// -j worker on the session's server, says at once which run holds the
// session and ends (exit 5) without a word to the server; the first goes
// on undisturbed and passes every stream.
TEST_F(CheckTest, SecondRunInTheSameSessionEndsAtOnce) {
    const std::vector<std::string> serial = {};
    const std::vector<std::string> jobs = {"--sessions", session};
    for (const std::vector<std::string> *second_args : {&serial, &jobs}) {
        SCOPED_TRACE(second_args->empty() ? "serial" : "-j 1 --sessions");
        ConfProc first;
        std::vector<std::string> args = {"--stop-after", "10000"};
        for (int i = 0; i < 3; i++)
            args.push_back(sample_path("testsrc2-320x180.264"));
        ASSERT_NO_FATAL_FAILURE(start_long_run(args, "first", &first));
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> second_run = {"--kind", "avc", "--no-compare", "--quiet"};
        second_run.insert(second_run.end(), second_args->begin(), second_args->end());
        // Two streams: under -j the second is left when the one job ends.
        second_run.push_back(sample_path("testsrc2-320x180.264"));
        second_run.push_back(sample_path("testsrc2-176x144.m1v"));
        ConfResult second = check(second_run, "second");
        const double second_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        EXPECT_EQ(second.code, 5) << second.out << second.err;
        EXPECT_NE(second.err.find("another zendral-check run (process " +
                                  std::to_string(first.pid) + ")"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(lines_with(second.out, "error ").size(), 2u) << second.out;
        EXPECT_NE(second.out.find(second_args->empty() ? "not run: another zendral-check run"
                                                       : "not run: another program uses the "
                                                         "server of session " +
                                                             session),
                  std::string::npos)
            << second.out;
        const int code = conf_wait(first, 60000);
        const std::string out = test_read_file(dir + "/first.out"),
                          err = test_read_file(dir + "/first.err");
        EXPECT_EQ(code, 0) << out << err;
        EXPECT_NE(out.find("3 passed"), std::string::npos) << out;
        EXPECT_EQ(err.find("another client"), std::string::npos) << err;
        // The server saw the first run's three sessions and nothing else.
        EXPECT_EQ(lines_with(test_read_file(dir + "/record.txt"), "reset-stream").size(), 3u);
        printf("check figures: a second run in the session ended with exit %d after %.0f ms; "
               "the first ended with exit %d\n",
               second.code, second_ms, code);
        ASSERT_EQ(conf_stop_server(server), 0);
    }
}

// --save, then --compare-run: the same server gives no change (exit 0); a
// server that now sends other pictures gets each changed stream and its
// first changed picture named (exit 1); a damaged file is refused by line.
TEST_F(CheckTest, SaveThenCompareRun) {
    const std::vector<std::string> streams = {sample_path("testsrc2-320x180.264"),
                                              sample_path("testsrc2-176x144.m1v")};
    // The synthetic source answers EndOfStream at once: the idle rule.
    std::vector<std::string> args = {"--no-compare", "--stop-after", "4", "--idle-timeout", "2000"};
    args.insert(args.end(), streams.begin(), streams.end());
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = args;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult saved = check(with({"--save", dir + "/run.txt"}), "save");
    ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
    const std::string file = test_read_file(dir + "/run.txt");
    EXPECT_EQ(file.rfind("zendral-check results 2\nrun 2 \nstream 0 pass 4 testsrc2-320x180.264\n"
                         "detail 0 0 0 ",
                         0),
              0u)
        << file;
    EXPECT_EQ(lines_with(file, "0 64 48 64 0 4608 ").size(), 2u) << file;
    ConfResult same = check(with({"--compare-run", dir + "/run.txt"}), "same");
    EXPECT_EQ(same.code, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("no change since"), std::string::npos) << same.out;
    ASSERT_EQ(conf_stop_server(server), 0);

    start_server({"--backend", "synth", "--width", "64", "--height", "50"});
    ConfResult other = check(with({"--compare-run", dir + "/run.txt"}), "other");
    EXPECT_EQ(other.code, 1) << other.out << other.err;
    EXPECT_NE(other.out.find("changed: testsrc2-320x180.264: picture 0: its FrameHeader"),
              std::string::npos)
        << other.out;
    EXPECT_NE(other.out.find("changed: testsrc2-176x144.m1v: picture 0"), std::string::npos);
    EXPECT_NE(other.out.find("2 streams changed since"), std::string::npos) << other.out;

    write_file(dir + "/bad.txt", "zendral-check results 1\nstream 0 pass 2 x.264\n0 64 48\n");
    ConfResult bad = check(with({"--compare-run", dir + "/bad.txt"}), "bad");
    EXPECT_EQ(bad.code, 2) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("bad.txt: line 3"), std::string::npos) << bad.err;
}

// Another process cuts the server's block short while a run goes on: the
// run ends with exit 6, says why, and still prints its summary.
TEST_F(CheckTest, BlockCutShortUnderTheRun) {
    ConfProc run;
    ASSERT_NO_FATAL_FAILURE(start_long_run(
        {sample_path("testsrc2-320x180.264"), sample_path("testsrc2-176x144.m1v")}, "cut", &run));
    const std::string block =
        "/dev/shm/kobj." + std::to_string(geteuid()) + "." + session + ".QorSharedMem";
    ASSERT_EQ(truncate(block.c_str(), 4096), 0) << block;
    const int code = conf_wait(run, 20000);
    const std::string out = test_read_file(dir + "/cut.out"),
                      err = test_read_file(dir + "/cut.err");
    EXPECT_EQ(code, 6) << out << err;
    EXPECT_NE(err.find("the link to the server broke"), std::string::npos) << err;
    EXPECT_NE(out.find("not run: the link to the server broke"), std::string::npos) << out;
    EXPECT_NE(out.find("summary: 2 streams"), std::string::npos) << out;
    // The server drops the session and ends on its own (its exit code 3).
    EXPECT_EQ(conf_wait(server, 10000), 3) << test_read_file(dir + "/server.err");
}

// A session name the platform refuses is named with the rule it breaks
// (exit 2), instead of "no server".
TEST_F(CheckTest, InvalidSessionName) {
    const struct {
        std::string session;
        const char *rule;
    } cases[] = {{"a b", "may hold only the characters"},
                 {std::string(40, 'x'), "longer than 32 characters"}};
    for (const auto &c : cases) {
        ConfResult run = conf_run({ZENDRAL_CHECK_BIN, sample_path("testsrc2-176x144.m1v")},
                                  c.session, dir, "session");
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find("is not a valid session name: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.rule), std::string::npos) << run.err;
    }
}

// The progress line goes to a terminal only: under a pseudo-terminal it
// shows stream i of N; with stderr in a file there is none.
TEST_F(CheckTest, ProgressOnlyOnATerminal) {
    if (!conf_in_path("script"))
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::string streams =
        sample_path("testsrc2-320x180.264") + " " + sample_path("testsrc2-176x144.m1v");
    const std::string command = std::string(ZENDRAL_CHECK_BIN) +
                                " --no-compare --idle-timeout 2000 --stop-after 3 " + streams;
    ConfResult tty = conf_run({"script", "-qfec", command, "/dev/null"}, session, dir, "tty");
    EXPECT_EQ(tty.code, 0) << tty.out << tty.err;
    EXPECT_NE(tty.out.find("stream 1 of 2: "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("stream 2 of 2: "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("pictures/s"), std::string::npos) << tty.out;
    ConfResult file =
        check({"--no-compare", "--idle-timeout", "2000", "--stop-after", "3",
               sample_path("testsrc2-320x180.264"), sample_path("testsrc2-176x144.m1v")},
              "file");
    EXPECT_EQ(file.code, 0) << file.err;
    EXPECT_EQ(file.err, "") << "progress or messages on a stderr that is no terminal";
}

// --reference: every sample decoded in process is the expectation, and the
// server's pictures match it.
TEST_F(CheckTest, ReferenceAgreesOnEverySample) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    std::vector<std::string> args = {"--reference"};
    for (const char *s : kSamples) {
        // Copies without a .framemd5 beside them, so the reference applies.
        write_file(dir + "/" + s, test_read_file(sample_path(s)));
        args.push_back(dir + "/" + s);
    }
    args.push_back("--junit");
    args.push_back(dir + "/junit.xml");
    ConfResult run = check(args);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("4 streams, 4 passed"), std::string::npos) << run.out;
    EXPECT_EQ(lines_with(test_read_file(dir + "/junit.xml"), "expectation reference").size(), 4u);
}

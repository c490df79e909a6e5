// zendral-check --protocol against our own zendral-server: every case of
// the battery passes (the strict ones too), in groups of sections that run
// in parallel, each against a server of its own; and the battery's own
// command line: --list without a server, names that name no case, no server.
#include "tests/conformance/conformance_fixture.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Lines of `text` that begin with `word`.
int lines_starting(const std::string &text, const std::string &word) {
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, word.size(), word) == 0)
            n++;
        size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

struct Group {
    const char *name;
    std::vector<std::string> sections;
    int cases; // cases the sections hold (with --strict)
};

class ProtocolBattery : public ConfFixture, public ::testing::WithParamInterface<Group> {};

TEST_P(ProtocolBattery, OurServerPassesEveryCase) {
    const Group &g = GetParam();
    ASSERT_TRUE(conf_start_server(server, {}, session, dir));
    std::vector<std::string> args = {"--protocol", "--strict", "--junit", dir + "/junit.xml"};
    args.insert(args.end(), g.sections.begin(), g.sections.end());
    const ConfResult r = check(args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.out, "pass "), g.cases) << r.out;
    EXPECT_EQ(lines_starting(r.out, "fail "), 0) << r.out;
    // The battery counts cases, and measures no picture timing to show.
    const std::string n = std::to_string(g.cases);
    EXPECT_EQ(lines_starting(r.out, "summary: " + n + " cases, " + n + " passed, 0 failed, "), 1)
        << r.out;
    EXPECT_EQ(r.out.find("pictures/s"), std::string::npos) << r.out;
    EXPECT_EQ(lines_starting(r.out, "server: "), 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sections, ProtocolBattery,
    ::testing::Values(Group{"objects_streams", {"objects", "stream", "picture"}, 7},
                      Group{"done_reset", {"done", "reset"}, 7},
                      Group{"sessions", {"session/1", "session/2", "session/3"}, 3},
                      Group{
                          "other_clients", {"session/4", "session/5", "session/6", "session/7"}, 4},
                      Group{"requests_end_units", {"request", "end", "unit"}, 6}),
    [](const ::testing::TestParamInfo<Group> &info) { return std::string(info.param.name); });

class ProtocolCommandLine : public ConfFixture {};

TEST_F(ProtocolCommandLine, ListNeedsNoServerAndMarksStrictCases) {
    const ConfResult r = check({"--protocol", "--list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("reset/4    strict"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("session/4 "), std::string::npos) << r.out;
    const ConfResult only = check({"--protocol", "--list", "end"});
    EXPECT_EQ(only.out.rfind("end/1 ", 0), 0u) << only.out;
    EXPECT_EQ(lines_starting(only.out, ""), 1) << only.out;
}

// The exit codes the battery ends with before any case runs.
TEST_F(ProtocolCommandLine, RefusalsAndNoServer) {
    struct Row {
        std::vector<std::string> args;
        int code;
        const char *says;
    } rows[] = {
        {{"--protocol", "reset/9"}, 2, "names no case"},
        {{"--protocol", "--fluster-suite", "x.json"}, 2, "runs the battery alone"},
        {{"--strict", "x.264"}, 2, "--strict goes with --protocol"},
        {{"--protocol", "--sessions", "a,b"}, 2, "one server"},
        // No server in this session: every case is an error, exit 3.
        {{"--protocol", "objects"}, 3, "no server"},
    };
    for (const Row &row : rows) {
        const ConfResult r = check(row.args);
        EXPECT_EQ(r.code, row.code) << row.args[1] << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
    }
}

// A broken obligation: exit 1, the case's line with what was seen, and the
// last signals below it in the terminal, the JUnit failure and the summary.
TEST_F(ProtocolCommandLine, AFailedCaseShowsItsEvidenceEverywhere) {
    ASSERT_TRUE(conf_start_server(server, {"--ack-delay-ms", "3500"}, session, dir));
    const ConfResult r =
        check({"--protocol", "reset/1", "--junit", dir + "/j.xml", "--summary", dir + "/s.md"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(lines_starting(r.out, "fail        reset/1"), 1) << r.out;
    EXPECT_NE(r.out.find("not acknowledged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ms set QorStopDecoding"), std::string::npos) << r.out;
    EXPECT_EQ(lines_starting(r.out, "summary: 1 case, 0 passed, 1 failed, "), 1) << r.out;
    const std::string junit = test_read_file(dir + "/j.xml");
    EXPECT_NE(junit.find("last signals:"), std::string::npos) << junit;
    EXPECT_NE(junit.find("set QorExec: ResetStream"), std::string::npos) << junit;
    EXPECT_NE(test_read_file(dir + "/s.md").find("      +"), std::string::npos);
}

// A report that cannot be written at the end (its folder removed while
// the battery ran) gives exit 2 over a failed case, as in a suite's run:
// the file CI reads is missing.
TEST_F(ProtocolCommandLine, AReportNotWrittenOutranksAFailedCase) {
    ASSERT_TRUE(conf_start_server(server, {"--ack-delay-ms", "3500"}, session, dir));
    const std::string reports = dir + "/reports";
    ASSERT_EQ(mkdir(reports.c_str(), 0700), 0);
    ConfProc run = conf_start(
        {ZENDRAL_CHECK_BIN, "--protocol", "objects/1", "reset/1", "--junit", reports + "/j.xml"},
        session, dir + "/run.out", dir + "/run.err");
    bool going = false;
    for (int i = 0; i < 1000 && !going; i++) {
        going = test_read_file(dir + "/run.out").find("pass        objects/1") != std::string::npos;
        usleep(10000);
    }
    ASSERT_TRUE(going) << test_read_file(dir + "/run.err");
    // reset/1 waits 3.1 s for an acknowledgement that comes after 3.5 s.
    std::filesystem::remove_all(reports);
    EXPECT_EQ(conf_wait(run, 30000), 2) << test_read_file(dir + "/run.err");
    EXPECT_NE(test_read_file(dir + "/run.out").find("fail        reset/1"), std::string::npos);
    EXPECT_NE(test_read_file(dir + "/run.err").find("zendral-check: --junit: "), std::string::npos)
        << test_read_file(dir + "/run.err");
}

// SIGTERM in the middle: exit 130, the case under way and the rest not
// run, and its server stopped with it.
TEST_F(ProtocolCommandLine, AStopEndsTheRunAndItsServer) {
    ConfProc run = conf_start({ZENDRAL_CHECK_BIN, "--protocol", "--server-cmd", ZENDRAL_SERVER_BIN},
                              session, dir + "/run.out", dir + "/run.err");
    bool going = false;
    for (int i = 0; i < 1000 && !going; i++) {
        going = test_read_file(dir + "/run.out").find("pass ") != std::string::npos;
        usleep(10000);
    }
    ASSERT_TRUE(going) << test_read_file(dir + "/run.err");
    kill(run.pid, SIGTERM);
    EXPECT_EQ(conf_wait(run, 30000), 130) << test_read_file(dir + "/run.err");
    const std::string out = test_read_file(dir + "/run.out");
    EXPECT_NE(out.find("not run: interrupted"), std::string::npos) << out;
}

} // namespace

// zendral-check's command line and the look at the server's objects: what
// is refused before anything runs, and each wrong object named.
#include "tests/check/check_proc_fixture.h"

#include <sys/stat.h>

namespace {

struct ArgCase {
    const char *name;
    std::vector<std::string> args; // "@" + file: a sample; "%" + file: in the test folder
    const char *message;           // part of stderr
};

// No server runs in these cases: exit 2 (not 3) shows that nothing was
// tried before the arguments were found wrong.
const ArgCase kArgCases[] = {
    {"UnknownExtension", {"@testsrc2-320x180.264", "%clip.yuv"}, "clip.yuv: the stream kind"},
    {"NoExtension", {"%clip"}, "clip: the stream kind cannot be told"},
    {"BadKind", {"--kind", "hevc", "@testsrc2-320x180.264"}, "--kind takes avc"},
    {"CompareWithTwoStreams",
     {"--compare", "@testsrc2-176x144.m1v.framemd5", "@testsrc2-176x144.m1v",
      "@testsrc2-320x240.m2v"},
     "--compare takes exactly one stream"},
    // The second stream is missing: the first must not have run either.
    {"MissingSecondStream", {"@testsrc2-176x144.m1v", "%gone.m2v"}, "gone.m2v"},
    {"DirectoryAsStream", {"%sub.m2v"}, "sub.m2v"},
    {"MalformedFramemd5Beside", {"%bad.m1v"}, "bad.m1v.framemd5: line 3"},
    // A FIFO where the expectation would be: refused, not waited on.
    {"FifoAsFramemd5Beside", {"%fifo.m1v"}, "fifo.m1v.framemd5"},
    {"NoStream", {"--quiet"}, "no stream given"},
    {"ProbeWithStream", {"--probe", "@testsrc2-176x144.m1v"}, "--probe takes no streams"},
    {"UnknownOption", {"--frobnicate"}, "unknown option --frobnicate"},
    {"BadNumber", {"--timeout", "12x", "@testsrc2-176x144.m1v"}, "bad number for --timeout"},
    {"ResourcesWithoutSuite", {"--resources", "/tmp", "@testsrc2-176x144.m1v"}, "--resources"},
    {"TimeoutZero",
     {"--timeout=0", "@testsrc2-176x144.m1v"},
     "--timeout takes 1 .. 3600000, not 0"},
    {"GivenTwice",
     {"--junit", "%a.xml", "--junit=b.xml", "@testsrc2-176x144.m1v"},
     "--junit given twice"},
};

void PrintTo(const ArgCase &c, std::ostream *os) {
    *os << c.name;
}

class Args : public CheckTest, public ::testing::WithParamInterface<ArgCase> {};

} // namespace

TEST_P(Args, RefusedWithExitTwoBeforeAnythingRuns) {
    const ArgCase &c = GetParam();
    write_file(dir + "/clip.yuv", "\x00\x00\x01\xb3");
    write_file(dir + "/clip", "\x00\x00\x01\xb3");
    ASSERT_EQ(mkdir((dir + "/sub.m2v").c_str(), 0700), 0);
    write_file(dir + "/bad.m1v", std::string("\x00\x00\x01\xb3", 4));
    write_file(dir + "/fifo.m1v", std::string("\x00\x00\x01\xb3", 4));
    ASSERT_EQ(mkfifo((dir + "/fifo.m1v.framemd5").c_str(), 0600), 0);
    write_file(dir + "/bad.m1v.framemd5",
               "#format: frame checksums\n0, 0, 0, 1, 38016, 901aad7c3403276641a7dc29cebc74d8\n"
               "0, 1, 1, 1, 38016 only five columns\n");
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a[0] == '@'   ? sample_path(a.substr(1))
                       : a[0] == '%' ? dir + "/" + a.substr(1)
                                     : a);
    ConfResult run = check(args);
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("pass"), std::string::npos) << "a stream ran: " << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Args, ::testing::ValuesIn(kArgCases),
                         [](const ::testing::TestParamInfo<ArgCase> &info) {
                             return std::string(info.param.name);
                         });

// Both programs answer --version and --help from main() with exit 0 and
// nothing on stderr, without a server or a session's objects.
TEST_F(CheckTest, VersionAndHelpOfBothPrograms) {
    for (const char *program : {ZENDRAL_CHECK_BIN, ZENDRAL_SERVER_BIN}) {
        std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        ConfResult version = conf_run({program, "--version"}, session, dir, "version");
        EXPECT_EQ(version.code, 0) << version.err;
        EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
        EXPECT_EQ(version.err, "");
        ConfResult help = conf_run({program, "--help"}, session, dir, "help");
        EXPECT_EQ(help.code, 0) << help.err;
        EXPECT_EQ(help.out.rfind("Usage: " + name + " [OPTION]...", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        // A bad option: exit 2, one line, no usage.
        ConfResult bad = conf_run({program, "--frobnicate"}, session, dir, "bad");
        EXPECT_EQ(bad.code, 2);
        EXPECT_EQ(bad.err, name + ": unknown option --frobnicate; see " + name + " --help\n");
    }
    EXPECT_TRUE(conf_session_leftovers(session).empty());
}

// Every extension the kinds are told by (the client's dialog offers .mp1
// and .mp2 too), in any case, reaches the server as its kind code (the synthetic server's record
// shows the reset parameters).
TEST_F(CheckTest, KindFromTheExtension) {
    start_server(
        {"--backend", "synth", "--width", "64", "--height", "64", "--record", dir + "/record.txt"});
    const struct {
        const char *ext;
        int kind;
    } exts[] = {{"264", 0}, {"H264", 0}, {"avc", 0}, {"26l", 0}, {"jsv", 0}, {"VC1", 1},
                {"m1v", 2}, {"mp1", 2},  {"m2v", 3}, {"Mpv", 3}, {"MP2", 3}};
    // The synthetic source answers EndOfStream at once: the idle rule.
    std::vector<std::string> args = {"--stop-after", "1", "--no-compare", "--idle-timeout", "2000"};
    for (const auto &e : exts) {
        std::string path = dir + "/clip." + e.ext;
        write_file(path, std::string("\x00\x00\x01\xb3\x00\x00\x01\xb8", 8));
        args.push_back(path);
    }
    ConfResult run = check(args);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> resets =
        lines_with(test_read_file(dir + "/record.txt"), "reset-stream");
    ASSERT_EQ(resets.size(), std::size(exts));
    for (size_t i = 0; i < resets.size(); i++)
        EXPECT_NE(resets[i].find("params=1,0," + std::to_string(exts[i].kind) + ","),
                  std::string::npos)
            << exts[i].ext << ": " << resets[i];
}

// --probe against the real server: every object as the protocol needs it.
TEST_F(CheckTest, ProbeOfTheRealServer) {
    start_server({"--backend", "synth"});
    ConfResult run = check({"--probe"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "as the protocol needs").size(), 6u) << run.out;
    EXPECT_EQ(lines_with(run.out, "manual-reset").size(), 1u) << run.out;
    EXPECT_NE(run.out.find("\"QorStopDecoding\" is there and manual-reset"), std::string::npos);
}

TEST_F(CheckTest, ProbeWithoutServer) {
    ConfResult run = check({"--probe"});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("Server not running!"), std::string::npos) << run.out;
}

namespace {

struct ProbeCase {
    const char *name;
    std::vector<std::string> peer_args;
    const char *finding; // the line that names the fault
};

const ProbeCase kProbeCases[] = {
    {"ManualExec", {"--flip", "QorExec"}, "\"QorExec\" is manual-reset, but the protocol needs"},
    {"ManualDone", {"--flip", "QorDone"}, "\"QorDone\" is manual-reset"},
    {"AutoStopDecoding",
     {"--flip", "QorStopDecoding"},
     "\"QorStopDecoding\" is auto-reset, but the protocol needs it manual-reset: an auto-reset "
     "QorStopDecoding lets the client's own poll eat its reset requests"},
    {"ManualRequested", {"--flip", "QorRequested"}, "\"QorRequested\" is manual-reset"},
    {"ManualAvailable",
     {"--flip", "QorAvailable"},
     "a manual-reset QorAvailable lets the client read pictures before they are written"},
    {"MissingDone", {"--leave-out", "QorDone"}, "\"QorDone\" is missing"},
    {"ShortBlock", {"--block-size", "4096"}, "has 4096 bytes, fewer than the 13828120"},
};

void PrintTo(const ProbeCase &c, std::ostream *os) {
    *os << c.name;
}

class Probe : public CheckTest, public ::testing::WithParamInterface<ProbeCase> {};

} // namespace

// Each wrong object is named, --probe fails, and a stream run does not start
// on such a server (its stream is reported as not run, with the reason).
TEST_P(Probe, CatchesTheWrongObject) {
    const ProbeCase &c = GetParam();
    start_peer(c.peer_args);
    ConfResult probe = check({"--probe"}, "probe");
    EXPECT_NE(probe.out.find(c.finding), std::string::npos) << probe.out << probe.err;
    EXPECT_EQ(lines_with(probe.out, "as the protocol needs").size(), 5u) << probe.out;
    ConfResult run = check({"--quiet", sample_path("testsrc2-176x144.m1v")}, "run");
    if (std::string(c.name) == "ShortBlock") {
        EXPECT_EQ(probe.code, 1);
        EXPECT_EQ(run.code, 3) << run.err; // the client cannot map it
    } else {
        EXPECT_EQ(probe.code, 1);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.finding), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("not run:"), std::string::npos) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase> &info) {
                             return std::string(info.param.name);
                         });

// zendral-check's verdicts a CI can trust, end to end: what was not
// compared is never a pass, a run that compared nothing says so (exit 7),
// one vector's missing input does not stop the others, and a bad report path
// ends the run before anything is sent while every other report is written.
#include "tests/check/check_proc_fixture.h"

#include <sys/stat.h>

namespace {

std::string vector_json(const std::string &name, const std::string &file, const std::string &md5) {
    return "{\"name\": \"" + name + "\", \"input_file\": \"" + file +
           "\", \"output_format\": \"yuv420p\", \"result\": \"" + md5 + "\"}";
}

// An H.264 suite in `dir`: `count` vectors of the H.264 sample repeated
// 20 times (800 pictures: long enough that a synthetic server, which answers
// every unit at once, still hands out pictures before EndOfStream's
// answer), vector i with MD5 "i" repeated; `missing` adds one vector whose
// input is not there.
std::string h264_suite(const std::string &dir, int count, bool missing) {
    std::string clip;
    for (int i = 0; i < 20; i++)
        clip += test_read_file(sample_path("testsrc2-320x180.264"));
    write_file(dir + "/clip.264", clip);
    std::string vectors;
    for (int i = 0; i < count; i++)
        vectors += (i ? ", " : "") + vector_json("V" + std::to_string(i), "clip.264",
                                                 std::string(32, (char)('0' + i)));
    if (missing)
        vectors += ", " + vector_json("Gone", "gone.264", std::string(32, 'a'));
    const std::string path = dir + "/suite.json";
    write_file(path,
               "{\"name\": \"mini\", \"codec\": \"H.264\", \"test_vectors\": [" + vectors + "]}\n");
    return path;
}

} // namespace

class Verdicts : public CheckTest {};

// --stop-after in a suite: the whole output's MD5 cannot be compared, so
// every vector is "not checked" (never passed), in the terminal report and
// the JUnit file, and the run says nothing was checked (exit 7), against a
// synthetic server whose pictures match no suite hash.
TEST_F(Verdicts, StoppedSuiteVectorsAreNotChecked) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    const std::string suite = h264_suite(dir, 4, false);
    ConfResult run = check({"--fluster-suite", suite, "--idle-timeout", "5000", "--stop-after", "3",
                            "--junit", dir + "/junit.xml"});
    EXPECT_EQ(run.code, 7) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "not checked V").size(), 4u) << run.out;
    EXPECT_NE(run.out.find("0 passed, 0 failed, 0 skipped, 4 not checked"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("nothing was checked"), std::string::npos) << run.err;
    const std::string junit = test_read_file(dir + "/junit.xml");
    EXPECT_EQ(lines_with(junit, "<skipped message=\"not checked: stopped after 3").size(), 4u)
        << junit;
    EXPECT_NE(junit.find("skipped=\"4\""), std::string::npos) << junit;
    // --reference in suite mode is refused, not ignored.
    ConfResult reference = check({"--fluster-suite", suite, "--reference"}, "reference");
    EXPECT_EQ(reference.code, 2) << reference.out << reference.err;
    EXPECT_NE(reference.err.find("--reference goes not with --fluster-suite"), std::string::npos)
        << reference.err;
}

// Runs that compare nothing end with exit 7, with or without a server: a
// suite of a codec the protocol does not carry, a suite with no vectors, a
// stream with no expectation at all. --no-compare asks for a protocol-only
// run, which passes.
TEST_F(Verdicts, NothingCheckedIsExitSeven) {
    write_file(dir + "/hevc.json", "{\"name\": \"h\", \"codec\": \"H.265\", \"test_vectors\": [" +
                                       vector_json("A", "a.bit", std::string(32, 'a')) + "]}");
    write_file(dir + "/empty.json",
               "{\"name\": \"e\", \"codec\": \"H.264\", \"test_vectors\": []}");
    const std::string bare = dir + "/bare.264"; // no .framemd5 beside it
    write_file(bare, test_read_file(sample_path("testsrc2-320x180.264")));
    // Nothing to send: no server is needed, and none is asked for.
    for (const char *suite : {"/hevc.json", "/empty.json"}) {
        ConfResult run = check({"--fluster-suite", dir + suite}, "suite");
        EXPECT_EQ(run.code, 7) << suite << ": " << run.out << run.err;
        EXPECT_NE(run.err.find("nothing was checked"), std::string::npos) << run.err;
    }
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult none = check({"--idle-timeout", "5000", "--stop-after", "2", bare}, "none");
    EXPECT_EQ(none.code, 7) << none.out << none.err;
    EXPECT_EQ(lines_with(none.out, "not checked bare.264").size(), 1u) << none.out;
    EXPECT_NE(none.out.find("no expectation"), std::string::npos) << none.out;
    ConfResult protocol =
        check({"--idle-timeout", "5000", "--stop-after", "2", "--no-compare", bare}, "protocol");
    EXPECT_EQ(protocol.code, 0) << protocol.out << protocol.err;
}

// One vector's input is missing: that vector is an error that names where
// it was looked for, in the terminal report and the JUnit file; the other
// vectors still run, and the run ends with exit 1. A suite of nothing but
// missing inputs needs no server to say so.
TEST_F(Verdicts, MissingVectorInputIsThatVectorsError) {
    const std::string suite = h264_suite(dir, 2, true);
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult run = check({"--fluster-suite", suite, "--idle-timeout", "5000", "--stop-after", "2",
                            "--junit", dir + "/junit.xml"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::vector<std::string> gone = lines_with(run.out, "Gone");
    ASSERT_EQ(gone.size(), 1u) << run.out;
    EXPECT_EQ(gone[0].rfind("error", 0), 0u) << gone[0];
    EXPECT_NE(gone[0].find(dir + "/gone.264"), std::string::npos) << gone[0];
    EXPECT_NE(lines_with(run.out, "V1")[0].find(" 2 pictures"), std::string::npos) << run.out;
    const std::string junit = test_read_file(dir + "/junit.xml");
    EXPECT_NE(junit.find("<error type=\"error\" message=\"input of Gone"), std::string::npos)
        << junit;
    ASSERT_EQ(conf_stop_server(server), 0);
    write_file(dir + "/gone.json", "{\"name\": \"g\", \"codec\": \"H.264\", \"test_vectors\": [" +
                                       vector_json("Gone", "gone.264", std::string(32, 'a')) +
                                       "]}");
    ConfResult alone = check({"--fluster-suite", dir + "/gone.json"}, "alone");
    EXPECT_EQ(alone.code, 1) << alone.out << alone.err;
    EXPECT_NE(alone.out.find("gone.264"), std::string::npos) << alone.out;
}

// Report paths: one that cannot be made ends the run with exit 2 before the
// first stream (no server is there: trying to run would give 3); one that
// fails only when written does not keep the others from being written.
TEST_F(Verdicts, ReportFilesOpenedFirstAndAllWritten) {
    const std::string stream = sample_path("testsrc2-320x180.264");
    const struct {
        const char *option, *path;
    } bad[] = {{"--junit", "/nonexistent/j.xml"},
               {"--summary", "/nonexistent/s.md"},
               {"--html", "/nonexistent/html"}};
    for (const auto &b : bad) {
        ConfResult run = check({b.option, b.path, stream}, "bad");
        EXPECT_EQ(run.code, 2) << b.option << ": " << run.out << run.err;
        EXPECT_NE(run.err.find(std::string(b.option) + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("/nonexistent/"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("no server"), std::string::npos) << run.err;
    }
    // --list runs nothing and writes no report: a file there is left alone.
    write_file(dir + "/kept.xml", "kept");
    ConfResult list = check({"--list", "--junit", dir + "/kept.xml", stream}, "list");
    EXPECT_EQ(list.code, 0) << list.out << list.err;
    EXPECT_EQ(test_read_file(dir + "/kept.xml"), "kept");
    // The JUnit file's place is taken by a folder while the run goes on (the
    // server's late reset acknowledgement keeps it going): that report
    // fails when it is put in place, the other two are written.
    start_server({"--backend", "synth", "--width", "64", "--height", "48", "--ack-delay-ms", "1500",
                  "--record", dir + "/record.txt"});
    ConfProc proc = conf_start({ZENDRAL_CHECK_BIN, "--no-compare", "--idle-timeout", "5000",
                                "--stop-after", "2", "--junit", dir + "/j.xml", "--summary",
                                dir + "/s.md", "--html", dir + "/html", stream},
                               session, dir + "/late.out", dir + "/late.err");
    ASSERT_TRUE(record_shows("reset-stream")) << test_read_file(dir + "/late.err");
    ASSERT_EQ(mkdir((dir + "/j.xml").c_str(), 0700), 0);
    EXPECT_EQ(conf_wait(proc, 30000), 2) << test_read_file(dir + "/late.err");
    const std::string err = test_read_file(dir + "/late.err");
    EXPECT_NE(err.find("--junit: refused: " + dir + "/j.xml is a directory now"), std::string::npos)
        << err;
    EXPECT_NE(test_read_file(dir + "/s.md").find("testsrc2-320x180.264"), std::string::npos);
    EXPECT_NE(test_read_file(dir + "/html/index.html").find("</html>"), std::string::npos);
}

// A full-range H.264 stream (x264's yuvj420p): the server hands out the
// decoder's samples, and --reference expects the same samples, so every
// picture is equal (a conversion to limited range made each one differ).
TEST_F(Verdicts, FullRangeStreamAgreesWithTheReference) {
    if (!ZENDRAL_HAVE_AV_BACKEND || !conf_in_path("ffmpeg"))
        GTEST_SKIP() << "needs the server's libavcodec backend and ffmpeg";
    const std::string stream = dir + "/gray.264";
    ConfResult made = conf_run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=96x64:rate=25", "-frames:v", "20", "-c:v", "libx264",
                                "-pix_fmt", "yuvj420p", stream},
                               session, dir, "ffmpeg");
    if (made.code != 0)
        GTEST_SKIP() << "ffmpeg has no libx264: " << made.err;
    start_server({"--backend", "av"});
    ConfResult run = check({"--reference", "--quiet", stream});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("1 passed"), std::string::npos) << run.out;
}

// A suite vector whose whole-output MD5 differs is located with the
// reference decoder, in every report: against the synthetic server its
// first picture differs from the reference's (named, with the reference
// picture in the HTML report); against the real decoder every picture
// equals the reference's, and the report says the suite's MD5 is what
// differs. The synthetic server's picture count depends on timing (it
// answers EndOfStream at once), so --save keeps the first run's own picture
// hashes: a second whole run would differ from it.
TEST_F(Verdicts, WholeOutputFailureLocated) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the reference decoder (libavcodec)";
    const std::string suite = h264_suite(dir, 1, false);
    start_server({"--backend", "synth", "--width", "320", "--height", "180"});
    ConfResult synth =
        check({"--fluster-suite", suite, "--junit", dir + "/junit.xml", "--summary",
               dir + "/summary.md", "--html", dir + "/html", "--save", dir + "/run.txt"},
              "synth");
    EXPECT_EQ(synth.code, 1) << synth.out << synth.err;
    const char *located = "picture 0 is the first that differs from the reference decoder";
    EXPECT_NE(synth.out.find(located), std::string::npos) << synth.out;
    EXPECT_NE(test_read_file(dir + "/junit.xml").find(located), std::string::npos);
    EXPECT_NE(test_read_file(dir + "/summary.md").find("picture 0 differs: reference MD5 "),
              std::string::npos)
        << test_read_file(dir + "/summary.md");
    const std::string html = test_read_file(dir + "/html/index.html");
    EXPECT_NE(html.find("s1-expected.png"), std::string::npos) << html;
    ASSERT_EQ(conf_stop_server(server), 0);

    start_server({"--backend", "av"});
    ConfResult av = check({"--fluster-suite", suite}, "av");
    EXPECT_EQ(av.code, 1) << av.out << av.err;
    EXPECT_NE(av.out.find("the server's output equals the reference decoder's; the suite's "
                          "expected MD5 differs"),
              std::string::npos)
        << av.out;
}

// A server whose output differs from run to run (--vary-picture 3 changes
// picture 2 of every second stream, as a damaged stream under many decoder
// threads may): locating runs the vector again, and the difference between
// the two runs is its own finding; "equals the reference" is said only of
// the output that was judged. Two vectors of one clip, a fresh server per
// case so that the streams' turns are known: without --save the first run
// has no picture hashes, so the second run (varied) is the one compared
// whole; with --save V0's own hashes are judged (equal to the reference) and
// V1's varied output is located, then run a third time (not varied).
TEST_F(Verdicts, OutputThatDiffersBetweenRunsIsItsOwnFinding) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the reference decoder (libavcodec)";
    write_file(dir + "/clip.264", test_read_file(sample_path("testsrc2-320x180.264")));
    const std::string zeros(32, '0');
    write_file(dir + "/suite.json",
               "{\"name\": \"mini\", \"codec\": \"H.264\", \"test_vectors\": [" +
                   vector_json("V0", "clip.264", zeros) + ", " +
                   vector_json("V1", "clip.264", zeros) + "]}\n");
    const char *whole = "the server's output differs between two runs of the vector: MD5 ";
    const char *picture = "picture 2 is the first that differs from the reference decoder's; "
                          "the server's output differs between two runs of the vector: "
                          "picture 2's MD5 ";
    const char *equal = "the server's output equals the reference decoder's";
    struct Case {
        bool save;
        const char *v0, *v1; // in each vector's line
        const char *v0_not;  // never in V0's line
    } cases[] = {
        {false, whole, whole, "reference decoder"},
        {true, equal, picture, "between two runs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.save ? "--save" : "no picture hashes");
        start_server({"--backend", "av", "--vary-picture", "3"});
        std::vector<std::string> args = {"--fluster-suite", dir + "/suite.json"};
        if (c.save)
            args.insert(args.end(), {"--save", dir + "/run.txt"});
        ConfResult run = check(args, c.save ? "save" : "plain");
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        const auto v0 = lines_with(run.out, " V0 "), v1 = lines_with(run.out, " V1 ");
        ASSERT_EQ(v0.size(), 1u) << run.out << run.err;
        ASSERT_EQ(v1.size(), 1u) << run.out;
        EXPECT_NE(v0[0].find(c.v0), std::string::npos) << v0[0];
        EXPECT_EQ(v0[0].find(c.v0_not), std::string::npos) << v0[0];
        EXPECT_NE(v1[0].find(c.v1), std::string::npos) << v1[0];
        EXPECT_EQ(v1[0].find(equal), std::string::npos) << v1[0];
        ASSERT_EQ(conf_stop_server(server), 0);
    }
}

// The count against the expectation, against the real decoder: every
// picture right but the tail missing fails and names the first missing
// picture; a picture beyond the list fails; a run stopped early on
// purpose holds only the pictures it took.
TEST_F(Verdicts, PictureCountAgainstTheExpectation) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    const std::string stream = sample_path("testsrc2-320x180.264");
    const std::string truth = test_read_file(stream + ".framemd5");
    const size_t last = truth.rfind("\n0,", truth.size() - 2);
    ASSERT_NE(last, std::string::npos);
    write_file(dir + "/longer.framemd5", truth + "0,         40,         40,        1,    86400, " +
                                             std::string(32, 'e') + "\n");
    write_file(dir + "/shorter.framemd5", truth.substr(0, last + 1));
    write_file(dir + "/same.framemd5", truth);
    start_server({"--backend", "av"});
    const struct {
        const char *why, *file;
        std::vector<std::string> more;
        int code;
        const char *says;
    } rows[] = {
        {"every picture as listed", "same", {}, 0, "pass "},
        {"the tail missing", "longer", {}, 1, "40 pictures, 41 expected from "},
        {"a picture beyond the list", "shorter", {}, 1, "1 of 40 pictures differ from "},
        {"stopped early on purpose", "longer", {"--stop-after", "5"}, 0, "pass "},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = {"--quiet",
                                         "--compare",
                                         dir + "/" + row.file + ".framemd5",
                                         "--junit",
                                         dir + "/" + row.file + ".xml",
                                         stream};
        args.insert(args.begin(), row.more.begin(), row.more.end());
        ConfResult run = check(args, row.file);
        EXPECT_EQ(run.code, row.code) << row.why << "\n" << run.out << run.err;
        if (row.code != 0) {
            EXPECT_NE(run.out.find(row.says), std::string::npos) << row.why << "\n" << run.out;
            EXPECT_NE(test_read_file(dir + "/" + row.file + ".xml").find("failures=\"1\""),
                      std::string::npos)
                << row.why;
        }
    }
    ConfResult tail = check({"--compare", dir + "/longer.framemd5", "--quiet", stream}, "tail");
    EXPECT_NE(tail.out.find("picture 40 is missing"), std::string::npos) << tail.out;
}

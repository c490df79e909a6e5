// zendral-check's words, end to end: a skipped vector keeps its suite's
// kind, a failure is said once where stdout and stderr are one file, a
// --compare-run change names the FrameHeader fields that changed, "no
// server" names the session looked in, and the --idle-timeout hint comes
// only where the pictures taken were right.
#include "tests/check/check_proc_fixture.h"

class Details : public CheckTest {};

// An H.264 vector in 10-bit 4:2:2 is skipped as an H.264 vector: the kind in
// its line and in its JUnit classname.
TEST_F(Details, SkippedVectorKeepsItsKind) {
    write_file(dir + "/hi.json",
               "{\"name\": \"mini\", \"codec\": \"H.264\", \"test_vectors\": [{\"name\": "
               "\"Hi422\", \"input_file\": \"hi.264\", \"output_format\": \"yuv422p10le\", "
               "\"result\": \"" +
                   std::string(32, 'a') + "\"}]}");
    ConfResult run = check({"--fluster-suite", dir + "/hi.json", "--junit", dir + "/j.xml"});
    EXPECT_EQ(run.code, 7) << run.out << run.err;
    std::vector<std::string> line = lines_with(run.out, "Hi422");
    ASSERT_EQ(line.size(), 1u) << run.out;
    EXPECT_NE(line[0].find(" H.264 "), std::string::npos) << line[0];
    EXPECT_NE(test_read_file(dir + "/j.xml").find("classname=\"mini.H264\""), std::string::npos);
}

// With 2>&1, the whole output's failure is said once, in its stream's line,
// without pointing back at another line.
TEST_F(Details, MergedOutputSaysAFailureOnce) {
    std::string clip;
    for (int i = 0; i < 20; i++)
        clip += test_read_file(sample_path("testsrc2-320x180.264"));
    write_file(dir + "/clip.264", clip);
    write_file(dir + "/s.json", "{\"name\": \"m\", \"codec\": \"H.264\", \"test_vectors\": "
                                "[{\"name\": \"V0\", \"input_file\": \"clip.264\", "
                                "\"output_format\": \"yuv420p\", \"result\": \"" +
                                    std::string(32, '0') + "\"}]}");
    start_server({"--backend", "synth", "--width", "320", "--height", "180"});
    const std::string command =
        std::string(ZENDRAL_CHECK_BIN) + " --fluster-suite '" + dir + "/s.json' 2>&1";
    ConfResult run = conf_run({"sh", "-c", command}, session, dir, "merged");
    EXPECT_EQ(run.code, 1) << run.out;
    const std::string text = lines_with(run.out, "the suite has").size() > 0
                                 ? "the suite has 00000000000000000000000000000000"
                                 : "no picture came for the whole stream";
    const std::vector<std::string> said = lines_with(run.out, text);
    ASSERT_EQ(said.size(), 1u) << run.out;
    EXPECT_EQ(said[0].rfind("fail", 0), 0u) << "the stream's line says it: " << said[0];
    EXPECT_EQ(run.out.find("(said above)"), std::string::npos) << run.out;
}

// --compare-run names the FrameHeader fields that changed, and a stream
// whose pictures are the same but fewer or more says so, not "0 pictures
// changed".
TEST_F(Details, CompareRunNamesWhatChanged) {
    const std::string stream = sample_path("testsrc2-320x180.264");
    auto args = [&](const char *count, std::vector<std::string> more) {
        std::vector<std::string> a = {"--idle-timeout", "5000", "--no-compare",
                                      "--stop-after",   count,  stream};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ASSERT_EQ(check(args("3", {"--save", dir + "/run.txt"}), "save").code, 0);
    ConfResult more = check(args("4", {"--compare-run", dir + "/run.txt"}), "more");
    EXPECT_EQ(more.code, 1) << more.out << more.err;
    EXPECT_NE(more.out.find("4 pictures, " + dir + "/run.txt had 3; the first 3 are unchanged"),
              std::string::npos)
        << more.out;
    EXPECT_EQ(more.out.find("0 pictures changed"), std::string::npos) << more.out;
    ASSERT_EQ(conf_stop_server(server), 0);
    start_server({"--backend", "synth", "--width", "64", "--height", "50"});
    ConfResult taller = check(args("3", {"--compare-run", dir + "/run.txt"}), "taller");
    EXPECT_EQ(taller.code, 1) << taller.out << taller.err;
    EXPECT_NE(taller.out.find("picture 0: its FrameHeader: Height 50, was 48 (NV12 "),
              std::string::npos)
        << taller.out;
}

// "Server not running!" says which session was looked in.
TEST_F(Details, NoServerNamesTheSession) {
    ConfResult run = check({sample_path("testsrc2-320x180.264")});
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("Server not running! (looked in KOBJ_SESSION \"" + session + "\")"),
              std::string::npos)
        << run.err;
}

// The expectation of another stream (--compare with the MPEG-2 sample's
// framemd5 for the MPEG-1 sample): its pictures differ and are fewer, and
// the hint that the server may answer EndOfStream too early would mislead.
TEST_F(Details, NoIdleHintForAnotherStreamsExpectation) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    start_server({"--backend", "av"});
    ConfResult run = check({"--compare", sample_path("testsrc2-320x180.264.framemd5"),
                            sample_path("testsrc2-176x144.m1v")});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("30 pictures, expected 40"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("--idle-timeout"), std::string::npos) << run.err;
}

// --quiet is what a CI log needs: with 2>&1, one line for the stream that
// did not pass and the summary, none per differing picture; without it the
// first differing pictures are named one by one as well, and the stream's
// outcome still comes once.
TEST_F(Details, QuietSaysAFailedStreamInOneLine) {
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    // The real decoder's hashes: every synthetic picture differs from them.
    // The synthetic server answers EndOfStream at once: the pictures are
    // taken until --stop-after.
    const std::string args = " --idle-timeout 5000 --stop-after 12 --compare '" +
                             sample_path("testsrc2-320x180.264.framemd5") + "' '" +
                             sample_path("testsrc2-320x180.264") + "' 2>&1";
    const struct {
        const char *tag;
        const char *options;
        bool picture_notes;
    } rows[] = {
        {"quiet", " --quiet", false},
        {"loud", "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tag);
        ConfResult run = conf_run({"sh", "-c", std::string(ZENDRAL_CHECK_BIN) + row.options + args},
                                  session, dir, row.tag);
        EXPECT_EQ(run.code, 1) << run.out;
        EXPECT_EQ(!lines_with(run.out, ": picture ").empty(), row.picture_notes) << run.out;
        EXPECT_EQ(lines_with(run.out, "pictures differ from").size(), 1u) << run.out;
        if (!row.picture_notes) {
            size_t lines = 0;
            for (char c : run.out)
                lines += c == '\n';
            // The stream's line, "summary:" and its "server:" line.
            EXPECT_EQ(lines, 3u) << run.out;
        }
    }
}

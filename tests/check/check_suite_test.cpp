// zendral-check --fluster-suite and the report files, end to end against
// the real server: passes, a wrong whole-output hash named, vectors that
// cannot be checked skipped (never passed), a malformed suite named by line.
#include "tests/check/check_proc_fixture.h"

#include <sys/stat.h>

namespace {

// ffmpeg's MD5 of the whole decoded output in yuv420p, as Fluster's suites
// hold it; "" when ffmpeg fails.
std::string ffmpeg_yuv420p_md5(const std::string &session, const std::string &dir,
                               const std::string &path, const std::string &tag) {
    ConfResult r = conf_run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                             "-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-f", "md5", "-"},
                            session, dir, tag);
    size_t at = r.out.find("MD5=");
    return r.code == 0 && at != std::string::npos ? r.out.substr(at + 4, 32) : "";
}

std::string vector_json(const std::string &name, const std::string &file, const std::string &format,
                        const std::string &md5) {
    return "{\"name\": \"" + name + "\", \"input_file\": \"" + file + "\", \"output_format\": \"" +
           format + "\", \"result\": \"" + md5 + "\"}";
}

} // namespace

class Suite : public CheckTest {};

// An MPEG-2 suite laid out as Fluster downloads it (RESOURCES/<suite>/
// <vector>/<input>): two vectors pass, one with a wrong hash fails and is
// named in every report, one in yuv422p is skipped with its reason.
TEST_F(Suite, FlusterSuiteWithReports) {
    if (!ZENDRAL_HAVE_AV_BACKEND || !conf_in_path("ffmpeg"))
        GTEST_SKIP() << "needs the server's libavcodec backend and ffmpeg";
    const char *files[] = {"testsrc2-320x240.m2v", "testsrc2-352x288-tff.m2v"};
    std::string vectors;
    const std::string res = dir + "/res";
    mkdir(res.c_str(), 0700);
    mkdir((res + "/mini").c_str(), 0700);
    for (int i = 0; i < 4; i++) {
        std::string name = "V"; // appended: GCC 12 warns on "V" + string (-Wrestrict)
        name += std::to_string(i);
        mkdir((res + "/mini/" + name).c_str(), 0700);
        const std::string input = files[i % 2];
        ASSERT_EQ(
            symlink(sample_path(input).c_str(), (res + "/mini/" + name + "/" + input).c_str()), 0);
        std::string md5 = ffmpeg_yuv420p_md5(session, dir, sample_path(input), name);
        ASSERT_EQ(md5.size(), 32u);
        if (i == 2)
            md5 = std::string(32, '0');
        vectors += (i ? ", " : "") + vector_json(name, input, i == 3 ? "yuv422p" : "yuv420p", md5);
    }
    write_file(dir + "/mini.json", "{\"name\": \"mini\", \"codec\": \"MPEG2_VIDEO\", "
                                   "\"description\": \"four vectors\",\n\"test_vectors\": [" +
                                       vectors + "]}\n");
    start_server({"--backend", "av"});
    ConfResult run =
        check({"--fluster-suite", dir + "/mini.json", "--resources", res, "--junit",
               dir + "/junit.xml", "--summary", dir + "/summary.md", "--html", dir + "/html"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "V0")[0].rfind("pass", 0), 0u) << run.out;
    EXPECT_EQ(lines_with(run.out, "V1")[0].rfind("pass", 0), 0u) << run.out;
    EXPECT_EQ(lines_with(run.out, "V2")[0].rfind("fail", 0), 0u) << run.out;
    EXPECT_NE(lines_with(run.out, "V2")[0].find("whole output's MD5"), std::string::npos);
    EXPECT_EQ(lines_with(run.out, "V3")[0].rfind("skip", 0), 0u) << run.out;
    EXPECT_NE(lines_with(run.out, "V3")[0].find("yuv422p"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("4 streams, 2 passed, 1 failed, 1 skipped"), std::string::npos);

    const std::string junit = test_read_file(dir + "/junit.xml");
    EXPECT_NE(junit.find("<testsuite name=\"mini\""), std::string::npos) << junit;
    EXPECT_EQ(lines_with(junit, "<testcase ").size(), 4u) << junit;
    EXPECT_NE(junit.find("<failure"), std::string::npos) << junit;
    EXPECT_NE(junit.find("<skipped"), std::string::npos) << junit;
    EXPECT_NE(test_read_file(dir + "/summary.md").find("V2"), std::string::npos);
    EXPECT_NE(test_read_file(dir + "/html/index.html").find("V2"), std::string::npos);
}

// A suite that cannot be read or parsed: exit 2, the message names the line.
// A missing input is its vector's error (exit 1), naming the vector. Nothing
// runs (no server is there: 3 would show a run was tried).
TEST_F(Suite, BadSuiteFiles) {
    write_file(dir + "/broken.json",
               "{\"name\": \"b\",\n\"codec\": \"H.264\",\n\"test_vectors\": [\n"
               "  {\"name\": \"x\",, }\n]}\n");
    write_file(dir + "/missing.json",
               "{\"name\": \"m\", \"codec\": \"H.264\", \"test_vectors\": [" +
                   vector_json("gone", "gone.264", "yuv420p", std::string(32, 'a')) + "]}");
    const struct {
        std::string file;
        int code;
        const char *message;
    } cases[] = {{dir + "/broken.json", 2, "broken.json:4"},
                 {dir + "/missing.json", 1, "input of gone"},
                 {dir + "/no-such.json", 2, "no-such.json"}};
    for (const auto &c : cases) {
        ConfResult run = check({"--fluster-suite", c.file});
        EXPECT_EQ(run.code, c.code) << c.file << ": " << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    }
}

// A suite of a codec the protocol does not carry: every vector skipped with
// the reason, none passed, and the run says nothing was checked (exit 7).
TEST_F(Suite, UncheckableCodecIsSkipped) {
    write_file(dir + "/hevc.json",
               "{\"name\": \"h\", \"codec\": \"H.265\", \"test_vectors\": [" +
                   vector_json("A", "a.bit", "yuv420p", std::string(32, 'a')) + ", " +
                   vector_json("B", "b.bit", "yuv420p", std::string(32, 'b')) + "]}");
    start_server({"--backend", "synth"});
    ConfResult run = check({"--fluster-suite", dir + "/hevc.json"});
    EXPECT_EQ(run.code, 7) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "skip    ").size(), 2u) << run.out;
    EXPECT_NE(run.out.find("H.265"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 passed, 0 failed, 2 skipped"), std::string::npos) << run.out;
}

// A suite vector's verdict needs only its whole-output hash, so its pictures
// are converted only where something shows the client's bitmap: the picture
// lines and a results file still carry the same bitmap hashes as a lone
// stream's run.
TEST_F(Suite, BitmapHashesWhereAReportShowsThem) {
    std::string units;
    for (int i = 0; i < 8; i++)
        units += std::string("\0\0\1\x09\x10", 5);
    mkdir((dir + "/s").c_str(), 0700);
    mkdir((dir + "/s/V").c_str(), 0700);
    write_file(dir + "/s/V/v.264", units);
    write_file(dir + "/suite.json", "{\"name\": \"s\", \"codec\": \"H.264\", \"test_vectors\": [" +
                                        vector_json("V", "v.264", "yuv420p", std::string(32, 'a')) +
                                        "]}");
    start_server({"--backend", "synth", "--width", "64", "--height", "48"});
    ConfResult lone = check({"--pictures", "--no-compare", "--stop-after", "4", "--idle-timeout",
                             "5000", dir + "/s/V/v.264"});
    ASSERT_EQ(lone.code, 0) << lone.out << lone.err;
    std::vector<std::string> want;
    for (const std::string &line : lines_with(lone.out, " 64 48 64 0 "))
        want.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_EQ(want.size(), 4u) << lone.out;
    ConfResult lines =
        check({"--fluster-suite", dir + "/suite.json", "--resources", dir, "--pictures",
               "--stop-after", "4", "--idle-timeout", "5000", "--save", dir + "/run.txt"});
    const std::string saved = test_read_file(dir + "/run.txt");
    for (const std::string &md5 : want) {
        ASSERT_EQ(md5.size(), 32u) << lone.out;
        EXPECT_EQ(lines_with(lines.out, " " + md5).size(), 1u) << md5 << "\n" << lines.out;
        EXPECT_NE(saved.find(md5), std::string::npos) << md5 << "\n" << saved;
    }
}

// The JUnit and Markdown reports of a run with every verdict: what a CI
// system and a reader find in them, and that no name breaks their syntax.
#include "tests/check/check_fixture.h"
#include "tests/check/check_test_files.h"
#include "tests/support/read_file.h"
#include "check/report/check_junit.h"
#include "check/report/check_markdown.h"
#include "check/report/check_outputs.h"
#include "check/report/check_report.h"
#include "check/model/check_text.h"
#include "wire/shared_block.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

namespace {

std::string temp_path(const char *name) {
    return check_test_file(name);
}

// Output of an xmllint XPath query on the file ("" when it fails).
std::string xpath(const std::string &file, const std::string &query) {
    std::string cmd = "xmllint --xpath '" + query + "' '" + file + "' 2>/dev/null";
    std::string out = test_read_command(cmd);
    // xmllint ends a string result with a line break
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What check_put_xml and check_put_markdown make of `text`.
std::string escaped(void (*put)(FILE *, const char *), const char *text) {
    std::string path = temp_path("escape.txt");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "(cannot write " + path + ")";
    put(f, text);
    fclose(f);
    std::string out = test_read_file(path);
    remove(path.c_str());
    return out;
}

#define FFFD "\xEF\xBF\xBD"

// Every character XML 1.0 forbids, and those HTML calls a parse error,
// becomes U+FFFD in both writers; allowed neighbours are kept.
TEST(CheckText, ForbiddenCharactersAreReplaced) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"a\xEF\xBF\xBE"
         "b",
         "a" FFFD "b"}, // U+FFFE
        {"a\xEF\xBF\xBF"
         "b",
         "a" FFFD "b"},                   // U+FFFF
        {"\xF0\x9F\xBF\xBF", FFFD},       // U+1FFFF, a noncharacter
        {"\xEF\xB7\x90", FFFD},           // U+FDD0
        {"\xED\xA0\x80", FFFD FFFD FFFD}, // a surrogate: no UTF-8
        {"\x01\x1B"
         "x",
         FFFD FFFD "x"},                                            // C0 controls
        {"\x7F", FFFD},                                             // DEL
        {"\xC2\x85\xC2\x9B", FFFD FFFD},                            // C1 controls (NEL, CSI)
        {"\xC0\xAF", FFFD FFFD},                                    // an overlong "/"
        {"\xEF\xBF\xBD\xEF\xBF\xBC", FFFD "\xEF\xBF\xBC"},          // U+FFFD, U+FFFC allowed
        {"\xF0\x9F\x8E\xA5 \xC3\xA9", "\xF0\x9F\x8E\xA5 \xC3\xA9"}, // beyond the BMP, Latin-1
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, escaped(check_put_xml, c.text)) << c.text;
        EXPECT_EQ(c.want, escaped(check_put_markdown, c.text)) << c.text;
    }
    EXPECT_EQ("a\tb\nc" FFFD, escaped(check_put_xml, "a\tb\nc\r"));
}

// On a terminal and in a log a name shows its control characters escaped:
// it can neither overwrite a line, colour it nor retitle the window; a
// final line break stays, backslashes (Windows paths) stay as they are.
TEST(CheckText, TerminalSeesControlsEscaped) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"x\r\x1B[32mpass looks-fine\n", "x\\r\\e[32mpass looks-fine\n"},
        {"\x1B]0;owned\x07", "\\e]0;owned\\x07"}, // OSC: sets the window title
        {"a\nb\tc\n\n", "a\\nb\\tc\\n\n"},        // only the last line break is kept
        {"\x7F\xC2\x9B"
         "31m",
         "\\x7F\\u009B31m"},          // DEL; CSI as a C1 control
        {"\xFF\xC3(", "\\xFF\\xC3("}, // bytes that are not UTF-8
        {"C:\\suite\\caf\xC3\xA9.264", "C:\\suite\\caf\xC3\xA9.264"},
        // Direction controls: an override (U+202E) would show the rest of
        // the line reversed; every one of them is escaped, the neighbours
        // of each range (U+2029, U+202F, U+2065, U+206A, U+061B) are not.
        {"a\xE2\x80\xAEssap", "a\\u202Essap"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, escaped(check_put_terminal, c.text)) << c.text;
}

TEST(CheckJunit, CiSystemsFindEveryOutcome) {
    if (system("xmllint --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    CheckRunResult run;
    fixture_run(&run, "JVT-AVC_V1");
    std::string path = temp_path("junit.xml");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_JUNIT, path.c_str(), &run, why, sizeof why))
        << why;
    // Well-formed XML whatever the names hold.
    ASSERT_EQ(0, system(("xmllint --noout '" + path + "'").c_str())) << test_read_file(path);
    struct Query {
        const char *xpath, *want;
    } queries[] = {
        {"string(/testsuites/@tests)", "7"},
        {"string(/testsuites/testsuite/@name)", "JVT-AVC_V1"},
        {"string(/testsuites/testsuite/@failures)", "2"},
        {"string(/testsuites/testsuite/@errors)", "2"}, // the error and the time-out
        {"string(/testsuites/testsuite/@skipped)", "1"},
        {"string(/testsuites/testsuite/@time)", "9.500"},
        {"count(//testcase[@name and @classname and @time])", "7"},
        {"string(//testcase[2]/@classname)", "JVT-AVC_V1.H264"},
        {"string(//testcase[2]/@time)", "1.250"},
        {"string(//testcase[2]/failure/@message)",
         "picture 12 differs: expected MD5 0123456789abcdef0123456789abcdef, got "
         "fedcba9876543210fedcba9876543210"},
        {"string(//testcase[3]/failure/@message)",
         "whole output differs: expected MD5 00000000000000000000000000000000, got "
         "11111111111111111111111111111111"},
        // The message is said once: the element's text does not repeat it.
        {"string(//testcase[2]/failure)", ""},
        {"string(//testcase[5]/error)", ""},
        {"string(//testcase[4]/skipped/@message)", "output format yuv422p10le: not comparable"},
        {"string(//testcase[5]/error/@type)", "error"},
        {"string(//testcase[6]/error/@type)", "timeout"},
        {"count(//testcase[1]/*[self::failure or self::error or self::skipped])", "0"},
        // the control character and the stray byte become U+FFFD; the rest is intact
        {"string(//testcase[7]/@name)", "a<b>&\"c'|*_\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.264"},
    };
    for (const Query &q : queries)
        EXPECT_EQ(q.want, xpath(path, q.xpath)) << q.xpath;
    EXPECT_NE(std::string::npos,
              test_read_file(path).find("median 800 us, p99 2400 us, max 3100 us"));
    fixture_free(&run);
    remove(path.c_str());
}

TEST(CheckJunit, RunWithoutSuiteAndUnwritablePath) {
    CheckRunResult run;
    fixture_run(&run, "");
    run.stream_count = 1;
    std::string path = temp_path("plain.xml");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_JUNIT, path.c_str(), &run, why, sizeof why))
        << why;
    EXPECT_NE(std::string::npos, test_read_file(path).find("<testsuite name=\"zendral-check\""));
    EXPECT_NE(std::string::npos, test_read_file(path).find("classname=\"zendral-check.MPEG2\""));
    EXPECT_EQ(-1, check_output_write(CHECK_OUTPUT_JUNIT, "/nonexistent/dir/out.xml", &run, why,
                                     sizeof why));
    EXPECT_NE(nullptr, strstr(why, "(/nonexistent/dir/out.xml): ")) << why;
    run.stream_count = 7;
    fixture_free(&run);
    remove(path.c_str());
}

TEST(CheckMarkdown, FlusterStyleSummary) {
    CheckRunResult run;
    fixture_run(&run, "JVT-AVC_V1");
    std::string path = temp_path("summary.md");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_SUMMARY, path.c_str(), &run, why, sizeof why))
        << why;
    std::string md = test_read_file(path);
    const char *lines[] = {
        "## Test suite: JVT-AVC\\_V1\n",
        "|Test|Kind|Result|\n|-|-|-|\n",
        "|TOTAL||2/6|\n", // skipped vectors are not counted
        "|TOTAL TIME||9.500 s|\n",
        "|testsrc2-320x240.m2v|MPEG-2|✔️ pass|\n",
        "|testsrc2-320x180.264|H.264|❌ fail|\n",
        "|Hi422FR1\\_SONY\\_A|H.264|➖ skip|\n",
        "|slow.m1v|MPEG-1|⌛ timeout|\n",
        // a bar in a name must not open a new cell, nor markup reach the page
        "|a&lt;b\\>&amp;\"c'\\|\\*\\_",
        "|testsrc2-320x240.m2v|30|30|1.250|24.0|800 / 2400 / 3100|150 / 900 / 1200|\n",
        ("- **testsrc2-320x180.264** (fail): picture 12 differs: expected MD5 "
         "0123456789abcdef0123456789abcdef, got fedcba9876543210fedcba9876543210\n"),
        "- **broken.vc1** (error): protocol fault: picture 3 has Width 0\n",
    };
    for (const char *line : lines)
        EXPECT_NE(std::string::npos, md.find(line)) << "missing: " << line << "\nin:\n" << md;
    // every table row has as many cells as its header
    size_t at = 0;
    while ((at = md.find("\n|", at)) != std::string::npos) {
        size_t end = md.find('\n', at + 1);
        std::string row = md.substr(at + 1, end - at - 1);
        size_t bars = 0;
        for (size_t i = 0; i < row.size(); i++)
            bars += row[i] == '|' && (i == 0 || row[i - 1] != '\\');
        EXPECT_TRUE(bars == 4 || bars == 8) << row;
        at = end;
    }
    fixture_free(&run);
    remove(path.c_str());
}

} // namespace

namespace {

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A failure's words name each MD5 once: the whole output's hash pair as the
// check words it, a located picture's pair beside the whole output's.
TEST(CheckOutcome, NamesEachHashOnce) {
    CheckRunResult run;
    fixture_run(&run, "suite");
    CheckStreamResult *whole = &run.streams[2];
    check_set_text(&whole->reason,
                   "the whole output's MD5 (yuv420p, 30 pictures) is %s, the suite has %s",
                   whole->got_md5, whole->expected_md5);
    std::string text = check_outcome_text(whole);
    const char *line = text.c_str();
    EXPECT_EQ(1u, count_of(line, whole->expected_md5)) << line;
    EXPECT_EQ(1u, count_of(line, whole->got_md5)) << line;
    whole->first_diff = 4;
    strcpy(whole->expected_md5, "abababababababababababababababab");
    strcpy(whole->got_md5, "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd");
    text = check_outcome_text(whole);
    line = text.c_str();
    EXPECT_EQ(0, strncmp(line, "picture 4 differs: reference MD5 abab", 37)) << line;
    EXPECT_EQ(1u, count_of(line, "11111111111111111111111111111111")) << line;
    fixture_free(&run);
}

} // namespace

namespace {

// The outcome's line on stderr: for what did not pass and has a reason to
// give, and never where stderr is stdout, whose stream line says it.
TEST(CheckOutcome, SaidOnStderrOnceWhereItHelps) {
    const struct {
        CheckVerdict verdict;
        const char *reason;
        int merged;
        int said;
    } rows[] = {
        {CHECK_VERDICT_FAIL, "3 of 9 pictures differ", 0, 1},
        {CHECK_VERDICT_ERROR, "protocol fault", 0, 1},
        {CHECK_VERDICT_TIMEOUT, "no QorDone", 0, 1},
        {CHECK_VERDICT_FAIL, "3 of 9 pictures differ", 1, 0}, // 2>&1: the stream line says it
        {CHECK_VERDICT_ERROR, "", 0, 0},                      // nothing to add to the line
        {CHECK_VERDICT_PASS, "", 0, 0},
        // Neither failed the run: their line on stdout is all they need.
        {CHECK_VERDICT_SKIP, "10-bit output", 0, 0},
        {CHECK_VERDICT_UNCHECKED, "no expectation", 0, 0},
    };
    for (const auto &row : rows) {
        CheckStreamResult r = CheckStreamResult();
        r.verdict = row.verdict;
        check_set_text(&r.reason, "%s", row.reason);
        EXPECT_EQ(check_outcome_on_stderr(&r, row.merged), row.said)
            << check_verdict_name(row.verdict) << " '" << row.reason << "' merged " << row.merged;
    }
}

} // namespace

namespace {

// What a writer of the terminal report puts in a file.
std::string written(const std::function<void(FILE *)> &write) {
    const std::string path = temp_path("lines.txt");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "(cannot write " + path + ")";
    write(f);
    fclose(f);
    std::string out = test_read_file(path);
    remove(path.c_str());
    return out;
}

// The picture lines, which scripts read by their columns: a picture's
// FrameHeader words and hashes, and the stream's line below them for each
// way a session ends, with and without an expectation that lists pictures.
TEST(CheckPictureLines, ColumnsAndTheStreamLineBelowThem) {
    CheckPicture pictures[2] = {};
    pictures[0] = {720,
                   576,
                   768,
                   1,
                   622080,
                   "0123456789abcdef0123456789abcdef",
                   "fedcba9876543210fedcba9876543210",
                   0};
    pictures[1] = pictures[0];
    EXPECT_EQ(written([&](FILE *f) { check_report_picture(f, 7, &pictures[0]); }),
              "7 720 576 768 1 0123456789abcdef0123456789abcdef "
              "fedcba9876543210fedcba9876543210\n");
    EXPECT_EQ(
        written([](FILE *f) { check_report_pictures_head(f, "a\x1b.m2v", STREAM_KIND_MPEG2); }),
        "# zendral-check a\\e.m2v (MPEG-2)\n"
        "# index width height pitch interlaced nv12-md5 bgr-md5\n");
    const struct {
        CheckSessionHow how;
        const char *compared_with;
        int64_t first_diff;
        int size_changed;
        uint32_t count;
        const char *want;
    } rows[] = {
        {CHECK_ENDED_AT_DONE, "a.framemd5", -1, 0, 2,
         "# 2 pictures, 720x576, 2 interlaced, all equal to a.framemd5; stream ended (EndOfStream "
         "answered after the last picture)\n"},
        {CHECK_ENDED_IDLE, "reference", 1, 1, 2,
         "# 2 pictures, 720x576 and other sizes, 2 interlaced, DIFFERENT FROM reference; stream "
         "ended (EndOfStream answered, then no picture for 250 ms)\n"},
        {CHECK_ENDED_STOPPED_AFTER, NULL, -1, 0, 2,
         "# 2 pictures, 720x576, 2 interlaced; stopped after 2 pictures, reset acknowledged\n"},
        {CHECK_ENDED_STOPPED, NULL, -1, 0, 1, "# 1 pictures, 720x576, 2 interlaced; stopped\n"},
        // No picture: no size to give.
        {CHECK_ENDED_FAILED, "a.framemd5", -1, 0, 0,
         "# 0 pictures, all equal to a.framemd5; failed\n"},
    };
    for (const auto &row : rows) {
        CheckStreamResult r = CheckStreamResult();
        r.pictures = pictures;
        r.picture_count = row.count;
        r.first_diff = row.first_diff;
        CheckSessionEnd end = {row.how, 250, row.size_changed, 2, row.compared_with};
        EXPECT_EQ(written([&](FILE *f) { check_report_pictures_end(f, &r, &end); }), row.want);
    }
}

} // namespace

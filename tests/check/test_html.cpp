// The HTML report: its files, that it is self-contained and escapes every
// name, and how it looks in Debian's chromium (a headless screenshot kept in
// the build's check/ folder).
#include "tests/check/check_fixture.h"
#include "tests/check/check_test_files.h"
#include "check/report/check_html.h"
#include "check/report/check_outputs.h"

#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "check/report/check_html_images.h"
#ifdef ZENDRAL_HAVE_REFERENCE
#include "check/expect/check_reference.h"
#endif

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace {

int is_png(const std::string &path) {
    std::string data = test_read_file(path);
    return data.size() > 8 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// The report folder, fresh, under the build's check/ output folder.
std::string report_dir(const char *name) {
    std::error_code ec;
    std::filesystem::create_directories(ZENDRAL_CHECK_OUTPUT_DIR, ec);
    std::string dir = std::string(ZENDRAL_CHECK_OUTPUT_DIR "/") + name;
    std::filesystem::remove_all(dir, ec);
    return dir;
}

// The HTML report into `dir`, JUnit into dir.xml and Markdown into dir.md;
// "" when all three were written, else the writer's message.
std::string write_three_reports(const std::string &dir, CheckRunResult *run) {
    char why[512];
    const std::string junit = dir + ".xml", md = dir + ".md";
    if (check_output_write(CHECK_OUTPUT_HTML, dir.c_str(), run, why, sizeof why) != 0 ||
        check_output_write(CHECK_OUTPUT_JUNIT, junit.c_str(), run, why, sizeof why) != 0 ||
        check_output_write(CHECK_OUTPUT_SUMMARY, md.c_str(), run, why, sizeof why) != 0)
        return why;
    return "";
}

class CheckHtml : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
};

TEST_F(CheckHtml, WritesASelfContainedEscapedPage) {
    CheckRunResult run;
    fixture_run(&run, "JVT-AVC_V1 <suite>");
    strcpy(run.started, "2026-12-18 23:50:00 UTC");
    char arg0[] = "./zendral-check", arg1[] = "--fluster-suite", arg2[] = "my suite.json";
    char *argv[] = {arg0, arg1, arg2};
    check_run_describe(&run, 3, argv);
    strcpy(run.started, "2026-12-18 23:50:00 UTC");
    check_set_text(&run.server_probe, "%s",
                   "block of 13828120 bytes and its five events as the protocol "
                   "needs them, in KOBJ_SESSION \"ci\"");
    fixture_regression(&run.streams[0], 3);
    std::string dir = report_dir("html-files");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_HTML, dir.c_str(), &run, why, sizeof why)) << why;
    std::string page = test_read_file(dir + "/index.html");
    ASSERT_FALSE(page.empty());
    for (const char *png : {"s2-got.png", "s2-expected.png", "s2-diff.png"})
        EXPECT_TRUE(is_png(dir + "/" + png)) << png;
    // only the failed stream with pictures has them
    EXPECT_FALSE(is_png(dir + "/s3-got.png"));
    EXPECT_TRUE(is_png(dir + "/s1-changed.png"));
    // what did not pass comes before the table of every stream
    EXPECT_LT(page.find("<h2>Failures and changes (5)</h2>"), page.find("<h2>Every stream</h2>"))
        << page;
    struct Want {
        const char *text;
        int present;
    } wants[] = {
        {"<title>zendral-check: JVT-AVC_V1 &lt;suite&gt;</title>", 1},
        // 64x48 is enlarged, by 4 at the most
        {"<img src=\"s2-got.png\" width=\"256\" height=\"192\"", 1},
        {"<img src=\"s2-expected.png\"", 1},
        {"<img src=\"s2-diff.png\"", 1},
        // hashes in one monospace piece that does not break
        {"picture 12 differs: expected MD5 <code class=\"h\">0123456789abcdef0123456789abcdef"
         "</code>, got <code class=\"h\">fedcba9876543210fedcba9876543210</code>",
         1},
        // each picture a link to its full-size file
        {"<a href=\"s2-got.png\"><img src=\"s2-got.png\"", 1},
        {"<a href=\"s2-diff.png\"><img src=\"s2-diff.png\"", 1},
        // each count and its label in one piece
        {"<span><span class=\"v pass\">1</span>pass</span>", 1},
        {"<span><span class=\"v unchecked\">0</span>not checked</span>", 1},
        // the run at the top
        {"<dt>Date</dt><dd>2026-12-18 23:50:00 UTC</dd>", 1},
        {"<dt>Command line</dt><dd><code>zendral-check --fluster-suite &#39;my suite.json&#39;"
         "</code>",
         1},
        {"<dt>Server</dt><dd>block of 13828120 bytes", 1},
        {"<dt>Timing</dt><dd>7 streams in 9.500 s", 1},
        // a suite vector expects no count
        {"<td class=\"n\" title=\"no picture list\">&#8211;</td>", 1},
        // a --compare-run change: the new picture and both hashes
        {"<img src=\"s1-changed.png\"", 1},
        {"Picture 3 now: NV12 MD5 <code class=\"h\">", 1},
        {"was <code class=\"h\">abababababababababababababababab</code>", 1},
        {"<span class=\"gate\">regression</span>", 1},
        {"a&lt;b&gt;&amp;&quot;c&#39;|*_\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.264", 1},
        {"<td class=\"n\">800 / 2400 / 3100</td>", 1},
        {"no QorDone within 10000 ms of QorExec", 1},
        {"a<b>", 0},
        {"<script", 0},
        {"http:", 0},
        {"https:", 0},
        {"<link", 0},
        {"url(", 0},
    };
    for (const Want &w : wants)
        EXPECT_EQ(w.present, page.find(w.text) != std::string::npos)
            << (w.present ? "missing: " : "must not hold: ") << w.text;
    fixture_free(&run);
}

// The report's pictures are the client's: the same bytes as ConvertPicture
// gives for the picture in a shared block, odd sizes and interlacing
// included.
TEST_F(CheckHtml, PicturesAreTheClientsConversion) {
    struct Case {
        uint32_t w, h, interlaced;
    } cases[] = {
        {64, 48, 0},
        {63, 47, 0}, // odd: the last chroma column and row
        {66, 50, 1}, // interlaced 4n + 2 rows: one chroma row past Height / 2
        {2048, 1088, 0},
    };
    SharedBlock *block = (SharedBlock *)calloc(1, sizeof(SharedBlock));
    ASSERT_TRUE(block);
    for (const Case &k : cases) {
        CheckImage img;
        fixture_image(&img, k.w, k.h, 7);
        HtmlBitmap got;
        char why[256];
        ASSERT_EQ(0, html_convert(&img, k.interlaced, &got, why, sizeof why)) << why;
        const uint32_t pitch = (k.w + 1) & ~1u, chroma_row = pitch;
        memset(block->PictureArea, 0, sizeof block->PictureArea);
        for (uint32_t y = 0; y < k.h; y++)
            memcpy(block->PictureArea + (size_t)y * pitch, img.nv12 + (size_t)y * k.w, k.w);
        for (uint32_t y = 0; y < (k.h + 1) / 2; y++)
            memcpy(block->PictureArea + (size_t)(k.h + y) * pitch,
                   img.nv12 + (size_t)k.w * k.h + (size_t)y * chroma_row, chroma_row);
        block->FrameHeader = {k.w, k.h, pitch, k.interlaced};
        ASSERT_EQ(0, ConvertPicture(block)) << k.w << "x" << k.h;
        ASSERT_EQ(bitmap_stride(k.w), got.stride);
        EXPECT_EQ(0, memcmp(PictureBuffer.Pixels, got.bgr, (size_t)got.stride * k.h))
            << k.w << "x" << k.h << " interlaced " << k.interlaced;
        html_bitmap_free(&got);
        free(img.nv12);
    }
    free(block);
}

// The server's picture taken from a pitched block is the packed picture
// the report converts: the pad bytes between rows stay behind.
TEST_F(CheckHtml, ImageFromAPitchedPicture) {
    const uint32_t w = 5, h = 3, pitch = 16;
    uint8_t area[pitch * (h + 2)];
    memset(area, 0xEE, sizeof area);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            area[y * pitch + x] = (uint8_t)(y * 10 + x);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 6; x++)
            area[(h + y) * pitch + x] = (uint8_t)(100 + y * 10 + x);
    CheckImage img;
    ASSERT_EQ(0, check_image_from_nv12(&img, area, pitch, area + h * pitch, pitch, w, h));
    const uint8_t want[] = {0,  1,   2,   3,   4,   10,  11,  12,  13,  14,  20,  21,  22, 23,
                            24, 100, 101, 102, 103, 104, 105, 110, 111, 112, 113, 114, 115};
    ASSERT_EQ(w, img.width);
    ASSERT_EQ(h, img.height);
    EXPECT_EQ(0, memcmp(want, img.nv12, sizeof want));
    free(img.nv12);
    EXPECT_EQ(-1, check_image_from_nv12(&img, area, pitch, area, pitch, 0, 3));
    EXPECT_EQ(nullptr, img.nv12);
}

// Pictures that cannot be shown, or only one of them: words instead of
// images, never a crash or a broken page.
TEST_F(CheckHtml, PicturesThatCannotBeShown) {
    CheckRunResult run;
    fixture_run(&run, "");
    CheckStreamResult *st = &run.streams[1];
    // beyond the client's 2048x1088: no conversion
    free(st->got_image.nv12);
    fixture_image(&st->got_image, 2064, 1096, 0);
    // the reference decoder gave no picture
    free(st->expected_image.nv12);
    st->expected_image = {0, 0, NULL};
    // a reference picture beyond the client's sizes, on a third failed stream
    run.streams[4].verdict = CHECK_VERDICT_FAIL;
    run.streams[4].expectation = "reference";
    fixture_image(&run.streams[4].got_image, 64, 48, 0);
    fixture_image(&run.streams[4].expected_image, 4096, 16, 0);
    // hashes only as the expectation, on a fourth
    run.streams[5].verdict = CHECK_VERDICT_FAIL;
    fixture_image(&run.streams[5].got_image, 64, 48, 0);
    // two pictures of different sizes on the other failed stream
    fixture_image(&run.streams[2].got_image, 64, 48, 0);
    fixture_image(&run.streams[2].expected_image, 66, 48, 0);
    std::string dir = report_dir("html-unshown");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_HTML, dir.c_str(), &run, why, sizeof why)) << why;
    std::string page = test_read_file(dir + "/index.html");
    EXPECT_NE(std::string::npos, page.find("cannot be shown: 2064x1096 is beyond")) << page;
    EXPECT_NE(std::string::npos, page.find("The reference decoder gave no picture at this index"));
    EXPECT_NE(std::string::npos, page.find("The expectation holds hashes only"));
    EXPECT_NE(std::string::npos, page.find("differ in size (64x48 and 66x48)"));
    EXPECT_NE(std::string::npos,
              page.find("The expected picture cannot be shown: 4096x16 is beyond"));
    EXPECT_TRUE(is_png(dir + "/s3-got.png"));
    EXPECT_FALSE(is_png(dir + "/s3-diff.png"));
    EXPECT_NE(std::string::npos, page.find("</html>"));
    fixture_free(&run);
    EXPECT_EQ(-1, check_output_write(CHECK_OUTPUT_HTML, "/nonexistent/dir/report", &run, why,
                                     sizeof why));
    EXPECT_NE(nullptr, strstr(why, "(/nonexistent/dir/report): ")) << why;
}

// The browser check runs in the Linux build.
#ifndef _WIN32
#ifdef ZENDRAL_HAVE_REFERENCE
int keep_picture(void *ctx, uint32_t index, uint32_t width, uint32_t height, const uint8_t *nv12,
                 uint32_t size, const char *) {
    CheckImage *img = (CheckImage *)ctx;
    if (index < 12)
        return 0;
    img->width = width;
    img->height = height;
    img->nv12 = (uint8_t *)malloc(size);
    memcpy(img->nv12, nv12, size);
    return 1;
}
#endif

// Where the reference decoder is built, the failed stream shows a real
// picture: picture 12 of the H.264 sample, and as "sent" a copy with two
// damaged macroblocks, as a server with a prediction fault would give.
void real_pictures(CheckStreamResult *st) {
#ifdef ZENDRAL_HAVE_REFERENCE
    CheckImage img = {0, 0, NULL};
    char why[512];
    if (check_reference_decode(ZENDRAL_SAMPLES_DIR "/testsrc2-320x180.264", 0, keep_picture, &img,
                               why, sizeof why) != CHECK_REFERENCE_STOPPED)
        return;
    free(st->got_image.nv12);
    free(st->expected_image.nv12);
    st->expected_image = img;
    size_t size = (size_t)img.width * img.height * 3 / 2;
    st->got_image = img;
    st->got_image.nv12 = (uint8_t *)malloc(size);
    memcpy(st->got_image.nv12, img.nv12, size);
    for (uint32_t y = 64; y < 80; y++)
        for (uint32_t x = 96; x < 128; x++)
            st->got_image.nv12[(size_t)y * img.width + x] += (uint8_t)(x < 112 ? 6 : 40);
#else
    (void)st;
#endif
}

// chromium on PATH, or "".
std::string find_chromium() {
    FILE *p = popen("command -v chromium || command -v chromium-browser", "r");
    char line[1024] = "";
    if (p) {
        if (!fgets(line, sizeof line, p))
            line[0] = '\0';
        pclose(p);
    }
    std::string path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

// The report as a suite's failures make it: a 1080p picture that differs,
// a whole-output MD5 located to its first differing picture, and a
// --compare-run regression.
void suite_failures(CheckRunResult *run) {
    strcpy(run->started, "2026-12-18 23:50:00 UTC");
    check_set_text(&run->command_line, "%s",
                   "zendral-check --fluster-suite JVT-AVC_V1.json --resources res "
                   "--compare-run last.txt --html report");
    check_set_text(&run->server_probe, "%s",
                   "block of 13828120 bytes and its five events as the protocol "
                   "needs them, in KOBJ_SESSION \"ci\"");
    run->picture_count = 4210;
    run->pictures_per_second = 443.2;
    run->unit_timing = {5120, 310, 2210, 9800};
    run->picture_timing = {4210, 120, 1900, 4400};
    CheckStreamResult *hd = &run->streams[0];
    check_set_text(&hd->name, "%s", "FRExt_HD_1080p");
    hd->kind = 0;
    hd->verdict = CHECK_VERDICT_FAIL;
    hd->expectation = "reference";
    hd->first_diff = 7;
    strcpy(hd->expected_md5, "3b5e0e2f4c1d9a8b7c6d5e4f3a2b1c0d");
    strcpy(hd->got_md5, "9f8e7d6c5b4a39281706f5e4d3c2b1a0");
    check_set_text(&hd->reason, "%s",
                   "3 of 30 pictures differ from the reference decoder; the first is picture 7");
    fixture_image(&hd->got_image, 1920, 1080, 24);
    fixture_image(&hd->expected_image, 1920, 1080, 0);
    CheckStreamResult *whole = &run->streams[2];
    real_pictures(whole);
    whole->first_diff = 12;
    strcpy(whole->expected_md5, "0123456789abcdef0123456789abcdef");
    strcpy(whole->got_md5, "fedcba9876543210fedcba9876543210");
    check_set_text(&whole->reason, "%s",
                   "the whole output's MD5 (yuv420p, 30 pictures) is "
                   "11111111111111111111111111111111, the suite has "
                   "00000000000000000000000000000000; picture 12 is the first that "
                   "differs from the reference decoder's");
    fixture_regression(&run->streams[6], 3);
}

TEST_F(CheckHtml, RendersInChromium) {
    std::string chromium = find_chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not on PATH";
    CheckRunResult run;
    fixture_run(&run, "JVT-AVC_V1");
    real_pictures(&run.streams[1]);
    suite_failures(&run);
    std::string dir = report_dir("html-report");
    char why[512];
    ASSERT_EQ(0, check_output_write(CHECK_OUTPUT_HTML, dir.c_str(), &run, why, sizeof why)) << why;
    char profile[] = "/tmp/zendral-check-chromium-XXXXXX";
    ASSERT_TRUE(mkdtemp(profile));
    std::string shot = ZENDRAL_CHECK_OUTPUT_DIR "/html-report.png";
    remove(shot.c_str());
    // The sandbox cannot start as root; users are not root and keep it.
    std::string cmd = "timeout 120 '" + chromium +
                      "' --headless --disable-gpu --disable-quic --no-first-run "
                      "--disable-background-networking --disable-component-update "
                      "--disable-sync --user-data-dir='" +
                      profile + "' " + (geteuid() == 0 ? "--no-sandbox " : "") +
                      "--window-size=1280,2600 --hide-scrollbars --screenshot='" + shot +
                      "' 'file://" + dir + "/index.html' >'" + profile + "/log' 2>&1";
    int status = system(cmd.c_str());
    std::string log = test_read_file(std::string(profile) + "/log");
    std::string rm = std::string("rm -rf '") + profile + "'";
    EXPECT_EQ(0, system(rm.c_str()));
    ASSERT_EQ(0, status) << cmd << "\n" << log;
    ASSERT_TRUE(is_png(shot)) << log;
    // A page that rendered has more than one colour: not a blank screenshot.
    if (system("command -v convert >/dev/null 2>&1") == 0) {
        std::string colours = "convert '" + shot + "' -format %k info:";
        FILE *p = popen(colours.c_str(), "r");
        int count = 0;
        ASSERT_TRUE(p);
        EXPECT_EQ(1, fscanf(p, "%d", &count));
        pclose(p);
        EXPECT_GT(count, 20) << shot;
    }
    printf("screenshot: %s\n", shot.c_str());
    fixture_free(&run);
}
#endif

// --protocol's battery measures no server timing (a case's signals are its
// evidence): JUnit, Markdown and HTML leave the figures out rather than show
// zeros, and count cases; a run that measured them still shows them.
TEST_F(CheckHtml, ReportsLeaveOutTimingTheRunNeverMeasured) {
    for (int untimed = 0; untimed <= 1; untimed++) {
        SCOPED_TRACE(untimed ? "untimed" : "timed");
        CheckRunResult run;
        fixture_run(&run, "zendral-protocol");
        run.untimed = untimed;
        const std::string dir = report_dir(untimed ? "untimed" : "timed");
        const std::string junit = dir + ".xml", md = dir + ".md";
        ASSERT_EQ(write_three_reports(dir, &run), "");
        fixture_free(&run);
        const std::string page = test_read_file(dir + "/index.html");
        for (const std::string &text : {page, test_read_file(junit), test_read_file(md)}) {
            ASSERT_FALSE(text.empty());
            // Each writer's words for the unit timing (a reason may name QorExec too).
            const bool timing = text.find("unit QorExec to QorDone (") != std::string::npos ||
                                text.find("<code>QorExec</code> to") != std::string::npos ||
                                text.find("`QorExec` to") != std::string::npos;
            EXPECT_EQ(timing, untimed == 0) << text;
            EXPECT_EQ(text.find("ictures/s") == std::string::npos, untimed == 1) << text;
        }
        EXPECT_EQ(page.find("<dd>7 cases in 9.500 s</dd>") != std::string::npos, untimed == 1);
        EXPECT_EQ(page.find("<h2>Every case</h2>") != std::string::npos, untimed == 1);
        // Each row has as many cells as the head has columns.
        const size_t head = page.find("<thead>"), body = page.find("</thead>");
        ASSERT_NE(head, std::string::npos);
        size_t columns = 0, cells = 0;
        for (size_t at = head; (at = page.find("<th>", at)) < body; at++)
            columns++;
        const size_t row = page.find("<tr>", body), end = page.find("</tr>", row);
        for (size_t at = row; (at = page.find("<td", at)) < end; at++)
            cells++;
        EXPECT_EQ(cells, columns);
    }
}

// What the reports say of a run whose items all passed, once as streams and
// once as --protocol's cases: the battery's cases play no stream file of
// their own, so JUnit gives them no "file" line (a stream keeps its line),
// and the HTML and Markdown reports speak of cases, not streams.
TEST_F(CheckHtml, BatteryReportsSpeakOfCasesWithoutStreamFiles) {
    for (int cases = 0; cases <= 1; cases++) {
        SCOPED_TRACE(cases ? "cases" : "streams");
        CheckRunResult run = CheckRunResult();
        run.stream_count = 2;
        run.streams = check_streams_new(run.stream_count);
        run.suite_name = cases ? "zendral-protocol" : "";
        run.untimed = cases;
        const char *names[] = {"session/4", "reset/1"};
        for (uint32_t i = 0; i < run.stream_count; i++) {
            fixture_stream(&run.streams[i], cases ? names[i] : "clip.264", 0, CHECK_VERDICT_PASS,
                           "");
            if (cases) { // as the battery makes them
                free(run.streams[i].path);
                run.streams[i].path = NULL;
                run.streams[i].expectation = "protocol";
            }
        }
        run.streams[1].retries = 1; // the retried line comes before the file line
        run.streams[1].reason = "first run: timed out";
        const std::string dir = report_dir(cases ? "cases-passed" : "streams-passed");
        const std::string junit = dir + ".xml", md = dir + ".md";
        ASSERT_EQ(write_three_reports(dir, &run), "");
        fixture_free(&run);
        const std::string xml = test_read_file(junit), page = test_read_file(dir + "/index.html"),
                          summary = test_read_file(md);
        // Each system-out's last line, as CI logs show it.
        std::vector<std::string> last;
        for (size_t at = 0; (at = xml.find("</system-out>", at)) != std::string::npos; at++) {
            const size_t begin = xml.rfind('\n', at - 1);
            last.push_back(xml.substr(begin + 1, at - begin - 1));
        }
        ASSERT_EQ(last.size(), 2u) << xml;
        const std::string want[2][2] = {{"file clip.264", "file clip.264"},
                                        {"      <system-out>kind H.264, expectation protocol, "
                                         "30 pictures (30 expected), 1.250 s",
                                         "retried 1 time: first run: timed out"}};
        EXPECT_EQ(last[0], want[cases][0]) << xml;
        EXPECT_EQ(last[1], want[cases][1]) << xml;
        EXPECT_EQ(xml.find("\nfile ") == std::string::npos, cases == 1) << xml;
        EXPECT_EQ(xml.find("\n</system-out>"), std::string::npos) << xml;
        const char *said = cases ? "<p>Every case that was checked passed.</p>"
                                 : "<p>Every stream that was checked passed.</p>";
        EXPECT_NE(page.find(said), std::string::npos) << page;
        if (cases) {
            EXPECT_EQ(page.find("stream"), std::string::npos) << page;
            EXPECT_EQ(summary.find("stream"), std::string::npos) << summary;
        }
    }
}

} // namespace

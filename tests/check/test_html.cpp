// The HTML report: its files, that it is self-contained and escapes every
// name, and how it looks in Debian's chromium (a headless screenshot kept in
// the build's check/ folder).
#include "tests/check/check_fixture.h"
#include "tests/check/check_test_files.h"
#include "check/report/check_html.h"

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

class CheckHtml : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
};

TEST_F(CheckHtml, WritesASelfContainedEscapedPage) {
    CheckRunResult run;
    fixture_run(&run, "JVT-AVC_V1 <suite>");
    std::string dir = report_dir("html-files");
    char why[512];
    ASSERT_EQ(0, check_write_html(dir.c_str(), &run, why, sizeof why)) << why;
    std::string page = test_read_file(dir + "/index.html");
    ASSERT_FALSE(page.empty());
    for (const char *png : {"s2-got.png", "s2-expected.png", "s2-diff.png"})
        EXPECT_TRUE(is_png(dir + "/" + png)) << png;
    // only the failed stream with pictures has a section
    EXPECT_FALSE(is_png(dir + "/s3-got.png"));
    struct Want {
        const char *text;
        int present;
    } wants[] = {
        {"<title>zendral-check: JVT-AVC_V1 &lt;suite&gt;</title>", 1},
        // 64x48 is enlarged, by 4 at the most
        {"<img src=\"s2-got.png\" width=\"256\" height=\"192\"", 1},
        {"<img src=\"s2-expected.png\"", 1},
        {"<img src=\"s2-diff.png\"", 1},
        {"picture 12 differs: expected MD5 0123456789abcdef0123456789abcdef", 1},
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
    ASSERT_EQ(0, check_write_html(dir.c_str(), &run, why, sizeof why)) << why;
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
    EXPECT_EQ(-1, check_write_html("/nonexistent/dir/report", &run, why, sizeof why));
    EXPECT_NE(nullptr, strstr(why, "mkdir(/nonexistent/dir/report)")) << why;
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

TEST_F(CheckHtml, RendersInChromium) {
    std::string chromium = find_chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not on PATH";
    CheckRunResult run;
    fixture_run(&run, "zendral-check HTML report");
    real_pictures(&run.streams[1]);
    std::string dir = report_dir("html-report");
    char why[512];
    ASSERT_EQ(0, check_write_html(dir.c_str(), &run, why, sizeof why)) << why;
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
                      "--window-size=1400,1100 --screenshot='" + shot + "' 'file://" + dir +
                      "/index.html' >'" + profile + "/log' 2>&1";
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

} // namespace

// The reference decoder against ffmpeg's framemd5: the committed .framemd5
// files and, where the ffmpeg CLI is installed, its output on every sample.
#include "check/expect/check_reference.h"

#include "check/fluster/check_fluster.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct RefPicture {
    uint32_t size;
    std::string md5;
};

struct Collected {
    std::vector<RefPicture> pictures;
    uint32_t stop_at; // index whose sink call asks to stop; UINT32_MAX: never
    int bad_size;     // a picture whose size is not width/height's NV12 size
};

int collect(void *ctx, uint32_t index, uint32_t width, uint32_t height, const uint8_t *nv12,
            uint32_t size, const char md5[33]) {
    Collected *c = (Collected *)ctx;
    (void)nv12;
    uint32_t expect = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    if (size != expect || index != c->pictures.size())
        c->bad_size = 1;
    c->pictures.push_back({size, md5});
    return index == c->stop_at;
}

// The size and hash columns of a framemd5 text.
std::vector<RefPicture> parse_framemd5(FILE *f) {
    std::vector<RefPicture> out;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        unsigned stream, size;
        long long dts, pts, duration;
        char md5[64];
        if (sscanf(line, "%u, %lld, %lld, %lld, %u, %63s", &stream, &dts, &pts, &duration, &size,
                   md5) == 6)
            out.push_back({size, md5});
    }
    return out;
}

uint32_t kind_of(const std::string &path) {
    if (path.ends_with(".264"))
        return 0;
    if (path.ends_with(".m1v"))
        return 2;
    return 3;
}

int have_ffmpeg() {
    return system("ffmpeg -version >/dev/null 2>&1") == 0;
}

struct Sample {
    const char *path;
    int has_framemd5; // a committed .framemd5 beside it
};

const Sample samples[] = {
    {ZENDRAL_SAMPLES_DIR "/testsrc2-176x144.m1v", 1},
    {ZENDRAL_SAMPLES_DIR "/testsrc2-320x180.264", 1},
    {ZENDRAL_SAMPLES_DIR "/testsrc2-320x240.m2v", 1},
    {ZENDRAL_SAMPLES_DIR "/testsrc2-352x288-tff.m2v", 1},
    // odd sizes: the last chroma column and row carry their own samples
    {ZENDRAL_SERVER_AV_DIR "/odd-175x143.m2v", 1},
    // larger than the client takes: the reference still decodes it
    {ZENDRAL_SERVER_AV_DIR "/large-2064x1096.264", 0},
};

void expect_same(const std::vector<RefPicture> &want, const std::vector<RefPicture> &got,
                 const char *what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(want[i].size, got[i].size) << what << " picture " << i;
        EXPECT_EQ(want[i].md5, got[i].md5) << what << " picture " << i;
    }
}

TEST(CheckReference, MatchesCommittedFramemd5) {
    for (const Sample &s : samples) {
        if (!s.has_framemd5)
            continue;
        Collected c = {{}, UINT32_MAX, 0};
        char why[512];
        ASSERT_EQ(CHECK_REFERENCE_OK,
                  check_reference_decode(s.path, kind_of(s.path), collect, &c, why, sizeof why))
            << s.path << ": " << why;
        EXPECT_FALSE(c.bad_size) << s.path;
        std::string ref = std::string(s.path) + ".framemd5";
        FILE *f = fopen(ref.c_str(), "r");
        ASSERT_TRUE(f) << ref;
        std::vector<RefPicture> want = parse_framemd5(f);
        fclose(f);
        ASSERT_FALSE(want.empty()) << ref;
        expect_same(want, c.pictures, s.path);
    }
}

TEST(CheckReference, MatchesFfmpegCli) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not on PATH";
    for (const Sample &s : samples) {
        Collected c = {{}, UINT32_MAX, 0};
        char why[512];
        ASSERT_EQ(CHECK_REFERENCE_OK,
                  check_reference_decode(s.path, kind_of(s.path), collect, &c, why, sizeof why))
            << s.path << ": " << why;
        std::string cmd =
            std::string("ffmpeg -nostdin -v error -i '") + s.path + "' -pix_fmt nv12 -f framemd5 -";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::vector<RefPicture> want = parse_framemd5(p);
        ASSERT_EQ(0, pclose(p)) << cmd;
        ASSERT_FALSE(want.empty()) << cmd;
        expect_same(want, c.pictures, s.path);
    }
}

// 4:2:2 takes libswscale's chroma downsampling rather than a repack: it must
// be ffmpeg's too. Made with ffmpeg's own encoder, as no sample is 4:2:2.
TEST(CheckReference, MatchesFfmpegCliOn422) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not on PATH";
    const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string path =
        std::string(dir) + "/zendral-check-ref-422-" + std::to_string(getpid()) + ".m2v";
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=66x50:rate=25 "
                       "-frames:v 6 -c:v mpeg2video -pix_fmt yuv422p -f mpeg2video '" +
                       path + "'";
    ASSERT_EQ(0, system(make.c_str())) << make;
    Collected c = {{}, UINT32_MAX, 0};
    char why[512];
    ASSERT_EQ(CHECK_REFERENCE_OK,
              check_reference_decode(path.c_str(), 3, collect, &c, why, sizeof why))
        << why;
    std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -pix_fmt nv12 -f framemd5 -";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<RefPicture> want = parse_framemd5(p);
    pclose(p);
    remove(path.c_str());
    ASSERT_EQ(6u, want.size());
    expect_same(want, c.pictures, "4:2:2 stream");
}

// A stream cut in the middle of a unit: what the decoder makes of the rest,
// concealment included, is ffmpeg's too. On damaged input ffmpeg's frame
// threads conceal differently from one thread; the reference decodes with
// one, as the decoding server does, so it is held to -threads 1 here.
TEST(CheckReference, MatchesFfmpegCliOnACutStream) {
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is not on PATH";
    const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    for (const Sample &s : samples) {
        if (!s.has_framemd5)
            continue;
        std::string cut = std::string(dir) + "/zendral-check-ref-cut-" + std::to_string(getpid()) +
                          (strrchr(s.path, '.'));
        FILE *in = fopen(s.path, "rb");
        FILE *out = fopen(cut.c_str(), "wb");
        ASSERT_TRUE(in && out);
        std::vector<char> bytes(1 << 20);
        size_t n = fread(bytes.data(), 1, bytes.size(), in);
        fwrite(bytes.data(), 1, n * 3 / 5 + 7, out); // past a unit's start
        fclose(in);
        fclose(out);
        Collected c = {{}, UINT32_MAX, 0};
        char why[512];
        ASSERT_EQ(CHECK_REFERENCE_OK, check_reference_decode(cut.c_str(), kind_of(s.path), collect,
                                                             &c, why, sizeof why))
            << s.path << ": " << why;
        std::string cmd =
            "ffmpeg -nostdin -v quiet -threads 1 -i '" + cut + "' -pix_fmt nv12 -f framemd5 -";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::vector<RefPicture> want = parse_framemd5(p);
        pclose(p);
        remove(cut.c_str());
        EXPECT_GT(want.size(), 0u) << cmd;
        expect_same(want, c.pictures, cut.c_str());
    }
}

int keep_first(void *ctx, uint32_t, uint32_t width, uint32_t height, const uint8_t *nv12,
               uint32_t size, const char *) {
    std::vector<uint8_t> *out = (std::vector<uint8_t> *)ctx;
    out->assign(nv12, nv12 + size);
    (void)width, (void)height;
    return 1;
}

// A full-range stream (x264's yuvj420p, as its gray output makes) is hashed
// as decoded: white stays 255 and black 0, where a conversion to limited
// range would give 235 and 16; 4:2:0 needs no conversion, so no format is
// named. 4:2:2 is converted, and says so.
TEST(CheckReference, FullRangeSamplesAsDecoded) {
    if (!have_ffmpeg() || system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264"))
        GTEST_SKIP() << "needs ffmpeg with libx264";
    const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    const std::string base =
        std::string(dir) + "/zendral-check-ref-range-" + std::to_string(getpid());
    const struct {
        const char *source, *codec, *ext;
        uint32_t kind;
        uint8_t luma;
        const char *format;
    } cases[] = {
        {"color=white:size=64x48", "libx264 -qp 0 -pix_fmt yuvj420p", ".264", 0, 255, ""},
        {"color=black:size=64x48", "libx264 -qp 0 -pix_fmt yuvj420p", ".264", 0, 0, ""},
        {"color=white:size=64x48", "mpeg2video -pix_fmt yuv422p", ".m2v", 3, 235, "yuv422p"},
    };
    for (const auto &c : cases) {
        const std::string path = base + c.ext;
        const std::string make = std::string("ffmpeg -nostdin -v error -y -f lavfi -i ") +
                                 c.source + " -frames:v 3 -c:v " + c.codec + " '" + path + "'";
        ASSERT_EQ(0, system(make.c_str())) << make;
        std::vector<uint8_t> first;
        char why[512], format[32];
        EXPECT_EQ(CHECK_REFERENCE_STOPPED,
                  check_reference_decode_format(path.c_str(), c.kind, keep_first, &first, format,
                                                sizeof format, why, sizeof why))
            << why;
        remove(path.c_str());
        ASSERT_EQ(first.size(), 64u * 48u * 3u / 2u) << c.source;
        EXPECT_EQ(c.luma, first[0]) << c.source << " " << c.codec;
        EXPECT_EQ(c.luma, first[64 * 48 - 1]) << c.source << " " << c.codec;
        EXPECT_STREQ(c.format, format) << c.codec;
    }
}

TEST(CheckReference, SinkStopsTheDecoding) {
    Collected c = {{}, 2, 0};
    char why[512];
    EXPECT_EQ(CHECK_REFERENCE_STOPPED,
              check_reference_decode(samples[1].path, 0, collect, &c, why, sizeof why));
    EXPECT_EQ(3u, c.pictures.size());
}

// One picture for the report: the one framemd5 lists at that index.
TEST(CheckReference, ImageOfOnePicture) {
    const char *path = ZENDRAL_SAMPLES_DIR "/testsrc2-320x180.264";
    FILE *f = fopen(ZENDRAL_SAMPLES_DIR "/testsrc2-320x180.264.framemd5", "r");
    ASSERT_TRUE(f);
    std::vector<RefPicture> want = parse_framemd5(f);
    fclose(f);
    ASSERT_GT(want.size(), 12u);
    CheckImage img;
    char why[512];
    ASSERT_EQ(0, check_reference_image(path, 0, 12, &img, why, sizeof why)) << why;
    EXPECT_EQ(320u, img.width);
    EXPECT_EQ(180u, img.height);
    Md5State md5;
    md5_init(&md5);
    md5_update(&md5, img.nv12, want[12].size);
    uint8_t digest[16];
    char hex[33];
    md5_final(&md5, digest);
    md5_hex(digest, hex);
    EXPECT_EQ(want[12].md5, hex);
    free(img.nv12);
    // past the last picture: a reason, no image
    EXPECT_EQ(-1, check_reference_image(path, 0, (uint32_t)want.size(), &img, why, sizeof why));
    EXPECT_EQ(nullptr, img.nv12);
    EXPECT_NE(nullptr, strstr(why, ("gives " + std::to_string(want.size())).c_str())) << why;
}

// Files that give no expectation: each is a clear error, never a crash and
// never "no pictures, all fine".
TEST(CheckReference, BadInputIsAnError) {
    const char *dir = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string base = std::string(dir) + "/zendral-check-ref-" + std::to_string(getpid());
    std::string empty = base + "-empty.264", junk = base + "-junk.m2v";
    FILE *f = fopen(empty.c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
    f = fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    srand(14);
    for (int i = 0; i < 65536; i++)
        fputc(rand() & 0xff, f);
    fclose(f);
    struct Case {
        std::string path;
        uint32_t kind;
        const char *why_has;
    } cases[] = {
        {base + "-missing.264", 0, "avformat_open_input"},
        {empty, 0, ""},
        {junk, 3, ""},
        {junk, 1, ""},
        // an MPEG-2 stream read as H.264 holds no H.264 picture
        {samples[2].path, 0, ""},
        {samples[1].path, 7, "stream kind 7"},
    };
    for (const Case &k : cases) {
        Collected c = {{}, UINT32_MAX, 0};
        char why[512];
        EXPECT_EQ(CHECK_REFERENCE_ERROR,
                  check_reference_decode(k.path.c_str(), k.kind, collect, &c, why, sizeof why))
            << k.path;
        EXPECT_NE('\0', why[0]) << k.path;
        EXPECT_NE(nullptr, strstr(why, k.why_has)) << k.path << ": " << why;
    }
    remove(empty.c_str());
    remove(junk.c_str());
}

int hash_whole(void *ctx, uint32_t, uint32_t width, uint32_t height, const uint8_t *nv12, uint32_t,
               const char *) {
    uint32_t chroma_row = 2 * ((width + 1) / 2);
    check_fluster_md5_add_nv12((CheckFlusterMd5 *)ctx, nv12, width, nv12 + width * height,
                               chroma_row, width, height);
    return 0;
}

// The project's own suite files hold what the reference decoder gives (their
// results were made with ffmpeg's yuv420p output).
TEST(CheckReference, SampleSuitesHoldTheReferenceOutput) {
    const char *suites[] = {"zendral-samples-h264.json", "zendral-samples-mpeg1.json",
                            "zendral-samples-mpeg2.json"};
    for (const char *name : suites) {
        std::string path = std::string(ZENDRAL_SAMPLES_DIR "/") + name;
        CheckFlusterSuite suite;
        char why[1024];
        ASSERT_EQ(0, check_fluster_load(path.c_str(), &suite, why, sizeof why)) << why;
        for (uint32_t i = 0; i < suite.vector_count; i++) {
            const CheckFlusterVector *v = &suite.vectors[i];
            uint32_t kind = 0;
            ASSERT_EQ(1, check_fluster_checkable(&suite, v, &kind, why, sizeof why)) << why;
            char input[4096];
            ASSERT_EQ(0, check_fluster_input_path(path.c_str(), NULL, &suite, v, input,
                                                  sizeof input, why, sizeof why))
                << why;
            CheckFlusterMd5 acc;
            check_fluster_md5_begin(&acc);
            ASSERT_EQ(CHECK_REFERENCE_OK,
                      check_reference_decode(input, kind, hash_whole, &acc, why, sizeof why))
                << why;
            char got[33];
            check_fluster_md5_end(&acc, got);
            EXPECT_STREQ(v->result, got) << name << " " << v->name;
        }
        check_fluster_free(&suite);
    }
}

} // namespace

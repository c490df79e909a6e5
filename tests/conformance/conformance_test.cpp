// End to end: zendral-server and zendral-check as real processes, each test
// in its own object session, checked against ffmpeg's own decoding.
#include "hash/md5.h"
#include "tests/conformance/conformance_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    const char *file;
    const char *kind;
    uint32_t width, height, interlaced, pictures;
};

const Sample kSamples[] = {
    {"testsrc2-320x180.264", "avc", 320, 180, 0, 40},
    {"testsrc2-176x144.m1v", "mpeg1", 176, 144, 0, 30},
    {"testsrc2-320x240.m2v", "mpeg2", 320, 240, 0, 30},
    {"testsrc2-352x288-tff.m2v", "mpeg2", 352, 288, 1, 25},
};

// Short names in test listings instead of a byte dump.
void PrintTo(const Sample &s, std::ostream *os) {
    *os << s.file;
}

std::string sample_path(const char *file) {
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + file;
}

struct CheckLine {
    uint32_t index, width, height, pitch, interlaced;
    std::string nv12, bgr;
};

// The picture lines of zendral-check's report; `summary` gets its last
// '#' line.
std::vector<CheckLine> parse_check(const std::string &out, std::string *summary) {
    std::vector<CheckLine> lines;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            // The stream's own line: "# <count> pictures, ..."
            if (summary && line.size() > 2 && isdigit((unsigned char)line[2]))
                *summary = line;
            continue;
        }
        CheckLine c;
        std::stringstream ls(line);
        ls >> c.index >> c.width >> c.height >> c.pitch >> c.interlaced >> c.nv12 >> c.bgr;
        EXPECT_FALSE(ls.fail()) << "bad report line: " << line;
        lines.push_back(c);
    }
    return lines;
}

struct HashLine {
    uint32_t size;
    std::string md5;
    bool operator==(const HashLine &o) const {
        return size == o.size && md5 == o.md5;
    }
};

// The size and hash columns of framemd5 text, one list per header block.
std::vector<std::vector<HashLine>> parse_framemd5(const std::string &text) {
    std::vector<std::vector<HashLine>> blocks;
    std::stringstream ss(text);
    std::string line;
    bool in_header = false;
    while (std::getline(ss, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if (!in_header)
                blocks.emplace_back();
            in_header = true;
            continue;
        }
        in_header = false;
        if (blocks.empty())
            blocks.emplace_back();
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string field;
        while (std::getline(ls, field, ','))
            f.push_back(field.substr(field.find_first_not_of(' ')));
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() == 6)
            blocks.back().push_back({(uint32_t)std::stoul(f[4]), f[5]});
    }
    return blocks;
}

std::string md5_hex_of(const std::vector<uint8_t> &bytes) {
    Md5State s;
    md5_init(&s);
    md5_update(&s, bytes.data(), bytes.size());
    uint8_t d[16];
    md5_final(&s, d);
    char hex[33];
    md5_hex(d, hex);
    return hex;
}

uint8_t clamp255(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The bitmap the client must show for one tight NV12 frame, worked out from
// the colour formulas and the chroma row rules directly: bottom-up rows of
// B, G, R (3 x width bytes, no pad), and the same picture as top-down RGB.
void expected_bitmap(const uint8_t *nv12, uint32_t w, uint32_t h, uint32_t interlaced,
                     std::vector<uint8_t> *bgr_bottom_up, std::vector<uint8_t> *rgb_top_down) {
    const uint8_t *luma = nv12;
    const uint8_t *chroma = nv12 + (size_t)w * h;
    bgr_bottom_up->assign((size_t)w * h * 3, 0);
    rgb_top_down->assign((size_t)w * h * 3, 0);
    for (uint32_t i = 0; i < h; i++) {
        const uint32_t c = interlaced ? 2 * (i / 4) + (i % 2) : i / 2;
        for (uint32_t j = 0; j < w; j++) {
            const int32_t y = luma[(size_t)i * w + j];
            const int32_t cb = chroma[(size_t)c * w + (j & ~1u)];
            const int32_t cr = chroma[(size_t)c * w + (j & ~1u) + 1];
            const uint8_t r = clamp255((298 * y + 409 * cr - 56992) >> 8);
            const uint8_t g = clamp255((298 * y - 100 * cb - 208 * cr + 34784) >> 8);
            const uint8_t b = clamp255((298 * y + 516 * cb - 70688) >> 8);
            uint8_t *up = bgr_bottom_up->data() + ((size_t)(h - 1 - i) * w + j) * 3;
            up[0] = b;
            up[1] = g;
            up[2] = r;
            uint8_t *down = rgb_top_down->data() + ((size_t)i * w + j) * 3;
            down[0] = r;
            down[1] = g;
            down[2] = b;
        }
    }
}

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Reads an 8-bit RGB PNG without filters (what zendral-check writes) into
// top-down RGB rows. False when it is not one.
bool read_png(const std::string &path, uint32_t *w, uint32_t *h, std::vector<uint8_t> *rgb) {
    std::string file = test_read_file(path);
    const uint8_t *p = (const uint8_t *)file.data();
    if (file.size() < 8 || memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t len = be32(p + at);
        std::string type(file, at + 4, 4);
        if (at + 12 + len > file.size())
            return false;
        uLong crc = crc32(crc32(0, p + at + 4, 4), p + at + 8, len);
        if (crc != be32(p + at + 8 + len))
            return false;
        if (type == "IHDR") {
            *w = be32(p + at + 8);
            *h = be32(p + at + 12);
            if (p[at + 16] != 8 || p[at + 17] != 2)
                return false;
        } else if (type == "IDAT") {
            idat.insert(idat.end(), p + at + 8, p + at + 8 + len);
        }
        at += 12 + len;
    }
    const size_t row = 1 + (size_t)*w * 3;
    std::vector<uint8_t> raw(row * *h);
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size())
        return false;
    rgb->clear();
    for (uint32_t y = 0; y < *h; y++) {
        if (raw[y * row] != 0)
            return false;
        rgb->insert(rgb->end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
    }
    return true;
}

std::vector<std::string> ffmpeg_args(const std::string &input, const char *format) {
    return {"ffmpeg",   "-nostdin", "-hide_banner", "-loglevel",   "error", "-i",   input,
            "-pix_fmt", "nv12",     "-fps_mode",    "passthrough", "-f",    format, "-"};
}

class Conformance : public ConfFixture {};

class WholeStream : public Conformance, public ::testing::WithParamInterface<Sample> {};

} // namespace

// Every picture of the stream arrives, in order, with the stream's size and
// interlace flag; the NV12 hashes of the server's log, of what the client
// received and of ffmpeg's own decoding are one and the same; the bitmap of
// every picture is the colour-table conversion of that NV12 picture; and the
// PNG files hold the bitmap.
TEST_P(WholeStream, MatchesFfmpegPictureForPicture) {
    const Sample &s = GetParam();
    if (!ZENDRAL_HAVE_AV_BACKEND || !conf_in_path("ffmpeg"))
        GTEST_SKIP() << "needs the server's libavcodec backend and ffmpeg";
    const std::string path = sample_path(s.file);
    ConfResult ref = conf_run(ffmpeg_args(path, "framemd5"), session, dir, "ffmpeg");
    ASSERT_EQ(ref.code, 0) << ref.err;
    std::vector<std::vector<HashLine>> ffmpeg = parse_framemd5(ref.out);
    ASSERT_EQ(ffmpeg.size(), 1u);
    ASSERT_EQ(ffmpeg[0].size(), s.pictures);

    ASSERT_TRUE(conf_start_server(server, {"--backend", "av", "--framemd5", dir + "/server.md5"},
                                  session, dir))
        << test_read_file(dir + "/server.err");
    const std::string last = std::to_string(s.pictures - 1);
    ConfResult run = check(
        {"--kind", s.kind, "--png", "0," + last, "--png-dir", dir, "--idle-timeout", "3000", path});
    ASSERT_EQ(run.code, 0) << run.err;
    std::string summary;
    std::vector<CheckLine> lines = parse_check(run.out, &summary);
    EXPECT_NE(summary.find(std::to_string(s.pictures) + " pictures"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stream ended"), std::string::npos) << summary;
    EXPECT_EQ(conf_stop_server(server), 0);

    std::vector<std::vector<HashLine>> logged = parse_framemd5(test_read_file(dir + "/server.md5"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], ffmpeg[0]) << "the server's framemd5 log differs from ffmpeg's";

    ASSERT_EQ(lines.size(), s.pictures);
    for (uint32_t i = 0; i < lines.size(); i++) {
        const CheckLine &c = lines[i];
        SCOPED_TRACE(testing::Message() << "picture " << i);
        EXPECT_EQ(c.index, i);
        EXPECT_EQ(c.width, s.width);
        EXPECT_EQ(c.height, s.height);
        EXPECT_EQ(c.interlaced, s.interlaced);
        EXPECT_GE(c.pitch, c.width);
        EXPECT_EQ(c.nv12, ffmpeg[0][i].md5);
    }

    // ffmpeg's NV12 pictures, converted here by the formulas.
    ConfResult raw = conf_run(ffmpeg_args(path, "rawvideo"), session, dir, "raw");
    ASSERT_EQ(raw.code, 0) << raw.err;
    const size_t frame_bytes = (size_t)s.width * s.height * 3 / 2;
    ASSERT_EQ(raw.out.size(), frame_bytes * s.pictures);
    for (uint32_t i = 0; i < lines.size(); i++) {
        std::vector<uint8_t> bgr, rgb;
        expected_bitmap((const uint8_t *)raw.out.data() + i * frame_bytes, s.width, s.height,
                        s.interlaced, &bgr, &rgb);
        EXPECT_EQ(lines[i].bgr, md5_hex_of(bgr)) << "bitmap of picture " << i;
        if (i == 0 || i == s.pictures - 1) {
            char name[64];
            snprintf(name, sizeof name, "/picture-%06u.png", i);
            uint32_t w = 0, h = 0;
            std::vector<uint8_t> png;
            ASSERT_TRUE(read_png(dir + name, &w, &h, &png)) << name;
            EXPECT_EQ(w, s.width);
            EXPECT_EQ(h, s.height);
            EXPECT_TRUE(png == rgb) << name << " differs from the bitmap";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, WholeStream, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample> &info) {
                             std::string name = info.param.file;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name;
                         });

// A reset in the middle of a session (the Reset button), then a new session
// from the start: the first pictures come again, and the whole second
// session is ffmpeg's decoding.
TEST_F(Conformance, ResetThenNewSessionRepeatsTheFirstPictures) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    struct Case {
        const char *file, *kind;
        uint32_t stop_after; // mid-stream, with the server's queue full
    } cases[] = {{"testsrc2-320x180.264", "avc", 12}, {"testsrc2-352x288-tff.m2v", "mpeg2", 5}};
    ASSERT_TRUE(conf_start_server(server, {"--backend", "av", "--framemd5", dir + "/server.md5"},
                                  session, dir));
    int sessions = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = sample_path(c.file);
        ConfResult first =
            check({"--kind", c.kind, "--stop-after", std::to_string(c.stop_after), path}, "first");
        ASSERT_EQ(first.code, 0) << first.err;
        EXPECT_NE(first.out.find("reset acknowledged"), std::string::npos) << first.out;
        ConfResult second = check(
            {"--kind", c.kind, "--idle-timeout", "3000", "--compare", path + ".framemd5", path},
            "second");
        EXPECT_EQ(second.code, 0) << second.err;
        std::vector<CheckLine> a = parse_check(first.out, nullptr);
        std::vector<CheckLine> b = parse_check(second.out, nullptr);
        ASSERT_EQ(a.size(), c.stop_after);
        ASSERT_GT(b.size(), a.size());
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].nv12, b[i].nv12) << "picture " << i;
            EXPECT_EQ(a[i].bgr, b[i].bgr) << "picture " << i;
        }
        sessions += 2;
    }
    EXPECT_EQ(conf_stop_server(server), 0);
    // One header block per session in the server's log.
    EXPECT_EQ(parse_framemd5(test_read_file(dir + "/server.md5")).size(), (size_t)sessions);
}

// A complete run leaves its last picture request outstanding at the server
// (nothing can withdraw it); the next run on the same server must still get
// every picture once, intact and in order.
TEST_F(Conformance, BackToBackRunsOnOneServer) {
    if (!ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    ASSERT_TRUE(conf_start_server(server, {"--backend", "av"}, session, dir));
    const std::string path = sample_path("testsrc2-176x144.m1v");
    for (int run = 0; run < 3; run++) {
        ConfResult r = check(
            {"--kind", "mpeg1", "--idle-timeout", "3000", "--compare", path + ".framemd5", path},
            "run" + std::to_string(run));
        EXPECT_EQ(r.code, 0) << "run " << run << ": " << r.err;
        EXPECT_EQ(parse_check(r.out, nullptr).size(), 30u) << "run " << run;
    }
    EXPECT_EQ(conf_stop_server(server), 0);
}

// No VC-1 encoder exists here: the VC-1 path runs against the synthetic
// picture source, and the server's record shows the stream kind sent.
TEST_F(Conformance, Vc1SessionAgainstTheSyntheticServer) {
    ASSERT_TRUE(conf_start_server(server,
                                  {"--backend", "synth", "--width", "320", "--height", "240",
                                   "--record", dir + "/record.txt"},
                                  session, dir));
    ConfResult run = check({"--kind", "vc1", "--stop-after", "3", "--no-compare", "--idle-timeout",
                            "2000", sample_path("testsrc2-320x240.m2v")});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<CheckLine> lines = parse_check(run.out, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(lines[i].index, i);
        EXPECT_EQ(lines[i].width, 320u);
        EXPECT_EQ(lines[i].height, 240u);
    }
    EXPECT_EQ(conf_stop_server(server), 0);
    std::string record = test_read_file(dir + "/record.txt");
    EXPECT_NE(record.find("reset-stream"), std::string::npos) << record;
    EXPECT_NE(record.find("params=1,0,1,0,0,0,0,0,0"), std::string::npos) << record;
}

namespace {

struct FailureCase {
    const char *name;
    std::vector<std::string> server_args; // empty: no server at all
    std::vector<std::string> check_args;  // the stream is appended
    const char *stream;                   // a sample, or a path that does not exist
    int code;
    const char *message; // part of zendral-check's stderr
    bool needs_av;
};

const FailureCase kFailures[] = {
    {"NoServer", {}, {"--kind", "avc"}, "testsrc2-320x180.264", 3, "Server not running!", false},
    {"ServerNeverAnswersUnits",
     {"--backend", "synth", "--no-done", "--no-picture"},
     {"--kind", "avc", "--timeout", "1000"},
     "testsrc2-320x180.264",
     4,
     "time-out",
     false},
    // Units are answered but no picture ever comes: the stream is fed to its
    // end well within --timeout, and a whole stream without a picture fails.
    {"NoPictureForTheWholeStream",
     {"--backend", "synth", "--no-picture"},
     {"--kind", "avc", "--idle-timeout", "500"},
     "testsrc2-320x180.264",
     1,
     "no picture came",
     false},
    // The client's own reset poll gives up after about 3.1 s.
    {"ResetNeverAcknowledged",
     {"--backend", "synth", "--no-ack"},
     {"--kind", "avc"},
     "testsrc2-320x180.264",
     4,
     "Server did not respond to our reset request!",
     false},
    {"PictureWiderThanTheClientTakes",
     {"--backend", "synth", "--width", "2560", "--height", "480"},
     {"--kind", "avc", "--idle-timeout", "2000"},
     "testsrc2-320x180.264",
     1,
     "protocol fault: picture 0 has Width 2560",
     false},
    // A source that never runs dry (the synthetic one) is caught.
    {"PicturesWithoutEnd",
     {"--backend", "synth", "--width", "64", "--height", "64"},
     {"--kind", "avc", "--max-pictures", "50", "--idle-timeout", "2000"},
     "testsrc2-320x180.264",
     1,
     "more than 50 pictures",
     false},
    {"StreamFileMissing",
     {"--backend", "synth"},
     {"--kind", "avc"},
     "no-such-stream.264",
     2,
     "no-such-stream.264",
     false},
    {"PicturesDifferFromTheCompareFile",
     {"--backend", "av"},
     {"--kind", "mpeg2", "--idle-timeout", "500", "--compare",
      std::string(ZENDRAL_SAMPLES_DIR) + "/testsrc2-352x288-tff.m2v.framemd5"},
     "testsrc2-320x240.m2v",
     1,
     "size differs",
     true},
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class Failure : public Conformance, public ::testing::WithParamInterface<FailureCase> {};

} // namespace

// zendral-check ends with its documented exit code and a clear message.
TEST_P(Failure, ExitCodeAndMessage) {
    const FailureCase &c = GetParam();
    if (c.needs_av && !ZENDRAL_HAVE_AV_BACKEND)
        GTEST_SKIP() << "needs the server's libavcodec backend";
    if (!c.server_args.empty()) {
        ASSERT_TRUE(conf_start_server(server, c.server_args, session, dir))
            << test_read_file(dir + "/server.err");
    }
    std::vector<std::string> args = c.check_args;
    args.push_back(sample_path(c.stream));
    ConfResult run = check(args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.code != 0) {
        EXPECT_FALSE(run.err.empty());
    }
    if (server.pid > 0) {
        EXPECT_EQ(conf_stop_server(server), 0) << test_read_file(dir + "/server.err");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

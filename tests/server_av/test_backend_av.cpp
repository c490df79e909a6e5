// The libavcodec backend in process: whole samples against ffmpeg's own
// decoding, back-pressure, resets, corrupt input and oversized pictures.
#include "wire/shared_block.h"
#include "server/sources/av_pack.h"
#include "server/sources/backend_av.h"
#include "hash/framemd5.h"
#include "tests/link/unit_cut.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const size_t kPictureArea = 2048 * 1088 * 3 / 2;

// The source under test, made at its first use after each destroy, with
// av_threads libavcodec threads.
ServerSource av_source;
uint32_t av_threads = 1;
void *av_state(void) {
    if (av_source.priv == NULL) {
        ServerSourceSetup setup = {};
        setup.threads = av_threads;
        if (server_source_create(&server_backend_av, &setup, &av_source) != 0)
            abort();
    }
    return av_source.priv;
}

typedef std::vector<uint8_t> Bytes;

Bytes read_file(const std::string &path) {
    const std::string bytes = test_read_file(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return Bytes(bytes.begin(), bytes.end());
}

struct Picture {
    ServerPictureInfo info;
    std::string md5;
    uint32_t size;
};

// The sink of the decoding thread, played in process: each picture is
// packed at once (as the loop packs it into PictureArea) and hashed the way
// the --framemd5 log does. From picture `refuse_from` on (when >= 0) it
// refuses, as the decoding thread does while a stream is dropped.
struct TestSink {
    ServerPictureSink base;
    std::vector<Picture> pictures;
    Bytes area = Bytes(kPictureArea);
    int refuse_from = -1;
    int offered = 0;
};

int test_sink_put(ServerPictureSink *sink, void *picture) {
    TestSink *t = (TestSink *)sink;
    if (t->refuse_from >= 0 && t->offered++ >= t->refuse_from) {
        server_backend_av.release(av_state(), picture);
        return -1;
    }
    Picture p = Picture();
    int packed = server_backend_av.pack(av_state(), picture, t->area.data(), kPictureArea, &p.info);
    server_backend_av.release(av_state(), picture);
    if (packed != 0)
        return 0;
    char hex[33] = "";
    EXPECT_EQ(framemd5_hash_nv12(t->area.data(), kPictureArea, p.info.width, p.info.height,
                                 p.info.pitch, hex, &p.size),
              0);
    p.md5 = hex;
    t->pictures.push_back(p);
    return 0;
}

TestSink make_sink(void) {
    TestSink t;
    t.base.put = test_sink_put;
    return t;
}

struct DecodeRun {
    std::vector<Picture> pictures;
    bool refused = false; // the sink refused a picture
};

// Plays the decoding thread: a unit per DecodeUnit, and at EndOfStream the
// flush, which hands over every picture left.
DecodeRun decode_units(const std::vector<Bytes> &units, size_t count, int flush,
                       int refuse_from = -1) {
    TestSink sink = make_sink();
    sink.refuse_from = refuse_from;
    for (size_t i = 0; i < count && i < units.size(); i++)
        server_backend_av.feed(av_state(), units[i].data(), (uint32_t)units[i].size(), &sink.base);
    if (flush)
        server_backend_av.flush(av_state(), &sink.base);
    DecodeRun run;
    run.pictures = sink.pictures;
    run.refused = refuse_from >= 0 && sink.offered > refuse_from;
    return run;
}

struct Reference {
    std::vector<std::string> md5;
    std::vector<uint32_t> size;
};

// The size and hash columns of an ffmpeg framemd5 file.
Reference read_framemd5(const std::string &path) {
    Reference ref;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() == 6) {
            ref.size.push_back((uint32_t)std::stoul(fields[4]));
            ref.md5.push_back(fields[5]);
        }
    }
    return ref;
}

struct Sample {
    const char *file;
    uint32_t kind;
    uint32_t width, height, interlaced;
};

const Sample kSamples[] = {
    {"testsrc2-320x180.264", STREAM_KIND_AVC, 320, 180, 0},
    {"testsrc2-176x144.m1v", STREAM_KIND_MPEG1, 176, 144, 0},
    {"testsrc2-320x240.m2v", STREAM_KIND_MPEG2, 320, 240, 0},
    {"testsrc2-352x288-tff.m2v", STREAM_KIND_MPEG2, 352, 288, 1},
    // An MPEG-2 clip whose sequence header was patched to 175 x 143: odd
    // sizes keep the chroma of the last column and row, as ffmpeg packs it.
    {"odd-175x143.m2v", STREAM_KIND_MPEG2, 175, 143, 0},
};

// Samples live in samples/, test-only clips beside this file.
std::string sample_path(const char *file) {
    std::string fixture = std::string(ZENDRAL_FIXTURES_DIR) + "/" + file;
    if (FILE *f = fopen(fixture.c_str(), "rb")) {
        fclose(f);
        return fixture;
    }
    return std::string(ZENDRAL_SAMPLES_DIR) + "/" + file;
}

class BackendAv : public ::testing::Test {
  protected:
    void TearDown() override {
        server_source_destroy(&av_source);
    }
};

} // namespace

// libavcodec's frame threads hand pictures over in code ThreadSanitizer
// does not see (Debian's library is not instrumented), so it would take
// those hand-offs for races: the rounds of more threads run in the other
// builds (auto: one per processor).
#if defined(__SANITIZE_THREAD__)
const uint32_t kThreadCounts[] = {1};
#else
const uint32_t kThreadCounts[] = {1, 4, SERVER_THREADS_AUTO};
#endif

// --threads auto: a thread per 128 Ki pixels of a picture, within 1 and the
// most; the most while the size is unknown.
TEST(BackendAvThreads, AutoCountFollowsThePictureSize) {
    const struct {
        int64_t pixels;
        int most, threads;
    } cases[] = {
        {16 * 16, 16, 1},    {320 * 240, 16, 1},    {720 * 576, 16, 3},
        {1280 * 720, 16, 7}, {1920 * 1080, 16, 15}, {4096 * 2176, 16, 16},
        {1920 * 1080, 4, 4}, {0, 16, 16},           {0, 1, 1},
        {-5, 8, 8}, // a size that overflowed is no size
    };
    for (const auto &c : cases)
        EXPECT_EQ(av_auto_thread_count(c.pixels, c.most), c.threads)
            << c.pixels << " pixels, at most " << c.most;
}

// Intact streams decode to ffmpeg's pictures at any thread count: frame
// threads only delay the pictures, which the flush hands over at the end.
TEST_F(BackendAv, WholeSamplesMatchFfmpegInOutputOrder) {
    for (uint32_t threads : kThreadCounts) {
        server_source_destroy(&av_source);
        av_threads = threads;
        for (const Sample &s : kSamples) {
            SCOPED_TRACE(testing::Message() << s.file << ", " << threads << " threads");
            std::vector<Bytes> units = unit_cut_all(read_file(sample_path(s.file)));
            Reference ref = read_framemd5(sample_path(s.file) + ".framemd5");
            ASSERT_FALSE(ref.md5.empty());
            ASSERT_EQ(server_backend_av.open(av_state(), s.kind), 0);
            DecodeRun run = decode_units(units, units.size(), 1);
            ASSERT_EQ(run.pictures.size(), ref.md5.size());
            for (size_t i = 0; i < run.pictures.size(); i++) {
                const Picture &p = run.pictures[i];
                EXPECT_EQ(p.info.width, s.width) << "picture " << i;
                EXPECT_EQ(p.info.height, s.height) << "picture " << i;
                EXPECT_EQ(p.info.interlaced, s.interlaced) << "picture " << i;
                EXPECT_EQ(p.size, ref.size[i]) << "picture " << i;
                EXPECT_EQ(p.md5, ref.md5[i]) << "picture " << i;
            }
        }
    }
    server_source_destroy(&av_source);
    av_threads = 1;
}

// A stream dropped in the middle: once the sink refuses a picture (the
// decoding thread's pause), the rest of the unit and the units after it
// are skipped until drop(); the stream fed again from its start then gives
// the same pictures as a fresh decoder.
TEST_F(BackendAv, DropThenRestartGivesTheSamePictures) {
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.file);
        std::vector<Bytes> units = unit_cut_all(read_file(sample_path(s.file)));
        ASSERT_EQ(server_backend_av.open(av_state(), s.kind), 0);
        DecodeRun fresh = decode_units(units, units.size(), 1);

        ASSERT_EQ(server_backend_av.open(av_state(), s.kind), 0);
        DecodeRun dropped = decode_units(units, units.size() / 2, 0, 0);
        EXPECT_TRUE(dropped.refused) << "half the stream gave no picture";
        EXPECT_TRUE(dropped.pictures.empty());
        EXPECT_TRUE(decode_units(units, units.size(), 1).pictures.empty())
            << "units decoded between the refusal and the drop";
        server_backend_av.drop(av_state());
        DecodeRun again = decode_units(units, units.size(), 1);
        ASSERT_EQ(again.pictures.size(), fresh.pictures.size());
        for (size_t i = 0; i < fresh.pictures.size(); i++)
            EXPECT_EQ(again.pictures[i].md5, fresh.pictures[i].md5) << "picture " << i;
    }
}

// A new stream of another kind while pictures of the old one are queued:
// the old decoder and its pictures are gone.
TEST_F(BackendAv, OpenReplacesTheStream) {
    std::vector<Bytes> avc = unit_cut_all(read_file(sample_path("testsrc2-320x180.264")));
    std::vector<Bytes> m1v = unit_cut_all(read_file(sample_path("testsrc2-176x144.m1v")));
    ASSERT_EQ(server_backend_av.open(av_state(), STREAM_KIND_AVC), 0);
    decode_units(avc, 20, 0);
    ASSERT_EQ(server_backend_av.open(av_state(), STREAM_KIND_MPEG1), 0);
    DecodeRun run = decode_units(m1v, m1v.size(), 1);
    ASSERT_EQ(run.pictures.size(), 30u);
    for (const Picture &p : run.pictures)
        EXPECT_EQ(p.info.width, 176u);
}

// A stream's units without its headers (H.264's SPS and PPS, MPEG's
// sequence header): a fresh decoder cannot decode them, one that kept an
// earlier stream's headers can.
std::vector<Bytes> without_headers(const std::vector<Bytes> &units, uint32_t kind) {
    std::vector<Bytes> kept;
    for (const Bytes &u : units) {
        const uint8_t code = u.size() > 3 ? u[3] : 0;
        const bool header =
            kind == STREAM_KIND_AVC ? ((code & 0x1F) == 7 || (code & 0x1F) == 8) : code == 0xB3;
        if (!header)
            kept.push_back(u);
    }
    return kept;
}

// The decoder made ahead once a stream has ended (idle) is the next
// stream's when the kind is the same: at every thread count it decodes to
// ffmpeg's pictures, and nothing of the stream before reaches it (its
// headers did not: the next stream's headerless units give what they give
// a new source). Another kind's stream frees it and opens its own; a
// second idle call makes no second one (the sanitizer build sees a leak).
TEST_F(BackendAv, DecoderMadeAheadIsFreshForTheNextStream) {
    const struct {
        const char *ended, *next;
        uint32_t ended_kind, next_kind;
    } cases[] = {
        {"testsrc2-320x180.264", "testsrc2-320x180.264", STREAM_KIND_AVC, STREAM_KIND_AVC},
        {"testsrc2-320x240.m2v", "testsrc2-352x288-tff.m2v", STREAM_KIND_MPEG2, STREAM_KIND_MPEG2},
        {"testsrc2-320x180.264", "testsrc2-176x144.m1v", STREAM_KIND_AVC, STREAM_KIND_MPEG1},
    };
    for (uint32_t threads : kThreadCounts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.ended << " then " << c.next << ", " << threads << " threads");
            std::vector<Bytes> ended = unit_cut_all(read_file(sample_path(c.ended)));
            std::vector<Bytes> next = unit_cut_all(read_file(sample_path(c.next)));
            const std::vector<Bytes> bare = without_headers(next, c.next_kind);
            Reference ref = read_framemd5(sample_path(c.next) + ".framemd5");
            server_source_destroy(&av_source);
            av_threads = threads;
            ASSERT_EQ(server_backend_av.open(av_state(), c.next_kind), 0);
            const size_t bare_fresh = decode_units(bare, bare.size(), 1).pictures.size();

            ASSERT_EQ(server_backend_av.open(av_state(), c.ended_kind), 0);
            decode_units(ended, ended.size(), 1);
            server_backend_av.idle(av_state());
            server_backend_av.idle(av_state());
            ASSERT_EQ(server_backend_av.open(av_state(), c.next_kind), 0);
            DecodeRun run = decode_units(next, next.size(), 1);
            ASSERT_EQ(run.pictures.size(), ref.md5.size());
            for (size_t i = 0; i < run.pictures.size(); i++)
                EXPECT_EQ(run.pictures[i].md5, ref.md5[i]) << "picture " << i;

            server_backend_av.idle(av_state());
            ASSERT_EQ(server_backend_av.open(av_state(), c.next_kind), 0);
            EXPECT_EQ(decode_units(bare, bare.size(), 1).pictures.size(), bare_fresh)
                << "the stream before left its headers in the decoder made ahead";
            server_backend_av.idle(av_state()); // left made at the close
        }
    }
    server_source_destroy(&av_source);
    av_threads = 1;
}

TEST_F(BackendAv, UnknownKindIsRefusedAndItsUnitsIgnored) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(server_backend_av.open(av_state(), 4), -1);
    const uint8_t unit[] = {0, 0, 1, 0xB3, 1, 2, 3};
    TestSink sink = make_sink();
    server_backend_av.feed(av_state(), unit, sizeof unit, &sink.base);
    server_backend_av.flush(av_state(), &sink.base);
    server_backend_av.drop(av_state());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("stream kind 4"), std::string::npos) << log;
    EXPECT_TRUE(sink.pictures.empty());
}

TEST_F(BackendAv, PictureLargerThanTheAreaIsRefusedWithALogLine) {
    std::vector<Bytes> units =
        unit_cut_all(read_file(std::string(ZENDRAL_FIXTURES_DIR) + "/large-2064x1096.264"));
    ASSERT_EQ(server_backend_av.open(av_state(), STREAM_KIND_AVC), 0);
    testing::internal::CaptureStderr();
    DecodeRun run = decode_units(units, units.size(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(run.pictures.empty());
    EXPECT_NE(log.find("2064x1096 is larger than 2048x1088"), std::string::npos) << log;
}

// A 4:2:2 stream cannot go out as decoded: the log says so once a stream
// (not once a picture), and again for the next stream.
TEST_F(BackendAv, ConvertedFormatIsSaidOnceAStream) {
    std::vector<Bytes> units =
        unit_cut_all(read_file(std::string(ZENDRAL_FIXTURES_DIR) + "/yuv422p-64x48.264"));
    std::string logs[2];
    for (std::string &log : logs) {
        ASSERT_EQ(server_backend_av.open(av_state(), STREAM_KIND_AVC), 0);
        testing::internal::CaptureStderr();
        DecodeRun run = decode_units(units, units.size(), 1);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(run.pictures.size(), 3u);
    }
    for (const std::string &log : logs) {
        const size_t first = log.find("the decoder gives yuv422p pictures");
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("the decoder gives", first + 1), std::string::npos) << log;
    }
}

// Corrupt input for every kind: garbage units, and real units with bytes
// flipped. Nothing crashes (the sanitizer build checks the memory side), the
// decoder's complaints reach the log, and what comes out fits the area.
TEST_F(BackendAv, CorruptUnitsNeverCrash) {
    struct Case {
        uint32_t kind;
        const char *sample; // real units to damage, or NULL for pure garbage
    } cases[] = {
        {STREAM_KIND_AVC, "testsrc2-320x180.264"},
        {STREAM_KIND_VC1, NULL},
        {STREAM_KIND_MPEG1, "testsrc2-176x144.m1v"},
        {STREAM_KIND_MPEG2, "testsrc2-352x288-tff.m2v"},
        {STREAM_KIND_AVC, NULL},
        {STREAM_KIND_MPEG1, NULL},
        {STREAM_KIND_MPEG2, NULL},
    };
    for (const Case &c : cases) {
        const uint32_t seed = 1000 + c.kind * 7 + (c.sample ? 1 : 0);
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " seed " << seed);
        std::mt19937 rng(seed);
        std::vector<Bytes> units;
        if (c.sample) {
            units = unit_cut_all(read_file(sample_path(c.sample)));
            for (Bytes &u : units) {
                size_t flips = 1 + rng() % 8;
                for (size_t f = 0; f < flips && u.size() > 4; f++)
                    u[3 + rng() % (u.size() - 3)] ^= (uint8_t)(1 + rng() % 255);
            }
        } else {
            for (int i = 0; i < 300; i++) {
                Bytes u(3 + rng() % 2000);
                for (uint8_t &b : u)
                    b = (uint8_t)rng();
                u[0] = 0;
                u[1] = 0;
                u[2] = 1;
                // Mostly headers the decoders look at first.
                static const uint8_t suffixes[] = {0x67, 0x68, 0x65, 0x0F, 0x0E,
                                                   0x0D, 0xB3, 0xB5, 0x00, 0x01};
                if (u.size() > 3 && rng() % 2)
                    u[3] = suffixes[rng() % sizeof suffixes];
                units.push_back(u);
            }
            units.push_back(Bytes{0, 0, 1}); // the smallest unit
        }
        ASSERT_EQ(server_backend_av.open(av_state(), c.kind), 0);
        testing::internal::CaptureStderr();
        DecodeRun run = decode_units(units, units.size(), 1);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.sample) {
            EXPECT_FALSE(log.empty()) << "damaged units decoded without a complaint";
        }
        for (const Picture &p : run.pictures) {
            EXPECT_LE(p.info.width, 2048u);
            EXPECT_LE(p.info.height, 1088u);
            EXPECT_LE((size_t)p.info.pitch * (p.info.height + (p.info.height + 1) / 2),
                      kPictureArea);
        }
    }
}

namespace {

// Packs (value, bit count) fields MSB first, then the 1-and-zeros trailer
// that ends a VC-1 header.
Bytes vc1_header(uint8_t suffix, std::initializer_list<std::pair<uint32_t, int>> fields) {
    Bytes out = {0, 0, 1, suffix};
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            acc = acc << 1 | ((value >> i) & 1);
            if (++bits == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                bits = 0;
            }
        }
    };
    for (const auto &f : fields)
        put(f.first, f.second);
    put(1, 1);
    while (bits != 0)
        put(0, 1);
    return out;
}

// Advanced-profile sequence header for 176 x 144, 4:2:0, progressive.
Bytes vc1_sequence_header() {
    return vc1_header(0x0F, {{3, 2},
                             {0, 3},
                             {1, 2},
                             {0, 3},
                             {0, 5},
                             {0, 1},
                             {87, 12},
                             {71, 12},
                             {0, 1},
                             {0, 1},
                             {0, 1},
                             {0, 1},
                             {1, 1},
                             {0, 1},
                             {0, 1},
                             {0, 1}});
}

// Entry point: closed, no pan-scan, no range mapping, no coded size.
Bytes vc1_entry_point() {
    return vc1_header(0x0E, {{0, 1},
                             {1, 1},
                             {0, 1},
                             {0, 1},
                             {0, 1},
                             {0, 1},
                             {0, 1},
                             {0, 2},
                             {0, 1},
                             {0, 1},
                             {0, 2},
                             {0, 1},
                             {0, 1},
                             {0, 1}});
}

} // namespace

// The VC-1 decoder opens only once it has a sequence header and an entry
// point; frames before them are dropped with a log line, frames after them
// reach the decoder (which then complains about these damaged ones itself).
TEST_F(BackendAv, Vc1WaitsForItsHeadersBeforeDecoding) {
    std::mt19937 rng(77);
    auto frame = [&]() {
        Bytes u = {0, 0, 1, 0x0D};
        for (int i = 0; i < 400; i++)
            u.push_back((uint8_t)rng());
        return u;
    };
    struct Step {
        Bytes unit;
        const char *log_has; // expected in the log of this step, or NULL
    };
    const Step steps[] = {
        {frame(), "before a sequence header and entry point; dropped"},
        {vc1_entry_point(), "before a sequence header"}, // an entry point alone is not enough
        {vc1_sequence_header(), NULL},
        {vc1_entry_point(), NULL},
    };
    ASSERT_EQ(server_backend_av.open(av_state(), STREAM_KIND_VC1), 0);
    for (const Step &s : steps) {
        testing::internal::CaptureStderr();
        TestSink sink = make_sink();
        server_backend_av.feed(av_state(), s.unit.data(), (uint32_t)s.unit.size(), &sink.base);
        std::string log = testing::internal::GetCapturedStderr();
        if (s.log_has) {
            EXPECT_NE(log.find(s.log_has), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("avcodec_open2"), std::string::npos) << log;
        }
    }
    testing::internal::CaptureStderr();
    std::vector<Bytes> frames;
    for (int i = 0; i < 20; i++)
        frames.push_back(frame());
    DecodeRun run = decode_units(frames, frames.size(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("dropped"), std::string::npos) << "frames after the headers were dropped";
    EXPECT_NE(log.find("[vc1 @"), std::string::npos) << "the decoder never saw a frame:\n" << log;
    for (const Picture &p : run.pictures) {
        EXPECT_EQ(p.info.width, 176u);
        EXPECT_EQ(p.info.height, 144u);
    }
}

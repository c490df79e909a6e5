// zendral-check's picture pipeline: results in index order and identical to
// converting and hashing each picture alone (or only hashing it), `done`
// only on the submitting thread and never twice at once, the ordered stage
// in order and one call at a time, bounded slots, a stop from `done`, and
// refused headers.
#include "display/colour_tables.h"
#include "display/picture_convert.h"
#include "hash/framemd5.h"
#include "hash/md5.h"
#include "check/session/check_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>

#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Shape {
    uint32_t width, height, pitch, interlaced;
};

// Odd sizes, pitch above width, interlaced heights of 4n + 2 and 4n + 3,
// and one full-size picture.
const Shape kShapes[] = {
    {16, 16, 16, 0}, {17, 9, 24, 1}, {33, 6, 40, 1},        {64, 7, 64, 3},
    {2, 2, 2, 0},    {1, 1, 2, 0},   {1920, 1080, 1920, 0}, {161, 91, 168, 0},
};

uint32_t xorshift(uint32_t *s) {
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}

// One picture as the server would leave it: the header and a whole
// PictureArea of deterministic bytes.
struct Source {
    SharedFrameHeader header;
    std::vector<uint8_t> area;
};

Source make_source(const Shape &s, uint32_t seed) {
    Source src;
    src.header = {s.width, s.height, s.pitch, s.interlaced};
    src.area.resize(PICTURE_AREA_SIZE);
    uint32_t st = seed | 1u;
    for (uint8_t &b : src.area)
        b = (uint8_t)xorshift(&st);
    return src;
}

// What one picture gives when converted and hashed alone.
struct Expected {
    CheckPicture picture;
    std::vector<uint8_t> bitmap;
};

Expected expect(const Source &src) {
    Expected e;
    memset(&e.picture, 0, sizeof e.picture);
    const SharedFrameHeader &h = src.header;
    e.picture.width = h.Width;
    e.picture.height = h.Height;
    e.picture.pitch = h.Pitch;
    e.picture.interlaced = h.Interlaced;
    EXPECT_EQ(0, framemd5_hash_nv12(src.area.data(), src.area.size(), h.Width, h.Height, h.Pitch,
                                    e.picture.nv12_md5, &e.picture.nv12_size));
    const PictureReach r = pc_reach(&h);
    std::vector<uint8_t> work((size_t)r.work_picture);
    e.bitmap.resize((size_t)r.pixels);
    PlatBitmapHeader bh;
    const PcBuffers out = {work.data(),     work.size(),     PC_WORK_PICTURE,
                           e.bitmap.data(), e.bitmap.size(), &bh};
    EXPECT_EQ(0, pc_convert(&h, src.area.data(), src.area.size(), &out));
    Md5State md5;
    md5_init(&md5);
    const uint32_t stride = bitmap_stride(h.Width);
    for (uint32_t row = 0; row < h.Height; row++)
        md5_update(&md5, e.bitmap.data() + (size_t)row * stride, (size_t)h.Width * 3);
    uint8_t d[16];
    md5_final(&md5, d);
    md5_hex(d, e.picture.bgr_md5);
    return e;
}

// What the `done` calls saw.
struct Seen {
    std::thread::id loop_thread;
    const std::vector<Source> *sources;
    std::vector<CheckPicture> pictures;
    std::vector<std::vector<uint8_t>> bitmaps;
    std::vector<uint32_t> indexes;
    int inside = 0;                // done calls running now
    bool wrong_thread = false;     // a call came on another thread
    bool planes_differ = false;    // the planes were not the picture's bytes
    uint32_t stop_at = UINT32_MAX; // return 7 at this index
    uint32_t bgr_every = 1;        // pictures i % bgr_every == 0 are converted
    std::atomic<int> ordering{0};  // ordered calls running now
    bool ordered_overlap = false;  // two ordered calls ran at once
    bool ordered_late = false;     // an ordered call came after its picture's done
    // Indexes the ordered calls saw, in call order: one element per source,
    // each written once, so `done` may read an earlier one meanwhile.
    std::vector<uint32_t> ordered;
    std::atomic<uint32_t> ordered_count{0};
    bool planar_wrong = false; // chroma planes missing, unasked or not the pairs split
    uint32_t work_of(uint32_t i) const {
        return (i % bgr_every == 0 ? CHECK_PIPELINE_BGR : 0) |
               (i % 2 == 0 ? CHECK_PIPELINE_PLANAR : 0);
    }
};

// 1 if `planar` holds the source's chroma pairs as yuv420p's Cb and Cr planes.
bool planar_matches(const Source &src, const uint8_t *planar) {
    const SharedFrameHeader &h = src.header;
    const uint32_t pairs = (h.Width + 1) / 2, rows = (h.Height + 1) / 2;
    const uint8_t *chroma = src.area.data() + (size_t)h.Height * h.Pitch;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t i = 0; i < pairs; i++)
            if (planar[(size_t)r * pairs + i] != chroma[(size_t)r * h.Pitch + 2 * i] ||
                planar[(size_t)pairs * rows + (size_t)r * pairs + i] !=
                    chroma[(size_t)r * h.Pitch + 2 * i + 1])
                return false;
    return true;
}

void on_ordered(void *ctx, uint32_t index, const SharedFrameHeader *header, const uint8_t *planes,
                const uint8_t *planar) {
    Seen *s = (Seen *)ctx;
    if (s->ordering.fetch_add(1) != 0)
        s->ordered_overlap = true;
    const bool asked = (s->work_of(index) & CHECK_PIPELINE_PLANAR) != 0;
    if (asked != (planar != nullptr) || (planar && !planar_matches((*s->sources)[index], planar)))
        s->planar_wrong = true;
    if (memcmp(planes, (*s->sources)[index].area.data(), (size_t)header->Pitch * header->Height) !=
        0)
        s->planes_differ = true;
    const uint32_t n = s->ordered_count.fetch_add(1);
    if (n < s->ordered.size())
        s->ordered[n] = index;
    s->ordering.fetch_sub(1);
}

int on_done(void *ctx, uint32_t index, const SharedFrameHeader *header, const uint8_t *planes,
            const CheckPicture *result, const uint8_t *bgr, uint32_t stride) {
    Seen *s = (Seen *)ctx;
    if (++s->inside != 1 || std::this_thread::get_id() != s->loop_thread)
        s->wrong_thread = true;
    const Source &src = (*s->sources)[index];
    const uint64_t luma = (uint64_t)header->Pitch * header->Height;
    if (memcmp(planes, src.area.data(), (size_t)luma) != 0 ||
        stride != bitmap_stride(header->Width))
        s->planes_differ = true;
    if (index >= s->ordered.size() || s->ordered[index] != index)
        s->ordered_late = true;
    s->indexes.push_back(index);
    s->pictures.push_back(*result);
    if (bgr)
        s->bitmaps.emplace_back(bgr, bgr + (size_t)stride * header->Height);
    else
        s->bitmaps.emplace_back();
    s->inside--;
    return index == s->stop_at ? 7 : 0;
}

std::vector<Source> make_sources(uint32_t count, uint32_t seed) {
    std::vector<Source> v;
    for (uint32_t i = 0; i < count; i++)
        v.push_back(make_source(kShapes[i % (sizeof kShapes / sizeof kShapes[0])], seed + i));
    return v;
}

class Pipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
};

// Every third picture converted, the others only hashed (as a suite vector's
// pictures are); the ordered stage sees every picture once, in order, one
// call at a time, before the picture's `done`.
TEST_F(Pipeline, ResultsInOrderAndAsTheSerialPathGives) {
    const uint32_t kSeed = 4242, kCount = 20;
    const std::vector<Source> sources = make_sources(kCount, kSeed);
    std::vector<Expected> want;
    for (const Source &s : sources)
        want.push_back(expect(s));
    for (uint32_t workers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers, seed " << kSeed);
        Seen seen;
        seen.loop_thread = std::this_thread::get_id();
        seen.sources = &sources;
        seen.ordered.assign(kCount, UINT32_MAX);
        seen.bgr_every = 3;
        CheckPipeline *p = check_pipeline_start(workers, on_done, on_ordered, &seen);
        ASSERT_NE(nullptr, p) << check_pipeline_error();
        const uint32_t slots = workers + CHECK_PIPELINE_SPARE_SLOTS;
        for (uint32_t i = 0; i < kCount; i++) {
            ASSERT_EQ(0, check_pipeline_submit(p, i, &sources[i].header, sources[i].area.data(),
                                               100 + i, seen.work_of(i)));
            // Bounded: at most one picture per slot is waiting for its turn.
            EXPECT_GE(seen.indexes.size() + slots, (size_t)i + 1) << "after picture " << i;
            if (i % 5 == 0) {
                EXPECT_EQ(0, check_pipeline_deliver(p));
            }
        }
        ASSERT_EQ(0, check_pipeline_finish(p));
        ASSERT_EQ(kCount, seen.indexes.size());
        EXPECT_FALSE(seen.wrong_thread);
        EXPECT_FALSE(seen.planes_differ);
        EXPECT_FALSE(seen.ordered_overlap);
        EXPECT_FALSE(seen.planar_wrong);
        EXPECT_FALSE(seen.ordered_late);
        ASSERT_EQ(kCount, seen.ordered_count.load());
        for (uint32_t i = 0; i < kCount; i++) {
            EXPECT_EQ(i, seen.indexes[i]);
            const CheckPicture &got = seen.pictures[i], &exp = want[i].picture;
            EXPECT_EQ(exp.width, got.width);
            EXPECT_EQ(exp.height, got.height);
            EXPECT_EQ(exp.pitch, got.pitch);
            EXPECT_EQ(exp.interlaced, got.interlaced);
            EXPECT_EQ(exp.nv12_size, got.nv12_size) << "picture " << i;
            EXPECT_STREQ(exp.nv12_md5, got.nv12_md5) << "picture " << i;
            EXPECT_EQ(100 + i, got.wait_us);
            EXPECT_EQ(i, seen.ordered[i]);
            if (seen.work_of(i) & CHECK_PIPELINE_BGR) {
                EXPECT_STREQ(exp.bgr_md5, got.bgr_md5) << "picture " << i;
                EXPECT_EQ(want[i].bitmap, seen.bitmaps[i]) << "picture " << i;
            } else {
                EXPECT_STREQ("", got.bgr_md5) << "picture " << i << " was not to be converted";
                EXPECT_TRUE(seen.bitmaps[i].empty()) << "picture " << i;
            }
        }
    }
}

TEST_F(Pipeline, DoneStopsThePipeline) {
    const std::vector<Source> sources = make_sources(12, 99);
    for (uint32_t workers : {0u, 4u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        Seen seen;
        seen.loop_thread = std::this_thread::get_id();
        seen.sources = &sources;
        seen.ordered.assign(sources.size(), UINT32_MAX);
        seen.stop_at = 4;
        CheckPipeline *p = check_pipeline_start(workers, on_done, on_ordered, &seen);
        ASSERT_NE(nullptr, p);
        int last = 0;
        for (uint32_t i = 0; i < sources.size() && last == 0; i++)
            last = check_pipeline_submit(p, i, &sources[i].header, sources[i].area.data(), 0,
                                         CHECK_PIPELINE_BGR);
        // Submits after the stop may still have gone in; their results are
        // never delivered.
        EXPECT_EQ(7, check_pipeline_finish(p));
        ASSERT_EQ(5u, seen.indexes.size());
        EXPECT_EQ(4u, seen.indexes.back());
    }
}

// A drained pipeline takes the next stream from index 0 with its workers
// kept, even after a stream that `done` stopped; NO_NV12 leaves only the
// hash out (the size stays).
TEST_F(Pipeline, DrainedPipelineTakesTheNextStream) {
    const uint32_t kSeed = 77;
    const std::vector<Source> sources = make_sources(12, kSeed);
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
    for (uint32_t workers : {0u, 3u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        Seen first;
        first.loop_thread = std::this_thread::get_id();
        first.sources = &sources;
        first.ordered.assign(sources.size(), UINT32_MAX);
        first.stop_at = 4;
        CheckPipeline *p = check_pipeline_start(workers, on_done, on_ordered, &first);
        ASSERT_NE(nullptr, p);
        int last = 0;
        for (uint32_t i = 0; i < sources.size() && last == 0; i++)
            last = check_pipeline_submit(p, i, &sources[i].header, sources[i].area.data(), 0,
                                         CHECK_PIPELINE_BGR);
        EXPECT_EQ(7, check_pipeline_drain(p));
        EXPECT_EQ(5u, first.indexes.size());
        for (int round = 0; round < 2; round++) {
            Seen next;
            next.loop_thread = std::this_thread::get_id();
            next.sources = &sources;
            next.ordered.assign(sources.size(), UINT32_MAX);
            check_pipeline_bind(p, on_done, on_ordered, &next);
            for (uint32_t i = 0; i < sources.size(); i++)
                ASSERT_EQ(0, check_pipeline_submit(p, i, &sources[i].header, sources[i].area.data(),
                                                   0, i % 2 ? CHECK_PIPELINE_NO_NV12 : 0u));
            ASSERT_EQ(0, check_pipeline_drain(p));
            ASSERT_EQ(sources.size(), next.indexes.size());
            EXPECT_FALSE(next.ordered_late);
            for (uint32_t i = 0; i < sources.size(); i++) {
                const Expected want = expect(sources[i]);
                EXPECT_EQ(i, next.indexes[i]);
                EXPECT_EQ(want.picture.nv12_size, next.pictures[i].nv12_size) << "picture " << i;
                EXPECT_STREQ(i % 2 ? "" : want.picture.nv12_md5, next.pictures[i].nv12_md5)
                    << "picture " << i;
            }
        }
        EXPECT_EQ(0, check_pipeline_finish(p));
    }
}

TEST_F(Pipeline, RefusesWhatCannotBeConvertedOrComesOutOfOrder) {
    Source ok = make_source({16, 16, 16, 0}, 3);
    Seen seen;
    seen.loop_thread = std::this_thread::get_id();
    std::vector<Source> sources = {ok};
    seen.sources = &sources;
    CheckPipeline *p = check_pipeline_start(2, on_done, NULL, &seen);
    ASSERT_NE(nullptr, p);
    const SharedFrameHeader bad[] = {
        {0, 16, 16, 0},                                       // no pixels
        {16, 0, 16, 0},                                       // no rows
        {16, 16, 15, 0},                                      // pitch below the width
        {PICTURE_MAX_WIDTH + 2, 2, PICTURE_MAX_WIDTH + 2, 0}, // beyond the limits
        {1, 1, 1, 0}, // converts, but its chroma pair does not fit in the pitch
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}, // must not wrap into a small size
    };
    for (const SharedFrameHeader &h : bad) {
        EXPECT_EQ(0, check_pipeline_accepts(&h)) << h.Width << "x" << h.Height;
        EXPECT_EQ(CHECK_PIPELINE_REFUSED,
                  check_pipeline_submit(p, 0, &h, ok.area.data(), 0, CHECK_PIPELINE_BGR));
    }
    EXPECT_EQ(CHECK_PIPELINE_REFUSED,
              check_pipeline_submit(p, 1, &ok.header, ok.area.data(), 0, CHECK_PIPELINE_BGR))
        << "index 1 before index 0";
    EXPECT_EQ(0, check_pipeline_submit(p, 0, &ok.header, ok.area.data(), 0, CHECK_PIPELINE_BGR));
    EXPECT_EQ(0, check_pipeline_finish(p));
    EXPECT_EQ(1u, seen.indexes.size());
    EXPECT_EQ(0, check_pipeline_finish(nullptr));
}

} // namespace

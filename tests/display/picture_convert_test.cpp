// The one conversion over caller buffers: byte for byte what the client's
// own path puts into PictureBuffer, by picture and by rows, never a byte
// outside the reach it reports, refusal of buffers one byte short, and
// threads converting at once.
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "display/picture_convert.h"
#include "display_fixture.h"
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

const uint8_t kGuard = 0xA5;
const size_t kGuardBytes = 64;

struct Shape {
    uint32_t width, height, pitch, interlaced;
};

// Odd and non-multiple-of-8 widths (the last block reaches past the row),
// pitch above width, interlaced heights of 4n + 2 (a chroma row past the
// progressive ones) and 4n + 3, and the largest picture.
const Shape kShapes[] = {
    {1, 1, 1, 0},          {2, 2, 2, 0},          {7, 5, 8, 0},       {17, 9, 32, 1},
    {33, 6, 40, 1},        {64, 7, 64, 3},        {719, 480, 720, 0}, {1919, 1081, 1920, 1},
    {1920, 1080, 1920, 0}, {2048, 1088, 2048, 0}, {0, 16, 16, 0},     {16, 0, 16, 0},
};

// `bytes` of memory ending right before an inaccessible page, so a read past
// them faults; plain heap memory where there are no such pages.
struct TailGuarded {
    uint8_t *base = nullptr, *data = nullptr;
    size_t mapped = 0;
    std::vector<uint8_t> plain;
    explicit TailGuarded(size_t bytes) {
#ifndef _WIN32
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        mapped = (bytes + page - 1) / page * page + page;
        void *p = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            base = (uint8_t *)p;
            mprotect(base + mapped - page, page, PROT_NONE);
            data = base + mapped - page - bytes;
            return;
        }
        mapped = 0;
#endif
        plain.resize(bytes + 1);
        data = plain.data();
    }
    ~TailGuarded() {
#ifndef _WIN32
        if (mapped)
            munmap(base, mapped);
#endif
    }
};

class PictureConvert : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
    void SetUp() override {
        block = fx_guarded_block();
    }
    SharedBlock *block = nullptr;
};

// Converts `fh`'s picture from `area_data` (exactly the reported reach,
// ending at an inaccessible page) over buffers of exactly the reported
// reach plus guard bytes; checks the guards and returns the pixels and
// header.
void convert_exact(const SharedFrameHeader &fh, const uint8_t *area_data, PcWorkKind kind,
                   std::vector<uint8_t> *pixels, PlatBitmapHeader *bitmap) {
    const PictureReach r = pc_reach(&fh);
    TailGuarded area((size_t)r.area);
    memcpy(area.data, area_data, (size_t)r.area);
    const size_t work_bytes = (size_t)(kind == PC_WORK_PICTURE ? r.work_picture : r.work_row);
    std::vector<uint8_t> work(work_bytes + kGuardBytes, kGuard);
    pixels->assign((size_t)r.pixels + kGuardBytes, kGuard);
    const PcBuffers out = {work.data(), work_bytes, kind, pixels->data(), (size_t)r.pixels, bitmap};
    ASSERT_EQ(0, pc_convert(&fh, area.data, (size_t)r.area, &out));
    for (size_t k = 0; k < kGuardBytes; k++) {
        ASSERT_EQ(kGuard, work[work_bytes + k]) << "work guard byte " << k << " kind " << kind;
        ASSERT_EQ(kGuard, (*pixels)[(size_t)r.pixels + k]) << "pixel guard byte " << k;
    }
    pixels->resize((size_t)r.pixels);
}

// Both ways of using the work buffer give the client's bytes, through
// buffers of exactly the reported reach.
TEST_F(PictureConvert, SameBytesAsTheClientsPathWithinTheReach) {
    uint32_t seed = 77;
    for (const Shape &s : kShapes) {
        for (FxContent content : {FX_NOISE, FX_SMOOTH}) {
            SCOPED_TRACE(::testing::Message()
                         << s.width << "x" << s.height << " pitch " << s.pitch << " interlaced "
                         << s.interlaced << " seed " << seed);
            fx_fill_picture(block, s.width, s.height, s.pitch, s.interlaced, content, seed++);
            const SharedFrameHeader fh = block->FrameHeader;
            ASSERT_EQ(0, ConvertPicture(block));
            const size_t bytes = (size_t)pc_reach(&fh).pixels;
            for (PcWorkKind kind : {PC_WORK_PICTURE, PC_WORK_ROW}) {
                std::vector<uint8_t> pixels;
                PlatBitmapHeader bitmap;
                convert_exact(fh, block->PictureArea, kind, &pixels, &bitmap);
                EXPECT_EQ(0, memcmp(&bitmap, &PictureBuffer.Header, sizeof bitmap)) << kind;
                // Pad bytes included: every path zeroes them.
                EXPECT_EQ(0, memcmp(pixels.data(), PictureBuffer.Pixels, bytes)) << kind;
            }
        }
    }
}

TEST_F(PictureConvert, BuffersOneByteShortAreRefusedUntouched) {
    fx_fill_picture(block, 17, 10, 24, 1, FX_NOISE, 5);
    const SharedFrameHeader fh = block->FrameHeader;
    const PictureReach r = pc_reach(&fh);
    const size_t a = (size_t)r.area, wp = (size_t)r.work_picture, wr = (size_t)r.work_row,
                 p = (size_t)r.pixels;
    struct Sizes {
        size_t area, work;
        PcWorkKind kind;
        size_t pixels;
    } cases[] = {{a - 1, wp, PC_WORK_PICTURE, p}, {a, wp - 1, PC_WORK_PICTURE, p},
                 {a, wp, PC_WORK_PICTURE, p - 1}, {a - 1, wr, PC_WORK_ROW, p},
                 {a, wr - 1, PC_WORK_ROW, p},     {a, wr, PC_WORK_ROW, p - 1}};
    std::vector<uint8_t> work(wp, kGuard), pixels(p, kGuard);
    for (const Sizes &c : cases) {
        PlatBitmapHeader bitmap;
        memset(&bitmap, kGuard, sizeof bitmap);
        const PcBuffers fit = {
            work.data(), c.kind == PC_WORK_ROW ? wr : wp, c.kind, pixels.data(), p, &bitmap};
        ASSERT_EQ(1, pc_header_fits(&fh, a, &fit)) << "exact sizes, kind " << c.kind;
        const PcBuffers out = {work.data(), c.work, c.kind, pixels.data(), c.pixels, &bitmap};
        EXPECT_EQ(-1, pc_convert(&fh, block->PictureArea, c.area, &out));
        EXPECT_EQ(std::vector<uint8_t>(wp, kGuard), work);
        EXPECT_EQ(std::vector<uint8_t>(p, kGuard), pixels);
        EXPECT_EQ(kGuard, ((const uint8_t *)&bitmap)[0]);
    }
    // Beyond the limits, whatever the buffers.
    const SharedFrameHeader too_wide = {PICTURE_MAX_WIDTH + 1, 2, PICTURE_MAX_WIDTH + 1, 0};
    const SharedFrameHeader narrow_pitch = {16, 2, 15, 0};
    EXPECT_EQ(0, pc_header_fits(&too_wide, SIZE_MAX, NULL));
    EXPECT_EQ(0, pc_header_fits(&narrow_pitch, SIZE_MAX, NULL));
}

// Several threads convert different pictures at once, each into its own
// buffers; every result is the one a lone conversion gives.
struct ThreadJob {
    std::vector<uint8_t> area;
    SharedFrameHeader header;
    std::vector<uint8_t> work, pixels;
    PlatBitmapHeader bitmap;
    PcBuffers out;
    int result;
};

void convert_job(void *arg) {
    ThreadJob *j = (ThreadJob *)arg;
    for (int round = 0; round < 3 && j->result == 0; round++)
        j->result = pc_convert(&j->header, j->area.data(), j->area.size(), &j->out);
}

TEST_F(PictureConvert, ThreadsConvertAtOnce) {
    const Shape shapes[4] = {
        {320, 240, 320, 0}, {161, 91, 168, 1}, {640, 6, 640, 1}, {99, 99, 100, 0}};
    ThreadJob jobs[4];
    std::vector<std::vector<uint8_t>> want(4);
    for (int t = 0; t < 4; t++) {
        const Shape &s = shapes[t];
        fx_fill_picture(block, s.width, s.height, s.pitch, s.interlaced, FX_NOISE, 900u + t);
        jobs[t].header = block->FrameHeader;
        const PictureReach r = pc_reach(&jobs[t].header);
        jobs[t].area.assign(block->PictureArea, block->PictureArea + r.area);
        jobs[t].work.assign((size_t)r.work_row, 0);
        jobs[t].pixels.assign((size_t)r.pixels, 0);
        jobs[t].out = {jobs[t].work.data(),   jobs[t].work.size(),   PC_WORK_ROW,
                       jobs[t].pixels.data(), jobs[t].pixels.size(), &jobs[t].bitmap};
        jobs[t].result = 0;
        PlatBitmapHeader bitmap;
        convert_exact(jobs[t].header, block->PictureArea, PC_WORK_PICTURE, &want[t], &bitmap);
    }
    PlatHandle threads[4];
    for (int t = 0; t < 4; t++) {
        threads[t] = plat_thread_start(convert_job, &jobs[t]);
        ASSERT_NE(PLAT_NO_HANDLE, threads[t]);
    }
    for (int t = 0; t < 4; t++) {
        ASSERT_EQ(0, plat_wait_one(threads[t], 60000));
        plat_close(threads[t]);
        EXPECT_EQ(0, jobs[t].result);
        EXPECT_EQ(want[t], jobs[t].pixels) << "thread " << t;
    }
}

} // namespace

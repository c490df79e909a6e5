// The pure conversion over caller buffers: byte for byte what the client's
// own path puts into PictureBuffer, never a byte outside the reach it
// reports, refusal of buffers one byte short, and threads converting at once.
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

// Converts the block's picture with pc_convert over buffers of exactly the
// reported reach plus guard bytes; checks the guards and returns the pixels
// and header.
void convert_exact(const SharedBlock *block, std::vector<uint8_t> *pixels,
                   PlatBitmapHeader *bitmap) {
    const SharedFrameHeader fh = block->FrameHeader;
    const PictureReach r = pc_reach(&fh);
    TailGuarded area((size_t)r.area);
    memcpy(area.data, block->PictureArea, (size_t)r.area);
    std::vector<uint8_t> work((size_t)r.work + kGuardBytes, kGuard);
    pixels->assign((size_t)r.pixels + kGuardBytes, kGuard);
    ASSERT_EQ(0, pc_convert(&fh, area.data, (size_t)r.area, work.data(), (size_t)r.work,
                            pixels->data(), (size_t)r.pixels, bitmap));
    for (size_t k = 0; k < kGuardBytes; k++) {
        ASSERT_EQ(kGuard, work[(size_t)r.work + k]) << "work guard byte " << k;
        ASSERT_EQ(kGuard, (*pixels)[(size_t)r.pixels + k]) << "pixel guard byte " << k;
    }
    pixels->resize((size_t)r.pixels);
}

TEST_F(PictureConvert, SameBytesAsTheClientsPathWithinTheReach) {
    uint32_t seed = 77;
    for (const Shape &s : kShapes) {
        for (FxContent content : {FX_NOISE, FX_SMOOTH}) {
            SCOPED_TRACE(::testing::Message()
                         << s.width << "x" << s.height << " pitch " << s.pitch << " interlaced "
                         << s.interlaced << " seed " << seed);
            fx_fill_picture(block, s.width, s.height, s.pitch, s.interlaced, content, seed++);
            std::vector<uint8_t> pixels;
            PlatBitmapHeader bitmap;
            convert_exact(block, &pixels, &bitmap);
            ASSERT_EQ(0, ConvertPicture(block));
            EXPECT_EQ(0, memcmp(&bitmap, &PictureBuffer.Header, sizeof bitmap));
            // Pad bytes included: both paths zero them.
            EXPECT_EQ(0, memcmp(pixels.data(), PictureBuffer.Pixels, pixels.size()));
            // Row by row, through one work row of exactly its size.
            const PictureReach r = pc_reach(&block->FrameHeader);
            const size_t row = (size_t)pc_row_work_bytes(s.width);
            std::vector<uint8_t> row_work(row + kGuardBytes, kGuard);
            std::vector<uint8_t> by_rows((size_t)r.pixels + kGuardBytes, kGuard);
            PlatBitmapHeader by_rows_bitmap;
            TailGuarded area((size_t)r.area);
            memcpy(area.data, block->PictureArea, (size_t)r.area);
            ASSERT_EQ(0, pc_convert_by_rows(&block->FrameHeader, area.data, (size_t)r.area,
                                            row_work.data(), row, by_rows.data(), (size_t)r.pixels,
                                            &by_rows_bitmap));
            EXPECT_EQ(0, memcmp(&bitmap, &by_rows_bitmap, sizeof bitmap));
            EXPECT_EQ(0, memcmp(pixels.data(), by_rows.data(), pixels.size()));
            for (size_t k = 0; k < kGuardBytes; k++) {
                ASSERT_EQ(kGuard, row_work[row + k]) << "row work guard byte " << k;
                ASSERT_EQ(kGuard, by_rows[(size_t)r.pixels + k]) << "pixel guard byte " << k;
            }
        }
    }
}

TEST_F(PictureConvert, BuffersOneByteShortAreRefusedUntouched) {
    fx_fill_picture(block, 17, 10, 24, 1, FX_NOISE, 5);
    const SharedFrameHeader fh = block->FrameHeader;
    const PictureReach r = pc_reach(&fh);
    const size_t a = (size_t)r.area, w = (size_t)r.work, p = (size_t)r.pixels;
    ASSERT_EQ(1, pc_header_fits(&fh, a, w, p));
    struct Sizes {
        size_t area, work, pixels;
    } cases[] = {{a - 1, w, p}, {a, w - 1, p}, {a, w, p - 1}};
    for (const Sizes &c : cases) {
        std::vector<uint8_t> work(w, kGuard), pixels(p, kGuard);
        PlatBitmapHeader bitmap;
        memset(&bitmap, kGuard, sizeof bitmap);
        EXPECT_EQ(-1, pc_convert(&fh, block->PictureArea, c.area, work.data(), c.work,
                                 pixels.data(), c.pixels, &bitmap));
        if (c.work == w) {
            EXPECT_EQ(-1, pc_convert_by_rows(&fh, block->PictureArea, c.area, work.data(),
                                             (size_t)pc_row_work_bytes(fh.Width), pixels.data(),
                                             c.pixels, &bitmap));
        }
        EXPECT_EQ(std::vector<uint8_t>(w, kGuard), work);
        EXPECT_EQ(std::vector<uint8_t>(p, kGuard), pixels);
        EXPECT_EQ(kGuard, ((const uint8_t *)&bitmap)[0]);
    }
    // Beyond the limits, whatever the buffers.
    const SharedFrameHeader too_wide = {PICTURE_MAX_WIDTH + 1, 2, PICTURE_MAX_WIDTH + 1, 0};
    const SharedFrameHeader narrow_pitch = {16, 2, 15, 0};
    std::vector<uint8_t> row_work(64), pixels(p);
    PlatBitmapHeader bitmap;
    EXPECT_EQ(-1, pc_convert_by_rows(&fh, block->PictureArea, a, row_work.data(),
                                     (size_t)pc_row_work_bytes(fh.Width) - 1, pixels.data(), p,
                                     &bitmap))
        << "a work row one byte short";
    EXPECT_EQ(0, pc_header_fits(&too_wide, SIZE_MAX, SIZE_MAX, SIZE_MAX));
    EXPECT_EQ(0, pc_header_fits(&narrow_pitch, SIZE_MAX, SIZE_MAX, SIZE_MAX));
}

// Several threads convert different pictures at once, each into its own
// buffers; every result is the one a lone conversion gives.
struct ThreadJob {
    std::vector<uint8_t> area;
    SharedFrameHeader header;
    std::vector<uint8_t> work, pixels;
    PlatBitmapHeader bitmap;
    int result;
};

void convert_job(void *arg) {
    ThreadJob *j = (ThreadJob *)arg;
    for (int round = 0; round < 3 && j->result == 0; round++)
        j->result = pc_convert(&j->header, j->area.data(), j->area.size(), j->work.data(),
                               j->work.size(), j->pixels.data(), j->pixels.size(), &j->bitmap);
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
        jobs[t].work.assign((size_t)r.work, 0);
        jobs[t].pixels.assign((size_t)r.pixels, 0);
        jobs[t].result = 0;
        PlatBitmapHeader bitmap;
        convert_exact(block, &want[t], &bitmap);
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

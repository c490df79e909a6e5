// Frame conversion and presentation: the first stage kernels, the chroma row
// choice, strides and headers, odd widths, hostile headers, and pictures
// drawn while another thread converts.
#include "state/shell_state.h"
#include "display/bgr_rows.h"
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "display/yuy2_rows.h"
#include "display_fixture.h"
#include "link/server_link.h"
#include "link/link_report.h"
#include "tests/support/ui_headless.h"
#include "platform/kernel.h"
#include "tests/support/guard_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <vector>

namespace {

// Stands for the window's drawing target; only its address is compared.
int g_fake_dc;

class Convert : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BuildColourTables();
    }
    void SetUp() override {
        block = fx_guarded_block();
        SharedView = block;
        WindowDC = (PlatDC *)&g_fake_dc;
        headless_reset();
        LinkReport = LinkShowReport; // the client's message boxes
    }
    void TearDown() override {
        SharedView = NULL;
    }
    // Fills, converts and draws one picture; checks the drawing against the
    // reference bitmap.
    void show_and_check(uint32_t w, uint32_t h, uint32_t pitch, uint32_t il, FxContent content,
                        uint32_t seed) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " pitch " << pitch << " interlaced "
                                          << il << " seed " << seed);
        fx_fill_picture(block, w, h, pitch, il, content, seed);
        uint32_t draws = headless_draw_count();
        ShowDecodedPicture();
        ASSERT_EQ(draws + 1, headless_draw_count());
        const HeadlessDraw *d = headless_last_draw();
        uint32_t stride = (3 * w + 3) & ~3u;
        ASSERT_EQ(stride * h, d->header.biSizeImage);
        std::vector<uint8_t> want((size_t)stride * h + 1);
        fx_expected_bitmap(block, want.data());
        ASSERT_EQ((size_t)stride * h, d->pixel_bytes);
        for (uint32_t r = 0; r < h; r++) {
            // Pad bytes do not matter; compare the pixels only.
            ASSERT_EQ(
                0, memcmp(want.data() + (size_t)r * stride, d->pixels + (size_t)r * stride, 3 * w))
                << "bitmap row " << r;
        }
    }
    SharedBlock *block = nullptr;
};

// ---- the first-stage row kernels -------------------------------------------

#if defined(YUY2_HAVE_MMX)
// MMX and portable rows give identical bytes, the up to 14 bytes past the
// row included, and neither writes a byte outside its blocks.
TEST(Yuy2Rows, MmxMatchesPortableWithGuards) {
    const uint8_t kGuard = 0x5A;
    const uint32_t kWidths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 100, 719, 1919, 2048};
    FxRandom rnd = {12345};
    std::vector<uint8_t> luma(2048 + 8), chroma(2048 + 8);
    for (uint32_t w : kWidths) {
        for (auto &v : luma)
            v = (uint8_t)rnd.next();
        for (auto &v : chroma)
            v = (uint8_t)rnd.next();
        uint32_t out_bytes = 2 * yuy2_reach(w);
        std::vector<uint8_t> a(out_bytes + 64, kGuard), b(out_bytes + 64, kGuard);
        yuy2_row_mmx(luma.data(), chroma.data(), a.data() + 32, w);
        yuy2_row_c(luma.data(), chroma.data(), b.data() + 32, w);
        ASSERT_EQ(a, b) << "width " << w << " seed 12345";
        for (uint32_t k = 0; k < 32; k++) {
            ASSERT_EQ(kGuard, a[k]) << "width " << w;
            ASSERT_EQ(kGuard, a[32 + out_bytes + k]) << "width " << w;
        }
        for (uint32_t k = 0; k < yuy2_reach(w); k++) {
            ASSERT_EQ(luma[k], a[32 + 2 * k]);
            ASSERT_EQ(chroma[k], a[32 + 2 * k + 1]);
        }
    }
}

// Whole pictures through both kernels, interlaced and not, with guards right
// after the last row.
TEST(Yuy2Rows, MmxPictureMatchesPortable) {
    struct {
        uint32_t w, h, pitch, il;
    } cases[] = {{13, 9, 16, 0}, {13, 10, 13, 1}, {64, 6, 64, 0x80000000u}, {721, 5, 736, 0}};
    std::vector<uint8_t> area(PICTURE_AREA_SIZE);
    FxRandom rnd = {777};
    for (auto &v : area)
        v = (uint8_t)rnd.next();
    for (auto &c : cases) {
        size_t bytes = (size_t)c.h * 2 * c.w; // the rows, not a byte past them
        std::vector<uint8_t> a(bytes + 32, 0xEE), b(bytes + 32, 0xEE);
        const uint8_t *chroma = area.data() + (size_t)c.h * c.pitch;
        yuy2_rows_into(yuy2_row_mmx, a.data(), area.data(), chroma, c.w, c.h, c.pitch, c.il);
        yuy2_rows_into(yuy2_row_c, b.data(), area.data(), chroma, c.w, c.h, c.pitch, c.il);
        ASSERT_EQ(a, b) << c.w << "x" << c.h;
        for (size_t k = bytes; k < bytes + 32; k++)
            ASSERT_EQ(0xEE, a[k]);
    }
}
#endif

// The wrapper around each kernel reads exactly `width` luma bytes and the
// row's Cb/Cr pairs (the rows end at inaccessible pages here) and writes
// exactly 2 * width bytes, the interleaved pairs of the part block included.
TEST(Yuy2Rows, RowAnyStaysInsideItsRows) {
    struct Kernel {
        const char *name;
        Yuy2RowFn fn;
    } kernels[] = {
        {"portable", yuy2_row_c},
#if defined(YUY2_HAVE_MMX)
        {"mmx", yuy2_row_mmx},
#endif
    };
    GuardedArea luma, chroma;
    guard_map(&luma, 2048);
    guard_map(&chroma, 2048);
    FxRandom rnd = {31337};
    const uint8_t kGuard = 0x6B;
    const uint32_t kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 65, 719, 1919, 2047, 2048};
    for (const Kernel &k : kernels) {
        for (uint32_t w : kWidths) {
            guard_place(&luma, w);
            guard_place(&chroma, yuy2_chroma_bytes(w));
            for (uint32_t b = 0; b < w; b++)
                luma.bytes[b] = (uint8_t)rnd.next();
            for (uint32_t b = 0; b < yuy2_chroma_bytes(w); b++)
                chroma.bytes[b] = (uint8_t)rnd.next();
            std::vector<uint8_t> out(2 * w + 32, kGuard);
            yuy2_row_any(k.fn, luma.bytes, chroma.bytes, out.data() + 16, w);
            for (uint32_t b = 0; b < w; b++) {
                ASSERT_EQ(luma.bytes[b], out[16 + 2 * b]) << k.name << " width " << w;
                ASSERT_EQ(chroma.bytes[b], out[16 + 2 * b + 1]) << k.name << " width " << w;
            }
            for (uint32_t b = 0; b < 16; b++) {
                ASSERT_EQ(kGuard, out[b]) << k.name << " width " << w;
                ASSERT_EQ(kGuard, out[16 + 2 * w + b]) << k.name << " width " << w;
            }
        }
    }
    guard_unmap(&luma);
    guard_unmap(&chroma);
}

// The second-stage row reads exactly 2 * width source bytes (the source ends
// at an inaccessible page here, look-ahead included) and writes exactly
// 3 * width bytes; widths around the look-ahead distance included.
TEST_F(Convert, BgrRowStaysInsideItsRows) {
    GuardedArea area;
    guard_map(&area, 2 * 300);
    FxRandom rnd = {4242};
    const uint8_t kGuard = 0x3C;
    for (uint32_t w = 1; w <= 300; w++) {
        guard_place(&area, 2 * w); // the row's last byte ends the page
        uint8_t *src = area.bytes;
        for (uint32_t k = 0; k < 2 * w; k++)
            src[k] = (uint8_t)rnd.next();
        uint8_t odd_cr = (uint8_t)rnd.next();
        std::vector<uint8_t> out(3 * w + 32, kGuard);
        bgr_row(src, out.data() + 16, w, odd_cr, &ColourTables);
        for (uint32_t j = 0; j < w; j++) {
            uint32_t p = j & ~1u;
            uint8_t cr = 2 * p + 3 < 2 * w ? src[2 * p + 3] : odd_cr;
            FxBgr want = fx_reference(src[2 * j], src[2 * p + 1], cr);
            ASSERT_EQ(want.b, out[16 + 3 * j]) << "width " << w << " pixel " << j;
            ASSERT_EQ(want.g, out[16 + 3 * j + 1]) << "width " << w << " pixel " << j;
            ASSERT_EQ(want.r, out[16 + 3 * j + 2]) << "width " << w << " pixel " << j;
        }
        for (uint32_t k = 0; k < 16; k++) {
            ASSERT_EQ(kGuard, out[k]) << "width " << w;
            ASSERT_EQ(kGuard, out[16 + 3 * w + k]) << "width " << w;
        }
    }
    guard_unmap(&area);
}

// ---- chroma rows -------------------------------------------------------------

TEST(Yuy2Rows, ChromaRowChoice) {
    const uint32_t progressive[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    const uint32_t interlaced[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    // Any non-zero value means interlaced, the top bit alone too.
    const uint32_t kInterlacedValues[] = {1, 2, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(progressive[i], yuy2_chroma_row(i, 0)) << "row " << i;
        for (uint32_t v : kInterlacedValues)
            EXPECT_EQ(interlaced[i], yuy2_chroma_row(i, v)) << "row " << i << " value " << v;
    }
}

// The rows of the work buffer carry the chroma row their choice names: each
// chroma row holds its own pair value.
TEST_F(Convert, WorkRowsTakeTheChosenChromaRows) {
    struct {
        uint32_t il;
        uint32_t rows[8];
    } cases[] = {{0, {0, 0, 1, 1, 2, 2, 3, 3}},
                 {1, {0, 1, 0, 1, 2, 3, 2, 3}},
                 {0x80000000u, {0, 1, 0, 1, 2, 3, 2, 3}}};
    const uint32_t w = 8, h = 8, pitch = 16;
    for (auto &c : cases) {
        fx_fill_picture(block, w, h, pitch, c.il, FX_SMOOTH, 1);
        uint8_t *chroma = block->PictureArea + h * pitch;
        for (uint32_t k = 0; k < 4; k++) {
            for (uint32_t x = 0; x < pitch; x += 2) {
                chroma[k * pitch + x] = (uint8_t)(100 + k);     // Cb
                chroma[k * pitch + x + 1] = (uint8_t)(200 + k); // Cr
            }
        }
        ASSERT_EQ(0, ConvertPicture(block));
        for (uint32_t i = 0; i < h; i++) {
            const uint8_t *row = Yuy2WorkBuffer + i * 2 * w;
            EXPECT_EQ(100 + c.rows[i], row[1]) << "row " << i << " interlaced " << c.il;
            EXPECT_EQ(200 + c.rows[i], row[3]) << "row " << i << " interlaced " << c.il;
        }
        show_and_check(w, h, pitch, c.il, FX_NOISE, 9);
    }
}

// Interlaced height 6: the last row takes chroma row 3, one past the three
// rows of the plane; its bytes are used as they are.
TEST_F(Convert, InterlacedHeightSixUsesTheRowPastThePlane) {
    const uint32_t w = 16, h = 6, pitch = 16;
    fx_fill_picture(block, w, h, pitch, 1, FX_SMOOTH, 3);
    uint8_t *past = block->PictureArea + (h + 3) * pitch;
    for (uint32_t x = 0; x < pitch; x += 2) {
        past[x] = 240; // strong blue
        past[x + 1] = 110;
    }
    ASSERT_EQ(0, ConvertPicture(block));
    EXPECT_EQ(240, Yuy2WorkBuffer[5 * 2 * w + 1]);
    EXPECT_EQ(110, Yuy2WorkBuffer[5 * 2 * w + 3]);
    show_and_check(w, h, pitch, 1, FX_NOISE, 4);
    show_and_check(w, h, pitch, 7, FX_SMOOTH, 5);
}

// ---- sizes, strides and the header -----------------------------------------

TEST_F(Convert, StridesAndHeader) {
    struct {
        uint32_t w, h, pitch, stride;
    } cases[] = {
        {6, 4, 8, 20},   // 18 bytes of pixels, two pad bytes
        {2, 2, 2, 8},    // 6 bytes, two pad bytes
        {4, 3, 4, 12},   // no pad
        {5, 7, 6, 16},   // odd width and height
        {1, 1, 1, 4},    // a single pixel
        {13, 9, 16, 40}, // not a multiple of 8: the last block overhangs
        {2048, 1088, 2048, 6144},
    };
    for (auto &c : cases) {
        show_and_check(c.w, c.h, c.pitch, 0, FX_NOISE, c.w * 31 + c.h);
        const HeadlessDraw *d = headless_last_draw();
        EXPECT_EQ(40u, d->header.biSize);
        EXPECT_EQ((int32_t)c.w, d->header.biWidth);
        EXPECT_EQ((int32_t)c.h, d->header.biHeight);
        EXPECT_EQ(1, d->header.biPlanes);
        EXPECT_EQ(24, d->header.biBitCount);
        EXPECT_EQ(PLAT_BI_RGB, d->header.biCompression);
        EXPECT_EQ(c.stride * c.h, d->header.biSizeImage);
        EXPECT_EQ(0, d->header.biXPelsPerMeter);
        EXPECT_EQ(0, d->header.biYPelsPerMeter);
        EXPECT_EQ(0u, d->header.biClrUsed);
        EXPECT_EQ(0u, d->header.biClrImportant);
        EXPECT_EQ((PlatDC *)&g_fake_dc, d->dc);
        EXPECT_EQ(0, d->dest_x);
        EXPECT_EQ(0, d->dest_y);
        EXPECT_EQ(c.w, d->width);
        EXPECT_EQ(c.h, d->height);
        EXPECT_EQ(0, d->src_x);
        EXPECT_EQ(0, d->src_y);
        EXPECT_EQ(0u, d->start_scan);
        EXPECT_EQ(c.h, d->scan_count);
    }
}

// Random sizes, pitches and content against the reference, both modes.
TEST_F(Convert, RandomPicturesMatchTheReference) {
    FxRandom rnd = {20261218};
    for (int n = 0; n < 40; n++) {
        uint32_t w = 1 + rnd.next() % 300, h = 1 + rnd.next() % 40;
        uint32_t pitch = w + rnd.next() % 24;
        uint32_t il = (rnd.next() & 1) ? rnd.next() | 1 : 0;
        show_and_check(w, h, pitch, il, (n & 1) ? FX_NOISE : FX_SMOOTH, rnd.next());
    }
}

// Where the row kernels' last block would reach past the width, nothing of
// it may show up in the bitmap, not even in the pad bytes of a stride.
TEST_F(Convert, OverhangNeverReachesTheBitmap) {
    const uint32_t w = 10, h = 4, pitch = 16;
    fx_fill_picture(block, w, h, pitch, 0, FX_SMOOTH, 2);
    memset(PictureBuffer.Pixels, 0xCC, 4096);
    ASSERT_EQ(0, ConvertPicture(block));
    uint32_t stride = 32;
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t k = 3 * w; k < stride; k++)
            EXPECT_EQ(0, PictureBuffer.Pixels[r * stride + k]) << "row " << r << " byte " << k;
    EXPECT_EQ(0xCC, PictureBuffer.Pixels[stride * h]); // past the picture: untouched
    show_and_check(w, h, pitch, 0, FX_SMOOTH, 2);
}

// Odd width: the last pixel takes its Cr from its pair in the chroma plane,
// not from the next work row.
TEST_F(Convert, OddWidthLastPixelHasItsTrueColour) {
    const uint32_t w = 5, h = 2, pitch = 8;
    fx_fill_picture(block, w, h, pitch, 0, FX_SMOOTH, 1);
    uint8_t *luma = block->PictureArea, *chroma = luma + h * pitch;
    for (uint32_t k = 0; k < h * pitch; k++)
        luma[k] = 81;
    for (uint32_t x = 0; x < pitch; x += 2) {
        chroma[x] = 90; // Y 81, Cb 90, Cr 240: pure red
        chroma[x + 1] = 240;
    }
    ASSERT_EQ(0, ConvertPicture(block));
    for (uint32_t r = 0; r < h; r++) {
        const uint8_t *px = PictureBuffer.Pixels + r * 16 + 3 * (w - 1);
        EXPECT_EQ(0, px[0]) << "row " << r;
        EXPECT_EQ(0, px[1]) << "row " << r;
        EXPECT_EQ(255, px[2]) << "row " << r;
    }
}

TEST_F(Convert, ZeroHeightOrWidthDrawsNothing) {
    struct {
        uint32_t w, h, pitch;
    } cases[] = {{0, 16, 16}, {16, 0, 16}, {0, 0, 0}, {0, 1088, 2048}};
    for (auto &c : cases) {
        fx_fill_picture(block, c.w, c.h, c.pitch, 0, FX_NOISE, 3);
        ShowDecodedPicture();
        const HeadlessDraw *d = headless_last_draw();
        ASSERT_NE(nullptr, d);
        EXPECT_EQ((int32_t)c.w, d->header.biWidth);
        EXPECT_EQ((int32_t)c.h, d->header.biHeight);
        EXPECT_EQ(0u, d->header.biSizeImage);
        EXPECT_EQ(0u, d->pixel_bytes);
        EXPECT_TRUE(d->width == 0 || d->height == 0);
    }
}

TEST_F(Convert, SmallerPictureAfterLargerOne) {
    show_and_check(64, 32, 64, 0, FX_NOISE, 11);
    show_and_check(16, 8, 32, 0, FX_NOISE, 12);
    const HeadlessDraw *d = headless_last_draw();
    EXPECT_EQ(16u, d->width);
    EXPECT_EQ(8u, d->height);
    EXPECT_EQ(48u * 8, d->header.biSizeImage);
}

TEST_F(Convert, PresentBeforeAnyPictureDrawsNothing) {
    // The state at program start, whatever an earlier case converted.
    memset(&PictureBuffer.Header, 0, sizeof PictureBuffer.Header);
    PresentPicture();
    const HeadlessDraw *d = headless_last_draw();
    ASSERT_NE(nullptr, d);
    PlatBitmapHeader zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&zero, &d->header, sizeof zero));
    EXPECT_EQ(0u, d->width);
    EXPECT_EQ(0u, d->height);
    EXPECT_EQ(0u, d->pixel_bytes);
}

TEST_F(Convert, PresentRedrawsTheLastPicture) {
    show_and_check(40, 20, 48, 0, FX_NOISE, 21);
    std::vector<uint8_t> first(headless_last_draw()->pixels,
                               headless_last_draw()->pixels + headless_last_draw()->pixel_bytes);
    fx_fill_picture(block, 40, 20, 48, 0, FX_NOISE, 22); // the server moved on
    PresentPicture();
    const HeadlessDraw *d = headless_last_draw();
    ASSERT_EQ(first.size(), d->pixel_bytes);
    EXPECT_EQ(0, memcmp(first.data(), d->pixels, first.size()));
}

// ---- headers beyond the limits ---------------------------------------------

// None of these is converted or drawn, and the last picture stays. The
// block ends at an inaccessible page, so an over-read would crash here.
TEST_F(Convert, HostileHeadersAreRefused) {
    struct {
        const char *what;
        uint32_t w, h, pitch, il;
    } cases[] = {
        {"width above 2048", 2049, 16, 2049, 0},
        {"pitch above 2048", 16, 16, 2049, 0},
        {"height above 1088", 16, 1089, 16, 0},
        {"pitch below width", 32, 16, 16, 0},
        {"pitch 0 under a width", 1, 1, 0, 0},
        {"all ones", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        // Height x pitch wraps to a small 32-bit number.
        {"wrapping plane size", 2048, 0x200000u, 2048, 0},
        {"huge width, small height", 0x80000000u, 1, 0x80000000u, 0},
        {"huge height, zero width", 0, 0x40000000u, 0, 0},
    };
    show_and_check(24, 12, 32, 0, FX_NOISE, 5);
    std::vector<uint8_t> pixels(PictureBuffer.Pixels, PictureBuffer.Pixels + 72 * 12);
    PlatBitmapHeader header = PictureBuffer.Header;
    uint32_t draws = headless_draw_count();
    for (auto &c : cases) {
        block->FrameHeader.Width = c.w;
        block->FrameHeader.Height = c.h;
        block->FrameHeader.Pitch = c.pitch;
        block->FrameHeader.Interlaced = c.il;
        EXPECT_EQ(0, frame_header_fits(&block->FrameHeader)) << c.what;
        ShowDecodedPicture();
        EXPECT_EQ(draws, headless_draw_count()) << c.what;
        EXPECT_EQ(0, memcmp(&header, &PictureBuffer.Header, sizeof header)) << c.what;
        EXPECT_EQ(0, memcmp(pixels.data(), PictureBuffer.Pixels, pixels.size())) << c.what;
    }
    PresentPicture(); // the kept picture is still the one drawn
    ASSERT_EQ(pixels.size(), headless_last_draw()->pixel_bytes);
    EXPECT_EQ(0, memcmp(pixels.data(), headless_last_draw()->pixels, pixels.size()));
}

// The largest pictures end right at the end of PictureArea (and so at the
// inaccessible page): they are converted, and nothing is read beyond it.
TEST_F(Convert, PicturesAtTheLimitsAreConverted) {
    struct {
        uint32_t w, h, pitch, il;
    } cases[] = {
        {2048, 1088, 2048, 0}, {2048, 1088, 2048, 1},
        {2048, 1086, 2048, 1}, // interlaced 4n + 2: one chroma row past the plane
        {2047, 1087, 2047, 0}, // odd everything, pitch == width
        {2041, 1088, 2041, 1}, // the last block reads 7 bytes past the width
    };
    for (auto &c : cases) {
        SharedFrameHeader fh = {c.w, c.h, c.pitch, c.il};
        EXPECT_EQ(1, frame_header_fits(&fh));
        show_and_check(c.w, c.h, c.pitch, c.il, FX_SMOOTH, c.w + c.h);
    }
}

// ---- presentation beside conversion ----------------------------------------

struct TearRun {
    SharedBlock *blocks[2];
    std::atomic<int> stop;
};

static void tear_converter(void *arg) {
    TearRun *run = (TearRun *)arg;
    for (uint32_t n = 0; !run->stop.load(); n++)
        ConvertPicture(run->blocks[n & 1]);
}

// While the display side converts pictures of two flat colours in turn, every
// redraw shows one whole picture, never parts of two.
TEST_F(Convert, RedrawWhileConvertingIsNeverTorn) {
    static SharedBlock second; // plain memory is enough for this one
    const uint32_t w = 192, h = 96;
    fx_fill_picture(block, w, h, w, 0, FX_SMOOTH, 1);
    memset(block->PictureArea, 16, w * h); // black
    memset(block->PictureArea + w * h, 128, w * h / 2);
    second.FrameHeader = block->FrameHeader;
    memset(second.PictureArea, 235, w * h); // white
    memset(second.PictureArea + w * h, 128, w * h / 2);
    ASSERT_EQ(0, ConvertPicture(block));

    TearRun run = {{block, &second}, {0}};
    PlatHandle t = plat_thread_start(tear_converter, &run);
    ASSERT_NE(PLAT_NO_HANDLE, t);
    int torn = 0;
    for (int n = 0; n < 100; n++) {
        PresentPicture();
        const HeadlessDraw *d = headless_last_draw();
        ASSERT_EQ((size_t)w * 3 * h, d->pixel_bytes);
        uint8_t first = d->pixels[0];
        for (size_t k = 1; k < d->pixel_bytes; k++) {
            if (d->pixels[k] != first) {
                torn++;
                break;
            }
        }
    }
    run.stop.store(1);
    ASSERT_EQ(0, plat_wait_one(t, 10000));
    plat_close(t);
    EXPECT_EQ(0, torn);
}

} // namespace

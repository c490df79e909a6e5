// The GTK backend's drawing of a 24-bit bitmap into a window's picture:
// orientation, offsets, clipping and the scan lines it may read. No display
// is needed: this is the copy alone.
#include "platform/linux/ui_gtk_internal.h"

#include <gtest/gtest.h>
#include <string.h>
#include <vector>

namespace {

const int kBmpW = 3, kBmpH = 4; // stride 12: three pad bytes per row
const int kStride = 12;
const int kDstW = 8, kDstH = 8;
const uint8_t kPad = 0xEE; // pad bytes: never drawn

// Pixel (col, row) of the bitmap, row counted from the bottom edge.
uint32_t Pixel(int col, int row) {
    return 0xFF000000u | (0x80u << 16) | ((uint32_t)row << 8) | (uint32_t)col;
}

// The bitmap's rows in memory order (bottom-up: row 0 first; top-down: the
// top row first), starting at memory row `first`, `rows` of them, in a heap
// block of exactly that size.
std::vector<uint8_t> Rows(bool top_down, int first, int rows) {
    std::vector<uint8_t> bytes((size_t)rows * kStride, kPad);
    for (int m = 0; m < rows; m++) {
        int row = top_down ? kBmpH - 1 - (first + m) : first + m;
        for (int col = 0; col < kBmpW; col++) {
            uint8_t *p = &bytes[(size_t)m * kStride + 3 * col];
            p[0] = (uint8_t)col; // B
            p[1] = (uint8_t)row; // G
            p[2] = 0x80;         // R
        }
    }
    return bytes;
}

struct BlitCase {
    const char *name;
    bool top_down;
    int32_t dest_x, dest_y;
    uint32_t width, height;
    int32_t src_x, src_y;
    uint32_t start_scan, scan_count;
    uint32_t size_image_rows; // biSizeImage in rows; 0 leaves it 0
    // Expected: the drawn rectangle [x0, x1) x [y0, y1) of the picture, and
    // the bitmap column and row (from the bottom) shown at its top-left;
    // columns grow with x, rows fall with y (the picture shows upright).
    int x0, y0, x1, y1, col0, row0;
};

void PrintTo(const BlitCase &c, std::ostream *os) {
    *os << c.name;
}

const BlitCase kCases[] = {
    {"WholeBitmapUpright", false, 0, 0, 3, 4, 0, 0, 0, 4, 4, 0, 0, 3, 4, 0, 3},
    {"AtAnOffset", false, 2, 1, 3, 4, 0, 0, 0, 4, 4, 2, 1, 5, 5, 0, 3},
    // Parts left of and above the picture are cut off.
    {"ClippedTopLeft", false, -1, -2, 3, 4, 0, 0, 0, 4, 4, 0, 0, 2, 2, 1, 1},
    {"ClippedBottomRight", false, 6, 6, 3, 4, 0, 0, 0, 4, 4, 6, 6, 8, 8, 0, 3},
    // Wider than the bitmap: the columns past it (and its pad bytes) stay.
    {"WiderThanTheBitmap", false, 0, 0, 5, 4, 0, 0, 0, 4, 4, 0, 0, 3, 4, 0, 3},
    // Only scan lines 1 and 2 are passed: rows 0 and 3 are not drawn.
    {"PartOfTheScanLines", false, 0, 0, 3, 4, 0, 0, 1, 2, 0, 0, 1, 3, 3, 0, 2},
    // biSizeImage holds two rows: the upper two are not read.
    {"SizeImageShorterThanTheRows", false, 0, 0, 3, 4, 0, 0, 0, 4, 2, 0, 2, 3, 4, 0, 1},
    // Source offsets count from the bottom-left corner.
    {"SourceOffset", false, 0, 0, 2, 2, 1, 1, 0, 4, 4, 0, 0, 2, 2, 1, 2},
    {"TopDown", true, 0, 0, 3, 4, 0, 0, 0, 4, 4, 0, 0, 3, 4, 0, 3},
};

class GtkBlitTest : public ::testing::TestWithParam<BlitCase> {};

TEST_P(GtkBlitTest, DrawsExactlyTheExpectedPixels) {
    const BlitCase &c = GetParam();
    std::vector<uint8_t> bits = Rows(c.top_down, (int)c.start_scan, (int)c.scan_count);
    PlatBitmapHeader h = {};
    h.biSize = 40;
    h.biWidth = kBmpW;
    h.biHeight = c.top_down ? -kBmpH : kBmpH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = PLAT_BI_RGB;
    h.biSizeImage = c.size_image_rows * kStride;
    const uint32_t kUntouched = 0x12345678u;
    std::vector<uint32_t> dst((size_t)kDstW * kDstH, kUntouched);

    gtk_blit_bitmap(dst.data(), kDstW, kDstH, c.dest_x, c.dest_y, c.width, c.height, c.src_x,
                    c.src_y, c.start_scan, c.scan_count, bits.data(), &h);

    for (int y = 0; y < kDstH; y++) {
        for (int x = 0; x < kDstW; x++) {
            bool drawn = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
            uint32_t want = drawn ? Pixel(c.col0 + (x - c.x0), c.row0 - (y - c.y0)) : kUntouched;
            ASSERT_EQ(dst[(size_t)y * kDstW + x], want) << "at (" << x << "," << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GtkBlitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlitCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(GtkBlit, RefusesWhatIsNotA24BitBitmap) {
    std::vector<uint8_t> bits = Rows(false, 0, kBmpH);
    PlatBitmapHeader good = {40, kBmpW, kBmpH, 1, 24, PLAT_BI_RGB, 0, 0, 0, 0, 0};
    struct {
        const char *why;
        void (*spoil)(PlatBitmapHeader *);
    } cases[] = {
        {"32 bits per pixel", [](PlatBitmapHeader *h) { h->biBitCount = 32; }},
        {"compressed", [](PlatBitmapHeader *h) { h->biCompression = 1; }},
        {"no width", [](PlatBitmapHeader *h) { h->biWidth = 0; }},
        {"negative width", [](PlatBitmapHeader *h) { h->biWidth = -3; }},
        {"no height", [](PlatBitmapHeader *h) { h->biHeight = 0; }},
    };
    for (const auto &c : cases) {
        PlatBitmapHeader h = good;
        c.spoil(&h);
        std::vector<uint32_t> dst((size_t)kDstW * kDstH, 0);
        gtk_blit_bitmap(dst.data(), kDstW, kDstH, 0, 0, 3, 4, 0, 0, 0, 4, bits.data(), &h);
        for (uint32_t v : dst)
            ASSERT_EQ(v, 0u) << c.why;
    }
}

} // namespace

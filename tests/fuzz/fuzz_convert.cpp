// The picture conversion with an arbitrary FrameHeader and arbitrary
// picture bytes.
//
// Input: one mode byte, the four FrameHeader words, then picture bytes that
// are repeated over the whole PictureArea. Mode bit 0 takes the words as
// they stand; otherwise bit 1 folds each to a little beyond its limit, so that
// pictures just inside and just outside the limits are both common, and a
// clear bit 1 folds them to small pictures, which run fast.
//
// The block ends at a guard page (PictureArea is its last field). A header
// within the limits must convert, and every pixel must be the tables' entry
// for its Y, Cb and Cr; a header beyond them must be refused with the last
// picture left as it was.
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "display/picture_convert.h"
#include "wire/shared_block.h"
#include "tests/support/guard_pages.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GuardedArea fuzz_block_area; // one SharedBlock, ending at the guard page
static SharedBlock *fuzz_block;
// The row-by-row conversion's output and its one work row.
static uint8_t fuzz_by_rows[PICTURE_PIXELS_SIZE];
static uint8_t fuzz_row_work[2 * PICTURE_MAX_WIDTH];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    BuildColourTables();
    guard_map(&fuzz_block_area, sizeof(SharedBlock));
    guard_place(&fuzz_block_area, sizeof(SharedBlock));
    fuzz_block = (SharedBlock *)(void *)fuzz_block_area.bytes;
    return 0;
}

static uint32_t fuzz_word(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void fuzz_fail(const char *what, uint32_t row, uint32_t col) {
    const SharedFrameHeader *h = (const SharedFrameHeader *)(const void *)&fuzz_block->FrameHeader;
    fprintf(stderr, "conversion: %s at row %u column %u (header %u x %u pitch %u interlaced %u)\n",
            what, row, col, h->Width, h->Height, h->Pitch, h->Interlaced);
    abort();
}

// The picture as the tables give it, straight from the NV12 planes. Not
// traced for coverage: it is the yardstick, and it runs over every pixel.
__attribute__((no_sanitize("coverage"))) static void fuzz_check_pixels(const SharedFrameHeader *h) {
    const uint8_t *luma = fuzz_block->PictureArea;
    const uint8_t *chroma = luma + (size_t)h->Height * h->Pitch;
    uint32_t stride = bitmap_stride(h->Width);
    for (uint32_t r = 0; r < h->Height; r++) {
        uint32_t i = h->Height - 1 - r;
        uint32_t c = h->Interlaced ? 2 * (i / 4) + (i % 2) : i / 2;
        const uint8_t *out = PictureBuffer.Pixels + (size_t)r * stride;
        for (uint32_t j = 0; j < h->Width; j++) {
            uint32_t p = j & ~1u;
            uint32_t y = luma[(size_t)i * h->Pitch + j];
            uint32_t cb = chroma[(size_t)c * h->Pitch + p];
            uint32_t cr = chroma[(size_t)c * h->Pitch + p + 1];
            uint32_t k = ct_index(y, cb, cr);
            if (out[3 * j] != ColourTables.B[k] || out[3 * j + 1] != ColourTables.G[k] ||
                out[3 * j + 2] != ColourTables.R[k])
                fuzz_fail("pixel is not the tables' entry", r, j);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 17)
        return 0;
    uint32_t w[4];
    for (int k = 0; k < 4; k++)
        w[k] = fuzz_word(data + 1 + 4 * k);
    if (!(data[0] & 1)) {
        bool large = data[0] & 2;
        w[0] %= large ? PICTURE_MAX_WIDTH + 72 : 200;
        w[1] %= large ? PICTURE_MAX_HEIGHT + 72 : 120;
        w[2] = w[0] + w[2] % 80; // pitch at or a little above the width
        w[3] &= 0xFF;
    }
    SharedFrameHeader header = {w[0], w[1], w[2], w[3]};
    memcpy((void *)&fuzz_block->FrameHeader, &header, sizeof header);

    const uint8_t *pic = data + 17;
    size_t pic_size = size - 17;
    // Only the bytes a picture of this header can reach are rewritten: the
    // planes and one row more, within PictureArea.
    uint64_t reach = (uint64_t)header.Pitch * ((uint64_t)header.Height * 2 + 2) + 16;
    size_t fill = reach < PICTURE_AREA_SIZE ? (size_t)reach : PICTURE_AREA_SIZE;
    if (pic_size == 0) {
        memset(fuzz_block->PictureArea, 0x80, fill);
    } else {
        for (size_t at = 0; at < fill; at += pic_size) {
            size_t n = fill - at < pic_size ? fill - at : pic_size;
            memcpy(fuzz_block->PictureArea + at, pic, n);
        }
    }

    // A marker in the header of the last picture tells whether a refused
    // header left it alone.
    PictureBuffer.Header.biXPelsPerMeter = 0x1234;
    int32_t fits = frame_header_fits(&header);
    int32_t result = ConvertPicture(fuzz_block);

    uint64_t pixels = (uint64_t)header.Width * header.Height;
    uint64_t chroma_rows = (header.Height + 1) / 2 + (header.Interlaced ? 1 : 0);
    uint64_t plane_bytes = (uint64_t)header.Pitch * (header.Height + chroma_rows);
    bool within = header.Width <= PICTURE_MAX_WIDTH && header.Height <= PICTURE_MAX_HEIGHT &&
                  header.Pitch <= PICTURE_MAX_WIDTH && header.Pitch >= header.Width &&
                  plane_bytes + 8 <= PICTURE_AREA_SIZE;
    if (within && !fits && pixels != 0)
        fuzz_fail("a header within the limits is refused", 0, 0);
    if (result != (fits ? 0 : -1))
        fuzz_fail("result does not follow the limits", 0, 0);
    if (result != 0) {
        if (PictureBuffer.Header.biXPelsPerMeter != 0x1234)
            fuzz_fail("a refused header touched the last picture", 0, 0);
        return 0;
    }
    const PlatBitmapHeader *bh = &PictureBuffer.Header;
    if (bh->biWidth != (int32_t)header.Width || bh->biHeight != (int32_t)header.Height ||
        bh->biSizeImage != bitmap_stride(header.Width) * header.Height || bh->biBitCount != 24 ||
        bh->biPlanes != 1 || bh->biSize != 40 || bh->biXPelsPerMeter != 0)
        fuzz_fail("bitmap header", 0, 0);
    fuzz_check_pixels(&header);
    // The row-by-row conversion zendral-check runs gives the same bytes,
    // pad bytes included.
    PlatBitmapHeader by_rows;
    const PcBuffers rows = {fuzz_row_work, sizeof fuzz_row_work, PC_WORK_ROW,
                            fuzz_by_rows,  sizeof fuzz_by_rows,  &by_rows};
    if (pc_convert(&header, fuzz_block->PictureArea, PICTURE_AREA_SIZE, &rows) != 0 ||
        memcmp(&by_rows, bh, sizeof by_rows) != 0 ||
        memcmp(fuzz_by_rows, PictureBuffer.Pixels, bh->biSizeImage) != 0)
        fuzz_fail("the row-by-row conversion differs", 0, 0);
    return 0;
}

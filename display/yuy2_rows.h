// First conversion stage: NV12 (luma plane + interleaved Cb/Cr plane) to
// YUY2 rows (Y0 Cb0 Y1 Cr0 Y2 Cb1 Y3 Cr1 ...), one work row per picture row.
#ifndef ZENDRAL_DISPLAY_YUY2_ROWS_H
#define ZENDRAL_DISPLAY_YUY2_ROWS_H

#include <stdint.h>

// Pixels per block of the row kernels.
#define YUY2_BLOCK_PIXELS 8u

// Number of blocks of a row, and how far the bare kernels reach: a row of
// `width` pixels reads yuy2_reach(width) bytes of its luma and chroma rows
// (up to 7 past the width) and writes twice that into its work row (up to 14
// past). yuy2_row_any keeps them inside the row.
static inline uint32_t yuy2_blocks(uint32_t width) {
    return (width + YUY2_BLOCK_PIXELS - 1) / YUY2_BLOCK_PIXELS;
}
static inline uint32_t yuy2_reach(uint32_t width) {
    return yuy2_blocks(width) * YUY2_BLOCK_PIXELS;
}

// The chroma row of picture row i. Progressive: i / 2. Interlaced (any
// non-zero value): i / 2 with its lowest bit replaced by that of i, so each
// field takes the chroma rows of its own field.
static inline uint32_t yuy2_chroma_row(uint32_t i, uint32_t interlaced) {
    return interlaced ? 2 * (i / 4) + (i % 2) : i / 2;
}

// One row in blocks of 8 pixels: luma byte k of a block goes to output byte
// 2k, chroma byte k to 2k + 1. Reads and writes the whole last block (see
// yuy2_reach). The MMX form clears the MMX state (emms) before it returns;
// both forms give identical bytes.
void yuy2_row_c(const uint8_t *luma_row, const uint8_t *chroma_row, uint8_t *out_row,
                uint32_t width);
#if defined(__MMX__)
#define YUY2_HAVE_MMX 1
void yuy2_row_mmx(const uint8_t *luma_row, const uint8_t *chroma_row, uint8_t *out_row,
                  uint32_t width);
#endif

typedef void (*Yuy2RowFn)(const uint8_t *luma_row, const uint8_t *chroma_row, uint8_t *out_row,
                          uint32_t width);

// The row kernel chosen at build time: MMX where the compiler targets it,
// else the portable form.
extern const Yuy2RowFn yuy2_row;

// One row of exactly `width` pixels through `kernel`: the whole blocks
// straight from the rows, the last part block through a small buffer of its
// own. Reads `width` luma bytes and yuy2_chroma_bytes(width) chroma bytes,
// writes 2 * width bytes, nothing past them: the one place where the
// kernels' reach past the row end is handled.
void yuy2_row_any(Yuy2RowFn kernel, const uint8_t *luma_row, const uint8_t *chroma_row,
                  uint8_t *out_row, uint32_t width);

// Bytes of a chroma row in use: one Cb/Cr pair per two pixels (an odd
// width's last pair included).
static inline uint32_t yuy2_chroma_bytes(uint32_t width) {
    return width + (width & 1u);
}

// All rows into `out`, in increasing order, through yuy2_row_any: row i
// from luma row i and chroma row yuy2_chroma_row(i), written at
// i * 2 * width. Reads and writes nothing past the rows' ends.
void yuy2_rows_into(Yuy2RowFn kernel, uint8_t *out, const uint8_t *luma, const uint8_t *chroma,
                    uint32_t width, uint32_t height, uint32_t pitch, uint32_t interlaced);

#endif

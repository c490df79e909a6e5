// Portable form of the first-stage row kernel, the wrapper that keeps the
// kernels inside a row, and the row loop.
#include "display/yuy2_rows.h"

#include <stddef.h>
#include <string.h>

void yuy2_row_c(const uint8_t *luma_row, const uint8_t *chroma_row, uint8_t *out_row,
                uint32_t width) {
    uint32_t reach = yuy2_reach(width);
    for (uint32_t k = 0; k < reach; k++) {
        out_row[2 * k] = luma_row[k];
        out_row[2 * k + 1] = chroma_row[k];
    }
}

#if defined(YUY2_HAVE_MMX)
const Yuy2RowFn yuy2_row = yuy2_row_mmx;
#else
const Yuy2RowFn yuy2_row = yuy2_row_c;
#endif

void yuy2_row_any(Yuy2RowFn kernel, const uint8_t *luma_row, const uint8_t *chroma_row,
                  uint8_t *out_row, uint32_t width) {
    const uint32_t whole = width / YUY2_BLOCK_PIXELS * YUY2_BLOCK_PIXELS;
    if (whole != 0)
        kernel(luma_row, chroma_row, out_row, whole);
    const uint32_t rest = width - whole;
    if (rest == 0)
        return;
    // The part block: its bytes in a block of their own, the rest zero.
    uint8_t luma[YUY2_BLOCK_PIXELS] = {0}, chroma[YUY2_BLOCK_PIXELS] = {0};
    uint8_t out[2 * YUY2_BLOCK_PIXELS];
    memcpy(luma, luma_row + whole, rest);
    memcpy(chroma, chroma_row + whole, yuy2_chroma_bytes(rest));
    kernel(luma, chroma, out, YUY2_BLOCK_PIXELS);
    memcpy(out_row + 2 * (size_t)whole, out, 2 * (size_t)rest);
}

void yuy2_rows_into(Yuy2RowFn kernel, uint8_t *out, const uint8_t *luma, const uint8_t *chroma,
                    uint32_t width, uint32_t height, uint32_t pitch, uint32_t interlaced) {
    for (uint32_t i = 0; i < height; i++) {
        uint32_t c = yuy2_chroma_row(i, interlaced);
        yuy2_row_any(kernel, luma + (size_t)i * pitch, chroma + (size_t)c * pitch,
                     out + (size_t)i * 2 * width, width);
    }
}

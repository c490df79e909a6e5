// Portable form of the first-stage row kernel, and the row loop.
#include "display/yuy2_rows.h"

#include <stddef.h>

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

void yuy2_rows_into(Yuy2RowFn row, uint8_t *out, const uint8_t *luma, const uint8_t *chroma,
                    uint32_t width, uint32_t height, uint32_t pitch, uint32_t interlaced) {
    for (uint32_t i = 0; i < height; i++) {
        uint32_t c = yuy2_chroma_row(i, interlaced);
        row(luma + (size_t)i * pitch, chroma + (size_t)c * pitch, out + (size_t)i * 2 * width,
            width);
    }
}

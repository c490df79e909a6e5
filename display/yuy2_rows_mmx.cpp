// MMX form of the first-stage row kernel: punpcklbw interleaves the low four
// luma and chroma bytes of a block, punpckhbw the high four.
#include "display/yuy2_rows.h"

#if defined(YUY2_HAVE_MMX)
#include <mmintrin.h>
#include <string.h>

void yuy2_row_mmx(const uint8_t *luma_row, const uint8_t *chroma_row, uint8_t *out_row,
                  uint32_t width) {
    uint32_t blocks = yuy2_blocks(width);
    for (uint32_t b = 0; b < blocks; b++) {
        __m64 y, uv;
        // memcpy: the rows carry no alignment promise; this is a plain movq.
        memcpy(&y, luma_row + 8 * b, 8);
        memcpy(&uv, chroma_row + 8 * b, 8);
        __m64 lo = _mm_unpacklo_pi8(y, uv);
        __m64 hi = _mm_unpackhi_pi8(y, uv);
        memcpy(out_row + 16 * b, &lo, 8);
        memcpy(out_row + 16 * b + 8, &hi, 8);
    }
    _mm_empty(); // leave the x87 registers usable for the caller
}
#endif

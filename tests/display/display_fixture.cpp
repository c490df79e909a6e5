/*
 * Makes test pictures and computes the bitmap that a correct conversion of them gives.
 * fx_fill_picture writes the header and then the picture bytes; fx_expected_bitmap reads size,
 * pitch and interlacing back from that header, so it must be filled first, and sends each pixel
 * through fx_reference. Equal arguments and seed give equal bytes.
 */
#include "display_fixture.h"

#include "display/frame_convert.h"

#include "tests/support/guard_pages.h"

#include <stdlib.h>
#include <string.h>

SharedBlock *fx_guarded_block(void) {
    static GuardedArea area;
    // Mapped on the first call only; later calls return the same block with whatever was last
    // written to it.
    if (area.base == NULL) {
        guard_map(&area, sizeof(SharedBlock));
        guard_place(&area, sizeof(SharedBlock));
    }
    return (SharedBlock *)area.bytes;
}

static uint8_t fx_clamp(int v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Floor division by 256, written out so that it does not rely on >>.
static int fx_floor256(int v) {
    // Plain / rounds towards zero: -1 / 256 is 0, while this gives -((1 + 255) / 256) = -1.
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

FxBgr fx_reference(int y, int cb, int cr) {
    int dy = y - 16, dcb = cb - 128, dcr = cr - 128;
    FxBgr p;
    p.r = fx_clamp(fx_floor256(298 * dy + 409 * dcr + 128));
    p.g = fx_clamp(fx_floor256(298 * dy - 100 * dcb - 208 * dcr + 128));
    p.b = fx_clamp(fx_floor256(298 * dy + 516 * dcb + 128));
    return p;
}

uint32_t FxRandom::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void fx_fill_picture(SharedBlock *block, uint32_t width, uint32_t height, uint32_t pitch,
                     uint32_t interlaced, FxContent content, uint32_t seed) {
    block->FrameHeader.Width = width;
    block->FrameHeader.Height = height;
    block->FrameHeader.Pitch = pitch;
    block->FrameHeader.Interlaced = interlaced;
    // Xorshift never leaves state 0, so seed 0 becomes 1.
    FxRandom rnd = {seed ? seed : 1};
    uint8_t *area = block->PictureArea;
    if (content == FX_NOISE) {
        for (size_t k = 0; k < PICTURE_AREA_SIZE; k++)
            area[k] = (uint8_t)rnd.next();
        return;
    }
    // Smooth: luma a diagonal ramp, chroma two slow ramps; the bytes after
    // the planes keep a ramp as well.
    uint32_t phase = rnd.next() & 0xFF;
    size_t luma_bytes = (size_t)height * pitch;
    for (size_t k = 0; k < PICTURE_AREA_SIZE; k++) {
        if (k < luma_bytes) {
            size_t row = pitch ? k / pitch : 0, col = pitch ? k % pitch : 0;
            area[k] = (uint8_t)(16 + (row / 4 + col / 8 + phase) % 220);
        } else {
            size_t c = k - luma_bytes;
            size_t row = pitch ? c / pitch : 0, col = pitch ? c % pitch : 0;
            // Even columns hold Cb, which changes across the row; odd columns hold Cr, which
            // changes down the rows.
            area[k] = (uint8_t)((col & 1) ? 60 + (row / 3 + phase) % 140 : 60 + (col / 16) % 140);
        }
    }
}

void fx_expected_bitmap(const SharedBlock *block, uint8_t *out) {
    uint32_t w = block->FrameHeader.Width, h = block->FrameHeader.Height;
    uint32_t pitch = block->FrameHeader.Pitch, il = block->FrameHeader.Interlaced;
    // Rows are padded to 4 bytes: w = 5 gives 15, rounded up to 16.
    uint32_t stride = (3 * w + 3) & ~3u;
    const uint8_t *luma = block->PictureArea;
    const uint8_t *chroma = luma + (size_t)h * pitch;
    memset(out, 0, (size_t)stride * h);
    for (uint32_t i = 0; i < h; i++) {
        // Interlaced chroma rows alternate between the fields: luma rows 4 to 7 use chroma rows 2,
        // 3, 2, 3; otherwise they use 2, 2, 3, 3.
        uint32_t c = il ? (i / 4) * 2 + (i & 1) : i / 2;
        uint8_t *dst = out + (size_t)(h - 1 - i) * stride;
        for (uint32_t j = 0; j < w; j++) {
            const uint8_t *pair = chroma + (size_t)c * pitch + (j & ~1u);
            FxBgr p = fx_reference(luma[(size_t)i * pitch + j], pair[0], pair[1]);
            dst[3 * j] = p.b;
            dst[3 * j + 1] = p.g;
            dst[3 * j + 2] = p.r;
        }
    }
}

// Helpers shared by the display tests: a shared block placed so that a read
// past its end faults, NV12 pictures to put in it, and an independent
// reference for the colour formulas.
#ifndef ZENDRAL_TESTS_DISPLAY_FIXTURE_H
#define ZENDRAL_TESTS_DISPLAY_FIXTURE_H

#include "wire/shared_block.h"

#include <stddef.h>
#include <stdint.h>

// A SharedBlock whose last byte (the end of PictureArea) is the last byte
// before an inaccessible page, so an over-read of PictureArea crashes the
// test instead of passing unseen. Zero-filled. Never freed (one per process).
SharedBlock *fx_guarded_block(void);

// The reference colour of (Y, Cb, Cr): the BT.601 formulas with plain
// multiplications, as B, G, R.
struct FxBgr {
    uint8_t b, g, r;
};
FxBgr fx_reference(int y, int cb, int cr);

// Deterministic generator (xorshift32) for picture content.
struct FxRandom {
    uint32_t state;
    uint32_t next();
};

// Content of a test picture.
enum FxContent {
    FX_NOISE,  // every byte random
    FX_SMOOTH, // slow gradients, as in a real picture
};

// Writes a FrameHeader and an NV12 picture of that size into `block`: the
// luma plane, the chroma plane and everything up to the end of PictureArea
// (so rows read past the planes hold defined bytes too).
void fx_fill_picture(SharedBlock *block, uint32_t width, uint32_t height, uint32_t pitch,
                     uint32_t interlaced, FxContent content, uint32_t seed);

// The bottom-up BGR bitmap that the picture in `block` should give, worked
// out from the planes and fx_reference; `out` gets stride * height bytes
// with zero pad bytes. Odd widths take the last pixel's Cr from its pair.
void fx_expected_bitmap(const SharedBlock *block, uint8_t *out);

#endif

// The whole-output MD5 of a Fluster vector in yuv420p, fed from NV12 rows:
// the chroma pairs are split into Cb and Cr in small chunks, so no plane is
// ever held in full.
#include "check/fluster/check_fluster.h"

// Samples split per md5_update call.
#define FLUSTER_SPLIT_CHUNK 512u

void check_fluster_md5_begin(CheckFlusterMd5 *acc) {
    md5_init(&acc->md5);
    acc->pictures = 0;
}

// Adds sample `which` (0 Cb, 1 Cr) of each pair of every chroma row.
static void fluster_md5_chroma(CheckFlusterMd5 *acc, const uint8_t *chroma, uint32_t pitch,
                               uint32_t pairs, uint32_t rows, uint32_t which) {
    uint8_t split[FLUSTER_SPLIT_CHUNK];
    for (uint32_t row = 0; row < rows; row++) {
        const uint8_t *in = chroma + (size_t)row * pitch + which;
        for (uint32_t done = 0; done < pairs;) {
            uint32_t n = pairs - done < FLUSTER_SPLIT_CHUNK ? pairs - done : FLUSTER_SPLIT_CHUNK;
            for (uint32_t i = 0; i < n; i++)
                split[i] = in[2 * (size_t)(done + i)];
            md5_update(&acc->md5, split, n);
            done += n;
        }
    }
}

void check_fluster_md5_add_nv12(CheckFlusterMd5 *acc, const uint8_t *luma, uint32_t luma_pitch,
                                const uint8_t *chroma, uint32_t chroma_pitch, uint32_t width,
                                uint32_t height) {
    for (uint32_t row = 0; row < height; row++)
        md5_update(&acc->md5, luma + (size_t)row * luma_pitch, width);
    const uint32_t pairs = (width + 1) / 2, rows = (height + 1) / 2;
    fluster_md5_chroma(acc, chroma, chroma_pitch, pairs, rows, 0);
    fluster_md5_chroma(acc, chroma, chroma_pitch, pairs, rows, 1);
    acc->pictures++;
}

void check_fluster_md5_add_planar(CheckFlusterMd5 *acc, const uint8_t *luma, uint32_t luma_pitch,
                                  const uint8_t *planar_chroma, uint32_t width, uint32_t height) {
    if (luma_pitch == width) {
        md5_update(&acc->md5, luma, (size_t)width * height); // one call: rows back to back
    } else {
        for (uint32_t row = 0; row < height; row++)
            md5_update(&acc->md5, luma + (size_t)row * luma_pitch, width);
    }
    const size_t plane = (size_t)((width + 1) / 2) * ((height + 1) / 2);
    md5_update(&acc->md5, planar_chroma, 2 * plane);
    acc->pictures++;
}

void check_fluster_md5_end(CheckFlusterMd5 *acc, char hex[33]) {
    uint8_t digest[16];
    md5_final(&acc->md5, digest);
    md5_hex(digest, hex);
}

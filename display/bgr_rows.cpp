// The table-lookup row kernel of the second stage. Kept free of per-pixel
// branches: four pixels (two chroma pairs) per step, one 8-byte source load,
// two shared index parts, and the twelve result bytes leave in two stores.
#include "display/bgr_rows.h"

#include <string.h>

// B, G and R of the entry at index i, packed little-endian in the low 24 bits.
static inline uint32_t br_bgr(const uint8_t *R, const uint8_t *G, const uint8_t *B, uint32_t i) {
    return (uint32_t)B[i] | ((uint32_t)G[i] << 8) | ((uint32_t)R[i] << 16);
}

// Four pixels (two chroma pairs) from the 8 source bytes s, as the twelve
// B, G, R bytes they give.
static inline void br_four(const uint8_t *R, const uint8_t *G, const uint8_t *B, const uint8_t *src,
                           uint8_t *dst) {
    uint64_t s; // Y0 Cb0 Y1 Cr0 Y2 Cb1 Y3 Cr1, Y0 lowest
    memcpy(&s, src, 8);
    // Cb already sits at bits 8..15 and the odd pixels' Y at bits 16..23,
    // where the index wants them.
    uint32_t lo = (uint32_t)s, hi = (uint32_t)(s >> 32);
    uint32_t pair0 = (lo & 0xFF00u) | (lo >> 24);
    uint32_t pair1 = (hi & 0xFF00u) | (hi >> 24);
    uint32_t p0 = br_bgr(R, G, B, ((lo & 0xFFu) << 16) | pair0);
    uint32_t p1 = br_bgr(R, G, B, (lo & 0xFF0000u) | pair0);
    uint32_t p2 = br_bgr(R, G, B, ((hi & 0xFFu) << 16) | pair1);
    uint32_t p3 = br_bgr(R, G, B, (hi & 0xFF0000u) | pair1);
    uint64_t out_lo = (uint64_t)p0 | ((uint64_t)p1 << 24) | ((uint64_t)p2 << 48);
    uint32_t out_hi = (p2 >> 16) | (p3 << 8);
    memcpy(dst, &out_lo, 8);
    memcpy(dst + 8, &out_hi, 4);
}

// The at most three pixels after the last group of four: one whole pair,
// and for an odd width a last pixel whose Cr is not in the row.
static inline void br_tail(const uint8_t *R, const uint8_t *G, const uint8_t *B, const uint8_t *src,
                           uint8_t *dst, uint32_t j, uint32_t width, uint8_t odd_cr) {
    for (; j + 2 <= width; j += 2) {
        const uint8_t *q = src + 2 * j;
        uint32_t pair = ((uint32_t)q[1] << 8) | q[3];
        uint32_t a = br_bgr(R, G, B, ((uint32_t)q[0] << 16) | pair);
        uint32_t b = br_bgr(R, G, B, ((uint32_t)q[2] << 16) | pair);
        memcpy(dst + 3 * j, &a, 3); // little-endian: the low three bytes
        memcpy(dst + 3 * j + 3, &b, 3);
    }
    if (j < width) {
        const uint8_t *q = src + 2 * j;
        uint32_t a = br_bgr(R, G, B, ct_index(q[0], q[1], odd_cr));
        memcpy(dst + 3 * j, &a, 3);
    }
}

// How far ahead, in pixels, the entries of a coming pixel are prefetched.
// The index puts entries that differ only in Y 64 KiB apart, so even in a
// smooth picture a new Y means three new cache lines, mostly from L3; asking
// for them a few dozen pixels early hides most of that wait. One index per
// group of four (its first pixel's) covers nearly every line, since Y
// changes slowly across smooth content.
#define BR_PREFETCH_PIXELS 64u

// On x86 the hint is written as an instruction of its own: GCC 12 drops
// __builtin_prefetch from this loop as dead code.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BR_PREFETCH(p) __asm__ volatile("prefetcht0 %0" ::"m"(*(const uint8_t *)(p)))
#else
#define BR_PREFETCH(p) __builtin_prefetch(p)
#endif

static inline void br_prefetch(const uint8_t *R, const uint8_t *G, const uint8_t *B,
                               const uint8_t *q) {
    uint32_t i = ct_index(q[0], q[1], q[3]);
    BR_PREFETCH(R + i);
    BR_PREFETCH(G + i);
    BR_PREFETCH(B + i);
}

void bgr_row(const uint8_t *src, uint8_t *dst, uint32_t width, uint8_t odd_cr,
             const ColourTableSet *tables) {
    const uint8_t *R = tables->R, *G = tables->G, *B = tables->B;
    uint32_t j = 0;
    // Two loops instead of a test per group: the prefetching one stops where
    // its look-ahead would leave the row (it never reads past 2 * width).
    if (width >= BR_PREFETCH_PIXELS + 4) {
        for (; j + BR_PREFETCH_PIXELS + 4 <= width; j += 4) {
            br_prefetch(R, G, B, src + 2 * (j + BR_PREFETCH_PIXELS));
            br_four(R, G, B, src + 2 * j, dst + 3 * j);
        }
    }
    for (; j + 4 <= width; j += 4)
        br_four(R, G, B, src + 2 * j, dst + 3 * j);
    br_tail(R, G, B, src, dst, j, width, odd_cr);
}

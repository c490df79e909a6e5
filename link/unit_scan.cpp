// Start-code scan and copy. The portable form finds each 01 with memchr and
// tests the two bytes before it; the vector forms test 01 and the two bytes
// before it in every lane at once, storing each vector that holds no hit,
// so that the bytes are read only once.
#include "link/unit_scan.h"

#include <string.h>

#if UNIT_SCAN_X86
#include <immintrin.h>
#endif

// Passes `result` through so that a scan can copy and return in one statement. `n` is a byte count
// and `result` an index: a hit at j copies j + 1 bytes but returns j.
static uint32_t scan_copy_out(uint8_t *dst, const uint8_t *src, uint32_t n, uint32_t result) {
    if (dst != NULL && n > 0) {
        memcpy(dst, src, n);
    }
    return result;
}

// Jumps from one 01 to the next. With prev2 = 7, prev1 = 0 and src = 00 01 41, memchr stops at j =
// 1; b1 is src[0] and b2 is prev1, both 0, so two bytes are copied and 1 is returned. A result
// below `count` is a hit; an empty span returns 0, which equals `count`.
uint32_t unit_scan_c(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                     uint8_t prev1) {
    uint32_t from = 0;
    while (from < count) {
        const uint8_t *hit = (const uint8_t *)memchr(src + from, 0x01, count - from);
        if (hit == NULL) {
            break;
        }
        uint32_t j = (uint32_t)(hit - src);
        uint8_t b1 = j >= 1 ? src[j - 1] : prev1;
        // Position 0 takes both earlier bytes from the arguments, position 1 only the farther one,
        // so a start code split across two spans is still found.
        uint8_t b2 = j >= 2 ? src[j - 2] : (j == 1 ? prev1 : prev2);
        if (b1 == 0 && b2 == 0) {
            return scan_copy_out(dst, src, j + 1, j);
        }
        // A rejected 01 cannot be one of the zeros of a later start code, so the search resumes
        // right behind it.
        from = j + 1;
    }
    return scan_copy_out(dst, src, count, count);
}

#if UNIT_SCAN_X86
// The first two bytes look back before src[0], and the tail is shorter than
// a vector step: both go through the portable form.
#define SCAN_HEAD 2u

uint32_t unit_scan_sse2(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                        uint8_t prev1) {
    // Below 34 bytes not even one 32-byte step would fit behind the head.
    if (count < SCAN_HEAD + 32) {
        return unit_scan_c(dst, src, count, prev2, prev1);
    }
    // Once the head is done, i is at least 2 and the loads at src + i - 2 stay inside the span. A
    // result of SCAN_HEAD means no hit, with both bytes already copied.
    uint32_t r = unit_scan_c(dst, src, SCAN_HEAD, prev2, prev1);
    if (r < SCAN_HEAD) {
        return r;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    uint32_t i = SCAN_HEAD;
    for (; i + 32 <= count; i += 32) {
        __m128i a0 = _mm_loadu_si128((const __m128i *)(src + i));
        __m128i a1 = _mm_loadu_si128((const __m128i *)(src + i + 16));
        // The OR of the two shifted loads is zero in a lane only when both bytes before that
        // lane's byte are zero.
        __m128i p0 = _mm_or_si128(_mm_loadu_si128((const __m128i *)(src + i - 1)),
                                  _mm_loadu_si128((const __m128i *)(src + i - 2)));
        __m128i p1 = _mm_or_si128(_mm_loadu_si128((const __m128i *)(src + i + 15)),
                                  _mm_loadu_si128((const __m128i *)(src + i + 14)));
        __m128i m0 = _mm_and_si128(_mm_cmpeq_epi8(a0, one), _mm_cmpeq_epi8(p0, zero));
        __m128i m1 = _mm_and_si128(_mm_cmpeq_epi8(a1, one), _mm_cmpeq_epi8(p1, zero));
        uint32_t mask = (uint32_t)_mm_movemask_epi8(m0) | ((uint32_t)_mm_movemask_epi8(m1) << 16);
        if (mask != 0) {
            // Bit k stands for src[i + k], so the lowest set bit is the first hit. With i = 2 and
            // 00 00 01 at 10..12, bit 10 is set and hit is 12; exactly 11 bytes are then copied,
            // leaving dst untouched behind the hit.
            uint32_t hit = i + (uint32_t)__builtin_ctz(mask);
            return scan_copy_out(dst ? dst + i : NULL, src + i, hit + 1 - i, hit);
        }
        if (dst != NULL) {
            _mm_storeu_si128((__m128i *)(dst + i), a0);
            _mm_storeu_si128((__m128i *)(dst + i + 16), a1);
        }
    }
    // At most 31 bytes remain, possibly none. Passing the two bytes before them catches a start
    // code that straddles the last vector step; the result is relative to i.
    r = unit_scan_c(dst ? dst + i : NULL, src + i, count - i, src[i - 2], src[i - 1]);
    return i + r;
}

// The attribute enables AVX2 for this function alone. It must run only where unit_scan_have_avx2()
// is true, as other processors lack these instructions.
__attribute__((target("avx2"))) uint32_t
unit_scan_avx2(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2, uint8_t prev1) {
    if (count < SCAN_HEAD + 64) {
        return unit_scan_c(dst, src, count, prev2, prev1);
    }
    uint32_t r = unit_scan_c(dst, src, SCAN_HEAD, prev2, prev1);
    if (r < SCAN_HEAD) {
        return r;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    uint32_t i = SCAN_HEAD;
    for (; i + 64 <= count; i += 64) {
        __m256i a0 = _mm256_loadu_si256((const __m256i *)(src + i));
        __m256i a1 = _mm256_loadu_si256((const __m256i *)(src + i + 32));
        __m256i p0 = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(src + i - 1)),
                                     _mm256_loadu_si256((const __m256i *)(src + i - 2)));
        __m256i p1 = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(src + i + 31)),
                                     _mm256_loadu_si256((const __m256i *)(src + i + 30)));
        __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, one), _mm256_cmpeq_epi8(p0, zero));
        __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, one), _mm256_cmpeq_epi8(p1, zero));
        // The cast to uint32_t comes first because movemask returns an int: with lane 31 set it is
        // negative, and widening it directly would set all upper 32 bits as false hits.
        uint64_t mask = (uint64_t)(uint32_t)_mm256_movemask_epi8(m0) |
                        ((uint64_t)(uint32_t)_mm256_movemask_epi8(m1) << 32);
        if (mask != 0) {
            uint32_t hit = i + (uint32_t)__builtin_ctzll(mask);
            return scan_copy_out(dst ? dst + i : NULL, src + i, hit + 1 - i, hit);
        }
        if (dst != NULL) {
            _mm256_storeu_si256((__m256i *)(dst + i), a0);
            _mm256_storeu_si256((__m256i *)(dst + i + 32), a1);
        }
    }
    r = unit_scan_c(dst ? dst + i : NULL, src + i, count - i, src[i - 2], src[i - 1]);
    return i + r;
}

int unit_scan_have_avx2(void) {
    return __builtin_cpu_supports("avx2");
}
#endif

uint32_t unit_scan(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2, uint8_t prev1) {
#if UNIT_SCAN_X86
    // Chosen once; the feeder thread is the only caller.
    static UnitScanFn chosen;
    if (chosen == NULL) {
        chosen = unit_scan_have_avx2() ? unit_scan_avx2 : unit_scan_sse2;
    }
    return chosen(dst, src, count, prev2, prev1);
#else
    return unit_scan_c(dst, src, count, prev2, prev1);
#endif
}

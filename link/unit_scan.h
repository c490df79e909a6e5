// The start-code scan of the unit reader: find the next 00 00 01 in a span
// of the read buffer and copy the span up to it into the unit area, in one
// pass. Each form (portable, SSE2, AVX2) has the same contract; tests
// compare them byte for byte.
#ifndef ZENDRAL_LINK_UNIT_SCAN_H
#define ZENDRAL_LINK_UNIT_SCAN_H

#include <stdint.h>

// Finds the first byte of src[0 .. count) that completes a start code: the
// byte is 01 and the two bytes before it are 00, where the two bytes before
// src[0] are prev2 (farther) and prev1 (nearer). Copies src[0 .. hit] (the
// hit included) into dst, or all count bytes when there is no hit, and
// writes nothing else into dst. Returns the index of the hit, or count.
// dst may be NULL: then nothing is copied.
typedef uint32_t (*UnitScanFn)(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                               uint8_t prev1);

uint32_t unit_scan_c(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                     uint8_t prev1);
#if defined(__x86_64__) || defined(__i386__)
#define UNIT_SCAN_X86 1
uint32_t unit_scan_sse2(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                        uint8_t prev1);
uint32_t unit_scan_avx2(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2,
                        uint8_t prev1);
// 1 when this processor runs the AVX2 form.
int unit_scan_have_avx2(void);
#endif

// The best form for this processor.
uint32_t unit_scan(uint8_t *dst, const uint8_t *src, uint32_t count, uint8_t prev2, uint8_t prev1);

#endif

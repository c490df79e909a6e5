// The colour lookup tables and their one-pass build.
#include "display/colour_tables.h"
#include "platform/kernel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Steps of the running sums (the BT.601 coefficients scaled by 256).
#define CT_Y_STEP 298     // added to all three sums per step of Y
#define CT_CB_STEP_G -100 // per step of Cb
#define CT_CB_STEP_B 516
#define CT_CR_STEP_R 409 // per step of Cr
#define CT_CR_STEP_G -208
// Sums at Y = Cb = Cr = 0; they hold the -16/-128 offsets and the +128 that
// rounds to nearest.
#define CT_R_START -56992
#define CT_G_START 34784
#define CT_B_START -70688

// The R, G and B tables (ColourTables.R/G/B). Written once at start-up by
// BuildColourTables on the GUI thread, then read-only.
alignas(PLAT_HUGE_PAGE_BYTES) static uint8_t ct_r[CT_TABLE_ENTRIES];
alignas(PLAT_HUGE_PAGE_BYTES) static uint8_t ct_g[CT_TABLE_ENTRIES];
alignas(PLAT_HUGE_PAGE_BYTES) static uint8_t ct_b[CT_TABLE_ENTRIES];

const ColourTableSet ColourTables = {ct_r, ct_g, ct_b};

static inline uint8_t ct_clamp(int32_t v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

void ct_fill_cr_row_c(int32_t r_sum, int32_t g_sum, uint8_t b, uint8_t *r_out, uint8_t *g_out,
                      uint8_t *b_out) {
    for (int cr = 0; cr < 256; cr++) {
        r_out[cr] = ct_clamp(r_sum >> 8); // arithmetic shift: floor, also below 0
        g_out[cr] = ct_clamp(g_sum >> 8);
        b_out[cr] = b;
        r_sum += CT_CR_STEP_R;
        g_sum += CT_CR_STEP_G;
    }
}

#if defined(__SSE2__)
// Sixteen running sums per colour, one per lane of four 4-lane vectors; each
// step moves all sixteen on by 16 values of Cr. The saturating packs
// (32 -> 16 bits signed, 16 -> 8 bits unsigned) are the clamp: every sum
// shifted by 8 lies in -223..481, well inside 16 bits.
static inline __m128i ct_pack16(const __m128i s[4]) {
    __m128i lo = _mm_packs_epi32(_mm_srai_epi32(s[0], 8), _mm_srai_epi32(s[1], 8));
    __m128i hi = _mm_packs_epi32(_mm_srai_epi32(s[2], 8), _mm_srai_epi32(s[3], 8));
    return _mm_packus_epi16(lo, hi);
}

void ct_fill_cr_row_sse2(int32_t r_sum, int32_t g_sum, uint8_t b, uint8_t *r_out, uint8_t *g_out,
                         uint8_t *b_out) {
    __m128i r[4], g[4];
    for (int q = 0; q < 4; q++) {
        // Lane k of vector q holds the sum at Cr = 4q + k.
        int32_t cr0 = 4 * q;
        r[q] = _mm_setr_epi32(r_sum + CT_CR_STEP_R * cr0, r_sum + CT_CR_STEP_R * (cr0 + 1),
                              r_sum + CT_CR_STEP_R * (cr0 + 2), r_sum + CT_CR_STEP_R * (cr0 + 3));
        g[q] = _mm_setr_epi32(g_sum + CT_CR_STEP_G * cr0, g_sum + CT_CR_STEP_G * (cr0 + 1),
                              g_sum + CT_CR_STEP_G * (cr0 + 2), g_sum + CT_CR_STEP_G * (cr0 + 3));
    }
    const __m128i r_step = _mm_set1_epi32(CT_CR_STEP_R * 16);
    const __m128i g_step = _mm_set1_epi32(CT_CR_STEP_G * 16);
    const __m128i b_all = _mm_set1_epi8((char)b);
    for (int cr = 0; cr < 256; cr += 16) {
        _mm_storeu_si128((__m128i *)(r_out + cr), ct_pack16(r));
        _mm_storeu_si128((__m128i *)(g_out + cr), ct_pack16(g));
        _mm_storeu_si128((__m128i *)(b_out + cr), b_all);
        for (int q = 0; q < 4; q++) {
            r[q] = _mm_add_epi32(r[q], r_step);
            g[q] = _mm_add_epi32(g[q], g_step);
        }
    }
}
#define ct_fill_cr_row ct_fill_cr_row_sse2
#else
#define ct_fill_cr_row ct_fill_cr_row_c
#endif

void BuildColourTables(void) {
    // Before the first write, so the first touch already gets huge pages.
    plat_advise_huge_pages(ct_r, sizeof ct_r);
    plat_advise_huge_pages(ct_g, sizeof ct_g);
    plat_advise_huge_pages(ct_b, sizeof ct_b);

    int32_t r_y = CT_R_START, g_y = CT_G_START, b_y = CT_B_START;
    uint32_t i = 0;
    for (int y = 0; y < 256; y++) {
        int32_t g_cb = g_y, b_cb = b_y;
        for (int cb = 0; cb < 256; cb++) {
            // B's shifted sum is the same for every Cr: worked out once per (Y, Cb).
            ct_fill_cr_row(r_y, g_cb, ct_clamp(b_cb >> 8), ct_r + i, ct_g + i, ct_b + i);
            i += 256;
            g_cb += CT_CB_STEP_G;
            b_cb += CT_CB_STEP_B;
        }
        r_y += CT_Y_STEP;
        g_y += CT_Y_STEP;
        b_y += CT_Y_STEP;
    }
}

// Colour lookup tables: (Y, Cb, Cr) to the R, G and B bytes of a pixel, one
// byte load per colour. BT.601, limited range (black at Y 16, white at Y 235,
// neutral chroma 128), coefficients scaled by 256, rounded to nearest.
#ifndef ZENDRAL_DISPLAY_COLOUR_TABLES_H
#define ZENDRAL_DISPLAY_COLOUR_TABLES_H

#include <stdint.h>

// Entries of each table: one per (Y, Cb, Cr) triple.
#define CT_TABLE_ENTRIES (1u << 24)

// The index shared by the three tables: Y in the high byte, Cr in the low.
static inline uint32_t ct_index(uint32_t y, uint32_t cb, uint32_t cr) {
    return (y << 16) | (cb << 8) | cr;
}

// The three tables; each points at a separate static array of
// CT_TABLE_ENTRIES bytes aligned to a huge page.
typedef struct ColourTableSet {
    uint8_t *R; // clamp((298 Y + 409 Cr - 56992) >> 8); ignores Cb
    uint8_t *G; // clamp((298 Y - 100 Cb - 208 Cr + 34784) >> 8)
    uint8_t *B; // clamp((298 Y + 516 Cb - 70688) >> 8); ignores Cr
} ColourTableSet;

// The colour tables. Filled by BuildColourTables on the GUI thread at
// start-up, before any worker thread exists; read-only (and read without a
// lock) from then on.
extern const ColourTableSet ColourTables;

// Fills every entry of the three tables in one pass over the index, with
// running sums. No failure.
void BuildColourTables(void);

// Fills the 256 entries of one (Y, Cb) row, Cr = 0..255: R and G from
// their running sums at Cr 0, every B entry with b (B does not depend on
// Cr). Portable form and its SSE2 twin; identical bytes.
void ct_fill_cr_row_c(int32_t r_sum, int32_t g_sum, uint8_t b, uint8_t *r_out, uint8_t *g_out,
                      uint8_t *b_out);
#if defined(__SSE2__)
#define CT_HAVE_SSE2 1
void ct_fill_cr_row_sse2(int32_t r_sum, int32_t g_sum, uint8_t b, uint8_t *r_out, uint8_t *g_out,
                         uint8_t *b_out);
#endif

#endif

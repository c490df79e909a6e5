// Second conversion stage: one YUY2 work row to one row of B, G, R bytes
// through the colour tables, three byte lookups per pixel.
#ifndef ZENDRAL_DISPLAY_BGR_ROWS_H
#define ZENDRAL_DISPLAY_BGR_ROWS_H

#include "display/colour_tables.h"

#include <stdint.h>

// Writes exactly 3 * width bytes at dst. Pixel j takes Y from source byte
// 2j and the chroma pair of pixels 2k, 2k + 1 (source bytes 4k + 1 and
// 4k + 3). Reads 2 * width source bytes and no more: for an odd width the
// last pixel's Cr lies outside the row and is given as odd_cr (ignored for
// an even width).
void bgr_row(const uint8_t *src, uint8_t *dst, uint32_t width, uint8_t odd_cr,
             const ColourTableSet *tables);

#endif

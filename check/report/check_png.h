// PNG output of a shown picture (8-bit RGB, no interlace), written with zlib.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_PNG_H
#define ZENDRAL_CHECK_REPORT_CHECK_PNG_H

#include <stddef.h>
#include <stdint.h>

// Writes the bottom-up BGR bitmap (rows of `stride` bytes, `width` pixels of
// B, G, R) as an upright RGB PNG file. Returns 0, or -1 with a message naming
// the failed call in `why`.
int check_write_png(const char *path, const uint8_t *bgr_bottom_up, uint32_t width, uint32_t height,
                    uint32_t stride, char *why, size_t why_size);

#endif

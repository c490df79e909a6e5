// The pictures of the HTML report: packed NV12 through the client's own
// conversion into PNG files, and the amplified difference of two of them.
// Private to check_html.
#ifndef ZENDRAL_CHECK_REPORT_CHECK_HTML_IMAGES_H
#define ZENDRAL_CHECK_REPORT_CHECK_HTML_IMAGES_H

#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>

// A converted picture: bottom-up BGR rows of `stride` bytes, owned (free()).
typedef struct HtmlBitmap {
    uint32_t width, height, stride;
    uint8_t *bgr;
} HtmlBitmap;

// What the difference image shows, for the words beside it.
typedef struct HtmlDiffStats {
    uint64_t pixels_differing; // pixels with any channel differing
    uint32_t largest;          // largest channel difference, 0..255
} HtmlDiffStats;

// Converts `image` as the client would show it (`interlaced` as the picture's
// FrameHeader said). Returns 0, or -1 with the reason in `why` (no picture,
// or beyond the sizes the client shows).
int html_convert(const CheckImage *image, uint32_t interlaced, HtmlBitmap *out, char *why,
                 size_t why_size);
// |a - b| per channel times CHECK_HTML_DIFF_GAIN, clamped; same sizes only.
// Returns 0, or -1 when the sizes differ or memory runs out.
int html_difference(const HtmlBitmap *a, const HtmlBitmap *b, HtmlBitmap *out,
                    HtmlDiffStats *stats);
void html_bitmap_free(HtmlBitmap *bitmap);

#endif

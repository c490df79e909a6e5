// Report pictures through the client's own two stages (NV12 to YUY2 rows,
// YUY2 through the colour tables to BGR), so a picture looks here as it
// looks in the client's window. The buffers are this module's own.
#include "check/report/check_html_images.h"
#include "check/report/check_html.h"
#include "check/session/check_pipeline.h"

#include "display/colour_tables.h"

#include "display/picture_convert.h"
#include "wire/shared_block.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Row alignment of the picture as it is laid out for the conversion, as
// servers lay it out.
#define HTML_PITCH_ALIGN 32u

// The packed NV12 image rows at `pitch` apart, as in the shared block.
static void html_lay_out(const CheckImage *image, uint32_t pitch, uint8_t *area) {
    const uint32_t w = image->width, h = image->height, chroma_row = 2 * ((w + 1) / 2);
    const uint8_t *chroma = image->nv12 + (size_t)w * h;
    for (uint32_t row = 0; row < h; row++)
        memcpy(area + (size_t)row * pitch, image->nv12 + (size_t)row * w, w);
    for (uint32_t row = 0; row < (h + 1) / 2; row++)
        memcpy(area + (size_t)(h + row) * pitch, chroma + (size_t)row * chroma_row, chroma_row);
}

int html_convert(const CheckImage *image, uint32_t interlaced, HtmlBitmap *out, char *why,
                 size_t why_size) {
    memset(out, 0, sizeof *out);
    if (!image->nv12 || image->width == 0 || image->height == 0) {
        snprintf(why, why_size, "no picture");
        return -1;
    }
    const uint32_t w = image->width, h = image->height;
    if (w > PICTURE_MAX_WIDTH || h > PICTURE_MAX_HEIGHT) {
        snprintf(why, why_size, "%ux%u is beyond the %ux%u the client shows", w, h,
                 PICTURE_MAX_WIDTH, PICTURE_MAX_HEIGHT);
        return -1;
    }
    const uint32_t chroma_row = 2 * ((w + 1) / 2);
    const uint32_t pitch =
        (chroma_row + HTML_PITCH_ALIGN - 1) / HTML_PITCH_ALIGN * HTML_PITCH_ALIGN;
    const SharedFrameHeader fh = {w, h, pitch, interlaced};
    const PictureReach reach = pc_reach(&fh);
    // Room for every chroma row the layout holds, whatever the conversion
    // reads of them (an interlaced height reads one row past Height / 2).
    const size_t laid_out = (size_t)pitch * (h + (h + 1) / 2 + 1);
    const size_t area_size = reach.area > laid_out ? (size_t)reach.area : laid_out;
    uint8_t *area = (uint8_t *)calloc(area_size, 1);
    uint8_t *work = (uint8_t *)malloc((size_t)reach.work_row);
    out->stride = bitmap_stride(w);
    out->bgr = (uint8_t *)malloc((size_t)reach.pixels);
    PlatBitmapHeader bitmap;
    int32_t converted = -1;
    if (area && work && out->bgr) {
        check_pipeline_colour_tables();
        html_lay_out(image, pitch, area);
        const PcBuffers buffers = {work,     (size_t)reach.work_row, PC_WORK_ROW,
                                   out->bgr, (size_t)reach.pixels,   &bitmap};
        converted = pc_convert(&fh, area, area_size, &buffers);
    }
    free(area);
    free(work);
    if (converted != 0) {
        html_bitmap_free(out);
        snprintf(why, why_size, "%s for a %ux%u picture",
                 area && work ? "pc_convert: refused" : "malloc: out of memory", w, h);
        return -1;
    }
    out->width = w;
    out->height = h;
    return 0;
}

int html_difference(const HtmlBitmap *a, const HtmlBitmap *b, HtmlBitmap *out,
                    HtmlDiffStats *stats) {
    memset(out, 0, sizeof *out);
    memset(stats, 0, sizeof *stats);
    if (a->width != b->width || a->height != b->height || a->stride != b->stride)
        return -1;
    out->bgr = (uint8_t *)calloc((size_t)a->stride, a->height);
    if (!out->bgr)
        return -1;
    out->width = a->width;
    out->height = a->height;
    out->stride = a->stride;
    for (uint32_t row = 0; row < a->height; row++) {
        const uint8_t *pa = a->bgr + (size_t)row * a->stride,
                      *pb = b->bgr + (size_t)row * b->stride;
        uint8_t *po = out->bgr + (size_t)row * out->stride;
        for (uint32_t x = 0; x < a->width; x++) {
            uint32_t any = 0;
            for (uint32_t c = 0; c < 3; c++) {
                int d = pa[3 * x + c] - pb[3 * x + c];
                uint32_t m = (uint32_t)(d < 0 ? -d : d);
                any |= m;
                if (m > stats->largest)
                    stats->largest = m;
                uint32_t shown = m * CHECK_HTML_DIFF_GAIN;
                po[3 * x + c] = (uint8_t)(shown > 255 ? 255 : shown);
            }
            stats->pixels_differing += any != 0;
        }
    }
    return 0;
}

void html_bitmap_free(HtmlBitmap *bitmap) {
    free(bitmap->bgr);
    memset(bitmap, 0, sizeof *bitmap);
}

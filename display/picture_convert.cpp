// NV12 -> YUY2 -> bottom-up BGR over the caller's buffers: the one driver of
// the row kernels.
#include "display/picture_convert.h"

#include "display/bgr_rows.h"
#include "display/colour_tables.h"
#include "display/yuy2_rows.h"

#include <string.h>

PictureReach pc_reach(const SharedFrameHeader *header) {
    PictureReach r = {0, 0, 0, 0};
    const uint64_t w = header->Width, h = header->Height, pitch = header->Pitch;
    if (w == 0 || h == 0)
        return r; // no row is read or written
    // The highest chroma row in use is that of one of the last two picture
    // rows: interlaced, row 4n + 1 takes a higher one than row 4n + 2 (for
    // a height of 4n + 3), and a height of 4n + 2 takes one row past
    // Height / 2.
    uint64_t last_c = yuy2_chroma_row((uint32_t)h - 1, header->Interlaced);
    if (h >= 2 && yuy2_chroma_row((uint32_t)h - 2, header->Interlaced) > last_c)
        last_c = yuy2_chroma_row((uint32_t)h - 2, header->Interlaced);
    // The last chroma row's pairs (an odd width's last Cr at byte Width)
    // end after the last luma row's bytes, as Pitch is at least Width.
    r.area = (h + last_c) * pitch + yuy2_chroma_bytes((uint32_t)w);
    r.work_row = 2 * w;
    r.work_picture = h * 2 * w;
    r.pixels = (uint64_t)bitmap_stride((uint32_t)w) * h;
    return r;
}

int32_t pc_header_fits(const SharedFrameHeader *header, size_t area_size, const PcBuffers *out) {
    const uint64_t w = header->Width, h = header->Height, pitch = header->Pitch;
    if (w > PICTURE_MAX_WIDTH || h > PICTURE_MAX_HEIGHT || pitch > PICTURE_MAX_PITCH || pitch < w)
        return 0;
    const PictureReach r = pc_reach(header);
    if (r.area > area_size)
        return 0;
    if (!out)
        return 1;
    const uint64_t work = out->work_kind == PC_WORK_PICTURE ? r.work_picture : r.work_row;
    return work <= out->work_size && r.pixels <= out->pixels_size;
}

// An odd width's last pixel has its Cr at byte Width of its chroma row,
// beyond the work row: it is taken from the plane itself. 0 for even widths.
static inline uint8_t pc_odd_cr(const uint8_t *chroma_row, uint32_t width) {
    return (width & 1u) ? chroma_row[width] : 0;
}

static void pc_fill_header(uint32_t width, uint32_t height, PlatBitmapHeader *bitmap) {
    memset(bitmap, 0, sizeof *bitmap);
    bitmap->biSize = sizeof(PlatBitmapHeader);
    bitmap->biWidth = (int32_t)width;
    bitmap->biHeight = (int32_t)height; // positive: rows bottom-up
    bitmap->biPlanes = 1;
    bitmap->biBitCount = 24;
    bitmap->biCompression = PLAT_BI_RGB;
    bitmap->biSizeImage = bitmap_stride(width) * height;
}

// Picture row i's work row into its bitmap row (bottom-up), pad bytes zeroed.
static void pc_second_stage_row(const SharedFrameHeader *h, const uint8_t *chroma,
                                const uint8_t *work_row, uint32_t i, uint8_t *pixels) {
    const uint32_t width = h->Width, stride = bitmap_stride(width);
    const uint8_t *chroma_row = chroma + (size_t)yuy2_chroma_row(i, h->Interlaced) * h->Pitch;
    uint8_t *dst = pixels + (size_t)(h->Height - 1 - i) * stride;
    bgr_row(work_row, dst, width, pc_odd_cr(chroma_row, width), &ColourTables);
    memset(dst + 3 * (size_t)width, 0, stride - 3 * (size_t)width); // 0 to 3 bytes, never shown
}

// Both stages, a whole picture of work rows at a time.
static void pc_by_picture(const SharedFrameHeader *h, const uint8_t *area, uint8_t *work,
                          uint8_t *pixels) {
    const uint8_t *chroma = area + (size_t)h->Height * h->Pitch;
    yuy2_rows_into(yuy2_row, work, area, chroma, h->Width, h->Height, h->Pitch, h->Interlaced);
    const size_t row_bytes = 2 * (size_t)h->Width;
    for (uint32_t i = h->Height; i-- > 0;) // bitmap row 0 is the last picture row
        pc_second_stage_row(h, chroma, work + i * row_bytes, i, pixels);
}

// Both stages row by row, through one work row.
static void pc_by_rows(const SharedFrameHeader *h, const uint8_t *area, uint8_t *work,
                       uint8_t *pixels) {
    const uint8_t *chroma = area + (size_t)h->Height * h->Pitch;
    for (uint32_t i = 0; i < h->Height; i++) {
        const uint32_t c = yuy2_chroma_row(i, h->Interlaced);
        yuy2_row_any(yuy2_row, area + (size_t)i * h->Pitch, chroma + (size_t)c * h->Pitch, work,
                     h->Width);
        pc_second_stage_row(h, chroma, work, i, pixels);
    }
}

int32_t pc_convert(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                   const PcBuffers *out) {
    SharedFrameHeader fh;
    memcpy(&fh, (const void *)header, sizeof fh);
    if (!pc_header_fits(&fh, area_size, out))
        return -1;
    if (out->work_kind == PC_WORK_PICTURE)
        pc_by_picture(&fh, area, out->work, out->pixels);
    else
        pc_by_rows(&fh, area, out->work, out->pixels);
    pc_fill_header(fh.Width, fh.Height, out->bitmap);
    return 0;
}

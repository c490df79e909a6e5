// NV12 -> YUY2 -> bottom-up BGR over the caller's buffers.
#include "display/picture_convert.h"

#include "display/bgr_rows.h"
#include "display/colour_tables.h"
#include "display/yuy2_rows.h"

#include <string.h>

PictureReach pc_reach(const SharedFrameHeader *header) {
    PictureReach r = {0, 0, 0};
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
    const uint64_t reach = yuy2_reach((uint32_t)w); // also covers an odd width's Cr at byte Width
    // Whole rows of both planes, and the last block's read past the width.
    uint64_t whole_rows = (h + last_c + 1) * pitch;
    uint64_t last_block = (h + last_c) * pitch + reach;
    r.area = whole_rows > last_block ? whole_rows : last_block;
    r.work = (h - 1) * 2 * w + 2 * reach; // the last work row's block writes up to 14 past
    r.pixels = (uint64_t)bitmap_stride((uint32_t)w) * h;
    return r;
}

int32_t pc_header_fits(const SharedFrameHeader *header, size_t area_size, size_t work_size,
                       size_t pixels_size) {
    const uint64_t w = header->Width, h = header->Height, pitch = header->Pitch;
    if (w > PICTURE_MAX_WIDTH || h > PICTURE_MAX_HEIGHT || pitch > PICTURE_MAX_PITCH || pitch < w)
        return 0;
    const PictureReach r = pc_reach(header);
    return r.area <= area_size && r.work <= work_size && r.pixels <= pixels_size;
}

void pc_first_stage(const SharedFrameHeader *header, const uint8_t *area, uint8_t *work) {
    const uint8_t *chroma = area + (size_t)header->Height * header->Pitch;
    yuy2_rows_into(yuy2_row, work, area, chroma, header->Width, header->Height, header->Pitch,
                   header->Interlaced);
}

// An odd width's last pixel has its Cr at byte Width of its chroma row,
// beyond the work row: it is taken from the plane itself. 0 for even widths.
static inline uint8_t pc_odd_cr(const uint8_t *chroma, uint32_t i, uint32_t width, uint32_t pitch,
                                uint32_t interlaced) {
    if (!(width & 1u))
        return 0;
    return chroma[(size_t)yuy2_chroma_row(i, interlaced) * pitch + width];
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

uint64_t pc_row_work_bytes(uint32_t width) {
    return 2 * (uint64_t)yuy2_reach(width);
}

int32_t pc_convert_by_rows(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                           uint8_t *row_work, size_t row_work_size, uint8_t *pixels,
                           size_t pixels_size, PlatBitmapHeader *bitmap) {
    SharedFrameHeader fh;
    memcpy(&fh, (const void *)header, sizeof fh);
    if (!pc_header_fits(&fh, area_size, SIZE_MAX, pixels_size) ||
        pc_row_work_bytes(fh.Width) > row_work_size)
        return -1;
    const uint32_t width = fh.Width, height = fh.Height, pitch = fh.Pitch;
    const uint8_t *chroma = area + (size_t)height * pitch;
    const uint32_t stride = bitmap_stride(width);
    const uint32_t pad = stride - 3 * width; // 0 to 3 bytes, never shown
    for (uint32_t i = 0; i < height; i++) {
        const uint32_t c = yuy2_chroma_row(i, fh.Interlaced);
        yuy2_row(area + (size_t)i * pitch, chroma + (size_t)c * pitch, row_work, width);
        uint8_t *dst = pixels + (size_t)(height - 1 - i) * stride; // bottom-up
        bgr_row(row_work, dst, width, pc_odd_cr(chroma, i, width, pitch, fh.Interlaced),
                &ColourTables);
        memset(dst + 3 * width, 0, pad);
    }
    pc_fill_header(width, height, bitmap);
    return 0;
}

void pc_second_stage(const SharedFrameHeader *header, const uint8_t *area, const uint8_t *work,
                     uint8_t *pixels, PlatBitmapHeader *bitmap) {
    const uint32_t width = header->Width, height = header->Height, pitch = header->Pitch;
    const uint8_t *chroma = area + (size_t)height * pitch;
    const uint32_t stride = bitmap_stride(width);
    const uint32_t row_bytes = 2 * width;
    const uint32_t pad = stride - 3 * width; // 0 to 3 bytes, never shown
    for (uint32_t r = 0; r < height; r++) {
        uint32_t i = height - 1 - r; // bottom-up: bitmap row 0 is the last picture row
        uint8_t *dst = pixels + (size_t)r * stride;
        bgr_row(work + (size_t)i * row_bytes, dst, width,
                pc_odd_cr(chroma, i, width, pitch, header->Interlaced), &ColourTables);
        memset(dst + 3 * width, 0, pad);
    }
    pc_fill_header(width, height, bitmap);
}

int32_t pc_convert(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                   uint8_t *work, size_t work_size, uint8_t *pixels, size_t pixels_size,
                   PlatBitmapHeader *bitmap) {
    // One read of the header: the values checked are the values used.
    SharedFrameHeader fh;
    memcpy(&fh, (const void *)header, sizeof fh);
    if (!pc_header_fits(&fh, area_size, work_size, pixels_size))
        return -1;
    pc_first_stage(&fh, area, work);
    pc_second_stage(&fh, area, work, pixels, bitmap);
    return 0;
}

// The pure conversion of a decoded NV12 picture into the bottom-up 24-bit
// BGR bitmap: the header check, the first stage (NV12 to YUY2 rows) and the
// second (YUY2 to B, G, R through the colour tables), over buffers the
// caller owns. Nothing here presents a picture or takes a lock; the
// functions touch only the buffers they are given and read the colour
// tables, so any number of threads may convert at once (each with its own
// buffers). frame_convert.* runs them over the client's static buffers.
#ifndef ZENDRAL_DISPLAY_PICTURE_CONVERT_H
#define ZENDRAL_DISPLAY_PICTURE_CONVERT_H

#include "wire/shared_block.h"
#include "platform/ui.h"

#include <stddef.h>
#include <stdint.h>

// The largest Pitch the conversion takes, in bytes.
#define PICTURE_MAX_PITCH PICTURE_MAX_WIDTH

// Bytes per bitmap row: 3 x width rounded up to a multiple of 4. Widths of
// the client's pictures (at most PICTURE_MAX_WIDTH) keep it in 32 bits.
static inline uint32_t bitmap_stride(uint32_t width) {
    return (uint32_t)plat_bitmap_stride(width);
}

// What a conversion of a picture with this header reads and writes, in
// bytes: the first `area` bytes of the picture area (the last block of a
// row reads up to 7 bytes past the width), the first `work` bytes of the
// YUY2 work buffer (up to 14 past the last row) and the first `pixels`
// bytes of the pixel array (stride x Height). All 0 for an empty picture.
typedef struct PictureReach {
    uint64_t area, work, pixels;
} PictureReach;
PictureReach pc_reach(const SharedFrameHeader *header);

// 1 if the header is within the limits (Width and Pitch up to
// PICTURE_MAX_WIDTH, Height up to PICTURE_MAX_HEIGHT, Pitch at least Width)
// and its conversion stays inside buffers of these sizes, else 0.
int32_t pc_header_fits(const SharedFrameHeader *header, size_t area_size, size_t work_size,
                       size_t pixels_size);

// The first stage: every picture row into `work`, row i at i * 2 * Width,
// with the build-time row kernel (MMX where available). The caller has
// checked the header with pc_header_fits.
void pc_first_stage(const SharedFrameHeader *header, const uint8_t *area, uint8_t *work);

// The second stage and the bitmap header: the work rows bottom-up into
// `pixels` (each row's pad bytes zeroed), then `bitmap` filled for them.
// `area` is needed for an odd width's last Cr, which has no place in a
// work row. The caller has checked the header with pc_header_fits.
void pc_second_stage(const SharedFrameHeader *header, const uint8_t *area, const uint8_t *work,
                     uint8_t *pixels, PlatBitmapHeader *bitmap);

// Both stages and the header, row by row: each picture row's work row is
// built into `row_work` (at least pc_row_work_bytes(Width) bytes) and at once
// turned into its bitmap row, so the work rows never leave the cache. The
// same bytes as pc_convert. Returns 0, or -1 (nothing written) when the
// header does not fit the sizes.
int32_t pc_convert_by_rows(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                           uint8_t *row_work, size_t row_work_size, uint8_t *pixels,
                           size_t pixels_size, PlatBitmapHeader *bitmap);
// Bytes of one work row with its last block's overhang (twice the reach).
uint64_t pc_row_work_bytes(uint32_t width);

// Both stages and the header. Returns 0, or -1 (nothing written) when the
// header does not fit the given sizes.
int32_t pc_convert(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                   uint8_t *work, size_t work_size, uint8_t *pixels, size_t pixels_size,
                   PlatBitmapHeader *bitmap);

#endif

// The one conversion of a decoded NV12 picture into the bottom-up 24-bit
// BGR bitmap, over buffers the caller owns: the header check, the first
// stage (NV12 to YUY2 rows) and the second (YUY2 to B, G, R through the
// colour tables). Used by the client's ConvertPicture (frame_convert.*,
// over its static buffers and under its lock), by zendral-check's workers
// and by its HTML report.
//
// Nothing here presents a picture or takes a lock; the functions touch only
// the buffers they are given and read the colour tables, so any number of
// threads may convert at once (each with its own buffers).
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

// How the work buffer is used.
typedef enum PcWorkKind {
    // Every work row of the picture, row i at i * 2 * Width (the client's
    // Yuy2WorkBuffer): the first stage runs over the whole picture, then the
    // second, as the client's two stages are described.
    PC_WORK_PICTURE,
    // One work row, used again for every row: each row's two stages run back
    // to back, so the row never leaves the cache. The same bitmap.
    PC_WORK_ROW,
} PcWorkKind;

// What a conversion of a picture with this header reads and writes, in
// bytes: the first `area` bytes of the picture area (every luma row in use,
// and the chroma rows up to the last one used, each to the end of its Cb/Cr
// pairs), `work_picture` or `work_row` bytes of the work buffer, and the
// first `pixels` bytes of the pixel array (stride x Height). Nothing is read
// or written past a row's end. All 0 for an empty picture.
typedef struct PictureReach {
    uint64_t area, work_picture, work_row, pixels;
} PictureReach;
PictureReach pc_reach(const SharedFrameHeader *header);

// The caller's buffers of one conversion.
typedef struct PcBuffers {
    uint8_t *work; // YUY2 work rows, as `work_kind` says
    size_t work_size;
    PcWorkKind work_kind;
    uint8_t *pixels; // the bitmap's rows, bottom-up, bitmap_stride(Width) apart
    size_t pixels_size;
    PlatBitmapHeader *bitmap; // filled for the rows once they are written
} PcBuffers;

// 1 if the header is within the limits (Width and Pitch up to
// PICTURE_MAX_WIDTH, Height up to PICTURE_MAX_HEIGHT, Pitch at least Width)
// and its conversion stays inside a picture area of `area_size` bytes and
// the buffers' sizes (NULL: the area only), else 0.
int32_t pc_header_fits(const SharedFrameHeader *header, size_t area_size, const PcBuffers *out);

// Converts the picture: `header` (read once: the values checked are the
// values used) and its planes in `area` (luma rows, then chroma rows, Pitch
// apart) into out->pixels and out->bitmap, each bitmap row's pad bytes
// zeroed. Returns 0, or -1 (nothing written) when the header does not fit.
int32_t pc_convert(const SharedFrameHeader *header, const uint8_t *area, size_t area_size,
                   const PcBuffers *out);

#endif

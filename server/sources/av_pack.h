// Packing a decoded libavcodec picture into the shared block's NV12 layout.
// Private to the libavcodec backend (and its tests).
#ifndef ZENDRAL_SERVER_SOURCES_AV_PACK_H
#define ZENDRAL_SERVER_SOURCES_AV_PACK_H

#include "wire/shared_block.h"
#include "server/sources/backend.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

// What packing keeps from one picture to the next: the converter for pixel
// formats other than 8-bit 4:2:0, NULL until such a picture comes. Zeroed
// before the first use; one thread at a time.
typedef struct AvPacker {
    struct SwsContext *sws;
} AvPacker;

// Row pitch alignment in bytes; the client reads up to 7 bytes past a row's
// width, which then stays inside the row.
#define AV_PACK_PITCH_ALIGN 32u

// Pitch used for a picture of this width: the bytes of its chroma row
// (2 * ((width + 1) / 2)) rounded up to AV_PACK_PITCH_ALIGN.
uint32_t av_pack_pitch(uint32_t width);

// Bytes the packed picture takes: pitch * (height + (height + 1) / 2).
size_t av_pack_bytes(uint32_t width, uint32_t height);

// 0 when the decoded picture has pixels and fits PICTURE_MAX_WIDTH x
// PICTURE_MAX_HEIGHT (and so the picture area), else -1 with the reason in
// `why`. Looks only at the size: nothing is copied.
int av_pack_fits(const AVFrame *frame, char *why, size_t why_size);

// Writes `frame` into `area` as NV12: `height` luma rows of `pitch` bytes,
// then (height + 1) / 2 chroma rows of `pitch` bytes holding (width + 1) / 2
// Cb/Cr pairs, so an odd last column or row keeps its chroma. The bytes
// between a row's samples and its pitch are zero. Fills *info (the visible
// width and height, the pitch, 1 for an interlaced frame).
// Returns 0, or -1 with a message in `why` when the picture is larger than
// PICTURE_MAX_WIDTH x PICTURE_MAX_HEIGHT (the client's buffers), does not fit `capacity`, or has a
// pixel format that cannot be converted; nothing is written past `capacity`.
int av_pack_nv12(AvPacker *packer, const AVFrame *frame, uint8_t *area, size_t capacity,
                 ServerPictureInfo *info, char *why, size_t why_size);

// Frees the packer's converter; it may be used again afterwards.
void av_pack_release(AvPacker *packer);

#endif

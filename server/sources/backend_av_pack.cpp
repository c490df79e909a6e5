// NV12 packing of decoded pictures for the shared block.
#include "server/sources/av_pack.h"

#include <stdio.h>
#include <string.h>

#if defined(ZENDRAL_HAVE_LIBYUV)
#include <libyuv/planar_functions.h>
#endif

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Lays a decoded picture out as NV12 in one area: the luma rows first, then half as many rows of
// paired Cb and Cr, both at the same pitch. av_pack_nv12 checks the size and the capacity before
// it writes, then copies the planes directly or converts them through libswscale, depending on the
// pixel format. It then clears the row ends and fills in the picture info. The conversion context
// stays in the AvPacker from one picture to the next until av_pack_release frees it.
uint32_t av_pack_pitch(uint32_t width) {
    // An odd width still needs a whole Cb/Cr pair for its last column: width 5 gives 3 pairs, so 6
    // bytes.
    uint32_t row = 2 * ((width + 1) / 2);
    return (row + AV_PACK_PITCH_ALIGN - 1) / AV_PACK_PITCH_ALIGN * AV_PACK_PITCH_ALIGN;
}

// An odd height rounds its chroma rows up: height 5 takes 5 + 3 = 8 rows of one pitch.
size_t av_pack_bytes(uint32_t width, uint32_t height) {
    return (size_t)av_pack_pitch(width) * ((size_t)height + (height + 1) / 2);
}

static int av_frame_is_interlaced(const AVFrame *frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
    return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame->interlaced_frame != 0;
#endif
}

// `used` must not exceed `pitch`, or the unsigned subtraction wraps to a huge length.
static void av_pack_zero_tails(uint8_t *area, uint32_t rows, uint32_t used, uint32_t pitch) {
    for (uint32_t row = 0; row < rows; row++)
        memset(area + (size_t)row * pitch + used, 0, pitch - used);
}

// 8-bit planar 4:2:0 (and its full-range twin): copy luma, weave Cb and Cr.
static void av_pack_from_yuv420p(const AVFrame *frame, uint8_t *area, uint32_t pitch) {
    const uint32_t w = (uint32_t)frame->width, h = (uint32_t)frame->height;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Rows are copied one at a time because linesize and pitch can differ. The ptrdiff_t cast
    // keeps a negative linesize, which libavutil allows for bottom-up pictures, from turning
    // unsigned.
    for (uint32_t row = 0; row < h; row++)
        memcpy(area + (size_t)row * pitch, frame->data[0] + (ptrdiff_t)row * frame->linesize[0], w);
    uint8_t *chroma = area + (size_t)h * pitch;
#if defined(ZENDRAL_HAVE_LIBYUV)
    // libyuv's SIMD weave: a third of the server's own time per picture
    // went into the byte loop below.
    libyuv::MergeUVPlane(frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2],
                         chroma, (int)pitch, (int)cw, (int)ch);
#else
    for (uint32_t row = 0; row < ch; row++) {
        const uint8_t *cb = frame->data[1] + (ptrdiff_t)row * frame->linesize[1];
        const uint8_t *cr = frame->data[2] + (ptrdiff_t)row * frame->linesize[2];
        uint8_t *out = chroma + (size_t)row * pitch;
        for (uint32_t x = 0; x < cw; x++) {
            out[2 * x] = cb[x];
            out[2 * x + 1] = cr[x];
        }
    }
#endif
}

static void av_pack_from_nv12(const AVFrame *frame, uint8_t *area, uint32_t pitch) {
    const uint32_t w = (uint32_t)frame->width, h = (uint32_t)frame->height;
    const uint32_t ch = (h + 1) / 2;
    for (uint32_t row = 0; row < h; row++)
        memcpy(area + (size_t)row * pitch, frame->data[0] + (ptrdiff_t)row * frame->linesize[0], w);
    uint8_t *chroma = area + (size_t)h * pitch;
    // Cb and Cr are already paired here, so whole rows can be copied, rounded up to a full pair.
    for (uint32_t row = 0; row < ch; row++)
        memcpy(chroma + (size_t)row * pitch, frame->data[1] + (ptrdiff_t)row * frame->linesize[1],
               2 * ((w + 1) / 2));
}

static int av_pack_with_sws(AvPacker *packer, const AVFrame *frame, uint8_t *area, uint32_t pitch,
                            char *why, size_t why_size) {
    const int w = frame->width, h = frame->height;
    // Source and target sizes are equal, so only the format changes. The call may free the old
    // context and return another, so its result must replace the stored pointer, even when it is
    // NULL.
    packer->sws = sws_getCachedContext(packer->sws, w, h, (AVPixelFormat)frame->format, w, h,
                                       AV_PIX_FMT_NV12, SWS_BICUBIC, NULL, NULL, NULL);
    if (!packer->sws) {
        const char *name = av_get_pix_fmt_name((AVPixelFormat)frame->format);
        snprintf(why, why_size, "sws_getCachedContext: no conversion from %s to nv12",
                 name ? name : "an unknown pixel format");
        return -1;
    }
    uint8_t *dst[4] = {area, area + (size_t)h * pitch, NULL, NULL};
    int dst_stride[4] = {(int)pitch, (int)pitch, 0, 0};
    int rows = sws_scale(packer->sws, frame->data, frame->linesize, 0, h, dst, dst_stride);
    if (rows != h) {
        snprintf(why, why_size, "sws_scale: %d of %d rows converted", rows, h);
        return -1;
    }
    return 0;
}

int av_pack_fits(const AVFrame *frame, char *why, size_t why_size) {
    // This test has to precede the casts below, which would turn a negative size into a large
    // positive one.
    if (frame->width <= 0 || frame->height <= 0) {
        snprintf(why, why_size, "picture of %dx%d has no pixels", frame->width, frame->height);
        return -1;
    }
    const uint32_t w = (uint32_t)frame->width, h = (uint32_t)frame->height;
    if (w > PICTURE_MAX_WIDTH || h > PICTURE_MAX_HEIGHT) {
        snprintf(why, why_size, "picture of %ux%u is larger than %ux%u; refused", w, h,
                 PICTURE_MAX_WIDTH, PICTURE_MAX_HEIGHT);
        return -1;
    }
    return 0;
}

// On failure returns -1 with the reason in `why` and leaves `info` untouched; a failed conversion
// may already have written part of the area.
int av_pack_nv12(AvPacker *packer, const AVFrame *frame, uint8_t *area, size_t capacity,
                 ServerPictureInfo *info, char *why, size_t why_size) {
    if (av_pack_fits(frame, why, why_size) != 0)
        return -1;
    const uint32_t w = (uint32_t)frame->width, h = (uint32_t)frame->height;
    const uint32_t pitch = av_pack_pitch(w);
    if (av_pack_bytes(w, h) > capacity) {
        snprintf(why, why_size, "picture of %ux%u needs %zu bytes, the area holds %zu; refused", w,
                 h, av_pack_bytes(w, h), capacity);
        return -1;
    }
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        av_pack_from_yuv420p(frame, area, pitch);
        break;
    case AV_PIX_FMT_NV12:
        av_pack_from_nv12(frame, area, pitch);
        break;
    default:
        if (av_pack_with_sws(packer, frame, area, pitch, why, why_size) != 0)
            return -1;
        break;
    }
    // Luma and chroma rows end at different bytes when the width is odd: at width 5 luma uses 5
    // and chroma 6, so clearing chroma from `w` would wipe the last Cr.
    const uint32_t cw_bytes = 2 * ((w + 1) / 2);
    av_pack_zero_tails(area, h, w, pitch);
    av_pack_zero_tails(area + (size_t)h * pitch, (h + 1) / 2, cw_bytes, pitch);
    info->width = w;
    info->height = h;
    info->pitch = pitch;
    info->interlaced = av_frame_is_interlaced(frame) ? 1 : 0;
    return 0;
}

void av_pack_release(AvPacker *packer) {
    // sws_freeContext accepts NULL, and the reset below makes a repeated release harmless and lets
    // a later conversion start with a new context.
    sws_freeContext(packer->sws);
    packer->sws = NULL;
}

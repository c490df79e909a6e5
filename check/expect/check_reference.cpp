// The reference decoder: libavformat's raw demuxer for the stream kind (the
// one ffmpeg's probe picks for these files) and libavcodec's decoder. 8-bit
// 4:2:0 (limited or full range) and NV12 are repacked as decoded, with no
// range or matrix conversion, as a server hands them out (and as the JVT
// suites' MD5s of raw decoded samples have them); only what NV12 cannot
// hold (10-bit, 4:2:2, 4:4:4) goes through libswscale as ffmpeg's
// -pix_fmt nv12 does, and the format is then named.
#include "check/expect/check_reference.h"

#include "wire/shared_block.h"
#include "wire/stream_kinds.h"
#include "hash/md5.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// One decoding: everything it opened, released by ref_close.
typedef struct RefDecoding {
    AVFormatContext *format;
    AVCodecContext *decoder;
    int stream_index;
    AVPacket *packet;
    AVFrame *frame;
    SwsContext *sws;
    uint8_t *nv12; // packed picture handed to the sink
    size_t nv12_capacity;
    uint32_t index; // pictures handed over so far
    char *coded;    // the coded format where it is converted, or NULL
    size_t coded_size;
    CheckReferenceSink sink;
    void *ctx;
    char *why;
    size_t why_size;
} RefDecoding;

static void ref_fail(RefDecoding *d, const char *call, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(code, text, sizeof text);
    snprintf(d->why, d->why_size, "%s: %s", call, text);
}

static void ref_close(RefDecoding *d) {
    sws_freeContext(d->sws);
    free(d->nv12);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->decoder);
    avformat_close_input(&d->format);
}

static int ref_open_decoder(RefDecoding *d) {
    const AVCodecParameters *par = d->format->streams[d->stream_index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        snprintf(d->why, d->why_size, "avcodec_find_decoder(%s): no decoder",
                 avcodec_get_name(par->codec_id));
        return -1;
    }
    d->decoder = avcodec_alloc_context3(codec);
    if (!d->decoder) {
        snprintf(d->why, d->why_size, "avcodec_alloc_context3: out of memory");
        return -1;
    }
    int ret = avcodec_parameters_to_context(d->decoder, par);
    if (ret < 0) {
        ref_fail(d, "avcodec_parameters_to_context", ret);
        return -1;
    }
    // One thread: the same pictures in the same order, and many checks may
    // run side by side.
    d->decoder->thread_count = 1;
    d->decoder->max_pixels = CHECK_REFERENCE_MAX_PIXELS;
    ret = avcodec_open2(d->decoder, codec, NULL);
    if (ret < 0) {
        ref_fail(d, "avcodec_open2", ret);
        return -1;
    }
    return 0;
}

static int ref_open(RefDecoding *d, const char *path, uint32_t kind) {
    const WireStreamKind *row = wire_stream_kind(kind);
    if (!row) {
        char codes[96];
        wire_kind_codes_text(codes, sizeof codes);
        snprintf(d->why, d->why_size, "stream kind %u is none of %s", kind, codes);
        return -1;
    }
    const AVInputFormat *input = av_find_input_format(row->av_demuxer);
    if (!input) {
        snprintf(d->why, d->why_size, "av_find_input_format(%s): no such demuxer", row->av_demuxer);
        return -1;
    }
    int ret = avformat_open_input(&d->format, path, input, NULL);
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(ret, text, sizeof text);
        snprintf(d->why, d->why_size, "avformat_open_input(%s): %s", path, text);
        return -1;
    }
    ret = avformat_find_stream_info(d->format, NULL);
    if (ret < 0) {
        ref_fail(d, "avformat_find_stream_info", ret);
        return -1;
    }
    d->stream_index = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    if (d->stream_index < 0) {
        snprintf(d->why, d->why_size, "av_find_best_stream: %s holds no video stream", path);
        return -1;
    }
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) {
        snprintf(d->why, d->why_size, "av_packet_alloc/av_frame_alloc: out of memory");
        return -1;
    }
    return ref_open_decoder(d);
}

// Packs the decoded picture into d->nv12: 8-bit 4:2:0 and NV12 as decoded;
// anything else through libswscale (bicubic, as ffmpeg's scale filter
// takes unless told otherwise). Returns 0, or -1 with d->why set.
static int ref_pack(RefDecoding *d, uint32_t w, uint32_t h, size_t chroma_row) {
    const AVFrame *f = d->frame;
    const size_t cw = ((size_t)w + 1) / 2, ch = ((size_t)h + 1) / 2;
    uint8_t *chroma = d->nv12 + (size_t)w * h;
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P ||
        f->format == AV_PIX_FMT_NV12) {
        for (uint32_t row = 0; row < h; row++)
            memcpy(d->nv12 + (size_t)row * w, f->data[0] + (ptrdiff_t)row * f->linesize[0], w);
        for (size_t row = 0; row < ch; row++) {
            uint8_t *out = chroma + row * chroma_row;
            if (f->format == AV_PIX_FMT_NV12) {
                memcpy(out, f->data[1] + (ptrdiff_t)row * f->linesize[1], chroma_row);
                continue;
            }
            const uint8_t *cb = f->data[1] + (ptrdiff_t)row * f->linesize[1];
            const uint8_t *cr = f->data[2] + (ptrdiff_t)row * f->linesize[2];
            for (size_t x = 0; x < cw; x++) {
                out[2 * x] = cb[x];
                out[2 * x + 1] = cr[x];
            }
        }
        return 0;
    }
    const char *name = av_get_pix_fmt_name((AVPixelFormat)f->format);
    if (d->coded && d->coded[0] == '\0')
        snprintf(d->coded, d->coded_size, "%s", name ? name : "unknown");
    d->sws = sws_getCachedContext(d->sws, f->width, f->height, (AVPixelFormat)f->format, f->width,
                                  f->height, AV_PIX_FMT_NV12, SWS_BICUBIC, NULL, NULL, NULL);
    if (!d->sws) {
        snprintf(d->why, d->why_size, "sws_getCachedContext: no conversion of picture %u to nv12",
                 d->index);
        return -1;
    }
    uint8_t *dst[4] = {d->nv12, chroma, NULL, NULL};
    int dst_stride[4] = {f->width, (int)chroma_row, 0, 0};
    int rows = sws_scale(d->sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
    if (rows != f->height) {
        snprintf(d->why, d->why_size, "sws_scale: %d of %d rows of picture %u", rows, f->height,
                 d->index);
        return -1;
    }
    return 0;
}

// Converts the decoded picture to packed NV12 and hands it to the sink.
// Returns 0 to go on, 1 when the sink stops, -1 on a failure.
static int ref_deliver(RefDecoding *d) {
    const AVFrame *f = d->frame;
    if (f->width <= 0 || f->height <= 0) {
        snprintf(d->why, d->why_size, "picture %u has no pixels (%dx%d)", d->index, f->width,
                 f->height);
        return -1;
    }
    const uint32_t w = (uint32_t)f->width, h = (uint32_t)f->height;
    const size_t chroma_row = 2 * (((size_t)w + 1) / 2);
    const size_t size = (size_t)w * h + chroma_row * ((h + 1) / 2);
    if (size > d->nv12_capacity) {
        uint8_t *grown = (uint8_t *)realloc(d->nv12, size);
        if (!grown) {
            snprintf(d->why, d->why_size, "realloc(%zu): out of memory for picture %u", size,
                     d->index);
            return -1;
        }
        d->nv12 = grown;
        d->nv12_capacity = size;
    }
    if (ref_pack(d, w, h, chroma_row) != 0)
        return -1;
    Md5State md5;
    md5_init(&md5);
    md5_update(&md5, d->nv12, size);
    uint8_t digest[16];
    char hex[33];
    md5_final(&md5, digest);
    md5_hex(digest, hex);
    int stop = d->sink(d->ctx, d->index, w, h, d->nv12, (uint32_t)size, hex);
    d->index++;
    return stop ? 1 : 0;
}

// Takes every picture the decoder has ready. Returns as ref_deliver does.
static int ref_receive(RefDecoding *d) {
    for (;;) {
        int ret = avcodec_receive_frame(d->decoder, d->frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0) {
            ref_fail(d, "avcodec_receive_frame", ret);
            return -1;
        }
        ret = ref_deliver(d);
        av_frame_unref(d->frame);
        if (ret != 0)
            return ret;
    }
}

// Sends one packet (NULL drains) and takes what it releases. Damaged data is
// skipped as ffmpeg skips it.
static int ref_send(RefDecoding *d, const AVPacket *packet) {
    int ret = avcodec_send_packet(d->decoder, packet);
    if (ret == AVERROR(EAGAIN)) {
        int taken = ref_receive(d);
        if (taken != 0)
            return taken;
        ret = avcodec_send_packet(d->decoder, packet);
    }
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) {
        ref_fail(d, "avcodec_send_packet", ret);
        return -1;
    }
    return ref_receive(d);
}

static int ref_run(RefDecoding *d) {
    for (;;) {
        int ret = av_read_frame(d->format, d->packet);
        if (ret < 0)
            break; // end of file; a read error ends the stream as in ffmpeg
        int sent = 0;
        if (d->packet->stream_index == d->stream_index)
            sent = ref_send(d, d->packet);
        av_packet_unref(d->packet);
        if (sent != 0)
            return sent;
    }
    return ref_send(d, NULL);
}

int check_reference_decode(const char *path, uint32_t kind, CheckReferenceSink sink, void *ctx,
                           char *why, size_t why_size) {
    return check_reference_decode_format(path, kind, sink, ctx, NULL, 0, why, why_size);
}

int check_reference_decode_format(const char *path, uint32_t kind, CheckReferenceSink sink,
                                  void *ctx, char *format, size_t format_size, char *why,
                                  size_t why_size) {
    RefDecoding d;
    memset(&d, 0, sizeof d);
    d.coded = format;
    d.coded_size = format_size;
    if (format && format_size > 0)
        format[0] = '\0';
    d.sink = sink;
    d.ctx = ctx;
    d.why = why;
    d.why_size = why_size;
    if (why_size > 0)
        why[0] = '\0';
    // The library's own messages would mix with the report; a failure is
    // told through `why` instead. (The level is process-wide.)
    av_log_set_level(AV_LOG_QUIET);
    int result = CHECK_REFERENCE_ERROR;
    if (ref_open(&d, path, kind) == 0) {
        int ret = ref_run(&d);
        result = ret == 0 ? CHECK_REFERENCE_OK
                          : (ret > 0 ? CHECK_REFERENCE_STOPPED : CHECK_REFERENCE_ERROR);
    }
    if (result == CHECK_REFERENCE_OK && d.index == 0) {
        // A file of the wrong kind or no video at all: no expectation to
        // compare with, which must not pass as "no pictures expected".
        snprintf(why, why_size, "%s: no picture decoded as %s", path,
                 kind == STREAM_KIND_AVC     ? "H.264"
                 : kind == STREAM_KIND_VC1   ? "VC-1"
                 : kind == STREAM_KIND_MPEG1 ? "MPEG-1"
                                             : "MPEG-2");
        result = CHECK_REFERENCE_ERROR;
    }
    ref_close(&d);
    return result;
}

typedef struct RefImageWanted {
    uint32_t index;   // the picture wanted
    uint32_t decoded; // pictures seen so far
    CheckImage *out;
    int no_memory;
} RefImageWanted;

static int ref_keep_image(void *ctx, uint32_t index, uint32_t width, uint32_t height,
                          const uint8_t *nv12, uint32_t size, const char md5[33]) {
    RefImageWanted *w = (RefImageWanted *)ctx;
    (void)md5;
    w->decoded = index + 1;
    if (index < w->index)
        return 0;
    w->out->nv12 = (uint8_t *)malloc(size);
    if (!w->out->nv12) {
        w->no_memory = 1;
        return 1;
    }
    memcpy(w->out->nv12, nv12, size);
    w->out->width = width;
    w->out->height = height;
    return 1;
}

int check_reference_image(const char *path, uint32_t kind, uint32_t index, CheckImage *out,
                          char *why, size_t why_size) {
    memset(out, 0, sizeof *out);
    RefImageWanted wanted = {index, 0, out, 0};
    int ret = check_reference_decode(path, kind, ref_keep_image, &wanted, why, why_size);
    if (ret == CHECK_REFERENCE_STOPPED && out->nv12)
        return 0;
    if (wanted.no_memory)
        snprintf(why, why_size, "malloc: out of memory for picture %u of %s", index, path);
    else if (ret == CHECK_REFERENCE_OK)
        snprintf(why, why_size, "%s: picture %u wanted, the reference decoder gives %u", path,
                 index, wanted.decoded);
    return -1;
}

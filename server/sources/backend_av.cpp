// Picture source that really decodes: libavcodec's parser assembles the
// client's start-code units into packets, the decoder turns them into
// pictures, and a small queue holds the pictures in output order until the
// client asks for them.
//
// Limits: at most AV_QUEUE_LIMIT pictures are held, whatever the client
// does; at that count the loop holds back QorDone (back-pressure), and what
// the decoder has ready beyond it stays in the decoder until a picture is
// taken. A picture larger than the shared block takes is refused as soon as
// it is decoded, before it is queued or copied, with a log line. The decoder
// refuses streams whose pictures exceed AV_MAX_DECODE_PIXELS, so a corrupt
// header cannot make it allocate without bound.
#include "wire/shared_block.h"
#include "server/sources/av_pack.h"
#include "server/sources/backend_av.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

// Pictures held at most; at this count the queue is full.
#define AV_QUEUE_LIMIT 8u
// Largest picture the decoder may allocate: four times the area of the
// biggest picture sent, so 4K streams still decode (and are refused with a
// log line) while a garbage header cannot ask for gigabytes.
#define AV_MAX_DECODE_PIXELS (4u * PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT)
// Largest VC-1 sequence header or entry point unit kept for the decoder's
// set-up; real ones are a few dozen bytes.
#define AV_VC1_HEADER_MAX 1024u
// Units of a stream whose decoder stays unusable are answered without a log
// line each; this many are logged.
#define AV_LOGGED_DROPS 3u
// Decoder errors in a row after which the rest of a stream's end is given
// up (the decoder is then flushed), so a drain always ends.
#define AV_DRAIN_ERRORS 64
// Tries to hand one packet to a decoder whose output has no room.
#define AV_SEND_TRIES 16

// The decoding source's own state: decoder, parser and scratch of the
// current stream (NULL between streams), and the queue of pictures.
typedef struct AvState {
    AVCodecContext *decoder;
    AVCodecParserContext *parser;
    AVPacket *packet;
    AVFrame *frame;
    // Codec of the current stream, AV_CODEC_ID_NONE when none is open.
    AVCodecID codec_id;
    // 1 while the VC-1 decoder waits for its sequence header and entry point.
    int vc1_waiting;
    // The VC-1 sequence header and entry point units seen so far (bytes, count).
    uint8_t vc1_seq[AV_VC1_HEADER_MAX];
    uint32_t vc1_seq_len;
    // Units dropped so far because the decoder could not be used.
    uint32_t dropped_units;
    // Padded copy of the current unit (the parser reads up to
    // AV_INPUT_BUFFER_PADDING_SIZE bytes past its input). Grows, never shrinks.
    uint8_t *unit_copy;
    unsigned int unit_copy_size;
    // Decoded pictures in output order: queue[(head + i) % LIMIT], i < count.
    AVFrame *queue[AV_QUEUE_LIMIT];
    uint32_t queue_head;
    uint32_t queue_count;
    // Pictures refused as too large in this stream; the first and every
    // hundredth are logged.
    uint32_t refused;
    // Pictures dropped in this stream because units kept coming while the
    // queue was full (a client that does not wait for QorDone); logged the
    // same way.
    uint32_t overflowed;
    // From EndOfStream until the decoder has given its last picture: 1. The
    // drain packet goes to the decoder once it has no other picture ready
    // (end_sent then 1), so pictures beyond the queue wait in the decoder.
    int end_wanted;
    int end_sent;
    // Packs pictures into the block's layout.
    AvPacker packer;
} AvState;

// One log line on stderr, written in one piece so that it never mixes with
// the decoder's own messages.
static void av_say(const char *format, ...) {
    char line[1024];
    int used = snprintf(line, sizeof line, "zendral-server: av: ");
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, sizeof line - (size_t)used - 1, format, args);
    va_end(args);
    size_t length = strlen(line);
    line[length] = '\n';
    fwrite(line, 1, length + 1, stderr);
}

static const char *av_error_text(int code, char *buffer, size_t size) {
    av_strerror(code, buffer, size);
    return buffer;
}

// Counts one refused picture; the first of a stream and then every
// hundredth is logged, so a large stream does not flood the log.
static void av_refuse(uint32_t *count, const char *why) {
    if ((*count)++ % 100 == 0)
        av_say("%s (%u so far in this stream)", why, *count);
}

static void av_queue_clear(AvState *av) {
    while (av->queue_count > 0) {
        av_frame_free(&av->queue[av->queue_head]);
        av->queue_head = (av->queue_head + 1) % AV_QUEUE_LIMIT;
        av->queue_count--;
    }
    av->queue_head = 0;
}

// Queues the decoded picture in `frame` (which is left empty), or refuses it
// at once when it is larger than the block takes.
static void av_accept(AvState *av, AVFrame *frame) {
    char why[256];
    if (av_pack_fits(frame, why, sizeof why) != 0) {
        av_refuse(&av->refused, why);
        av_frame_unref(frame);
        return;
    }
    AVFrame *held = av_frame_alloc();
    if (!held) {
        av_say("av_frame_alloc: out of memory; picture dropped");
        av_frame_unref(frame);
        return;
    }
    av_frame_move_ref(held, frame);
    av->queue[(av->queue_head + av->queue_count) % AV_QUEUE_LIMIT] = held;
    av->queue_count++;
}

static int av_restart_parser(AvState *av);

// The stream's end has been reached (or given up): the decoder takes input
// again, and units after the end start afresh.
static void av_end_drain(AvState *av) {
    av->end_wanted = 0;
    av->end_sent = 0;
    avcodec_flush_buffers(av->decoder);
    av_restart_parser(av);
}

// Starts the drain once the decoder wants input. 0, or -1 when it was
// refused (the drain is then over).
static int av_send_drain(AvState *av) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    av->end_sent = 1;
    int ret = avcodec_send_packet(av->decoder, NULL);
    if (ret < 0 && ret != AVERROR_EOF) {
        av_say("avcodec_send_packet(drain): %s", av_error_text(ret, text, sizeof text));
        av_end_drain(av);
        return -1;
    }
    return 0;
}

// Moves pictures from the decoder into the queue while it has room.
static void av_pump(AvState *av) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    int errors = 0;
    while (av->decoder && av->queue_count < AV_QUEUE_LIMIT) {
        int ret = avcodec_receive_frame(av->decoder, av->frame);
        if (ret == 0) {
            errors = 0;
            av_accept(av, av->frame);
        } else if (ret == AVERROR(EAGAIN)) {
            if (!av->end_wanted || av->end_sent || av_send_drain(av) != 0)
                return;
        } else if (ret == AVERROR_EOF) {
            av_end_drain(av);
            return;
        } else {
            av_say("avcodec_receive_frame: %s", av_error_text(ret, text, sizeof text));
            if (++errors >= AV_DRAIN_ERRORS) {
                if (av->end_wanted)
                    av_end_drain(av);
                return;
            }
        }
    }
}

// Takes one picture out of the decoder and drops it: the queue is full and
// the decoder must give its output before it takes the next packet.
static void av_drop_one_output(AvState *av) {
    if (avcodec_receive_frame(av->decoder, av->frame) != 0)
        return;
    av_frame_unref(av->frame);
    av_refuse(&av->overflowed, "picture queue full while units keep coming; picture dropped");
}

// Sends one packet and collects the pictures.
static void av_decode(AvState *av, const uint8_t *data, int size) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_packet_unref(av->packet);
    av->packet->data = (uint8_t *)data;
    av->packet->size = size;
    int ret = AVERROR(EAGAIN);
    for (int tries = 0; tries < AV_SEND_TRIES && ret == AVERROR(EAGAIN); tries++) {
        ret = avcodec_send_packet(av->decoder, av->packet);
        if (ret == AVERROR(EAGAIN)) {
            av_pump(av);
            if (av->queue_count >= AV_QUEUE_LIMIT)
                av_drop_one_output(av);
        }
    }
    if (ret < 0 && ret != AVERROR_EOF)
        av_say("avcodec_send_packet: %s", av_error_text(ret, text, sizeof text));
    av_packet_unref(av->packet);
    av_pump(av);
}

// Runs bytes through the parser and decodes every packet it completes.
// `data` must be followed by AV_INPUT_BUFFER_PADDING_SIZE readable bytes;
// size 0 flushes the parser.
static void av_parse(AvState *av, const uint8_t *data, int size) {
    int flushing = size == 0;
    while (size > 0 || flushing) {
        uint8_t *out = NULL;
        int out_size = 0;
        int used = av_parser_parse2(av->parser, av->decoder, &out, &out_size, data, size,
                                    AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            av_say("av_parser_parse2: error %d; rest of the unit skipped", used);
            return;
        }
        data += used;
        size -= used;
        if (out_size > 0)
            av_decode(av, out, out_size);
        if (flushing)
            return;
    }
}

static int av_restart_parser(AvState *av) {
    if (av->parser)
        av_parser_close(av->parser);
    av->parser = av_parser_init(av->codec_id);
    if (!av->parser) {
        av_say("av_parser_init(%s): no parser", avcodec_get_name(av->codec_id));
        return -1;
    }
    return 0;
}

static void av_release_stream(AvState *av) {
    av_queue_clear(av);
    if (av->parser) {
        av_parser_close(av->parser);
        av->parser = NULL;
    }
    avcodec_free_context(&av->decoder);
    av->codec_id = AV_CODEC_ID_NONE;
    av->vc1_waiting = 0;
    av->vc1_seq_len = 0;
    av->dropped_units = 0;
    av->refused = 0;
    av->overflowed = 0;
    av->end_wanted = 0;
    av->end_sent = 0;
}

static int av_open_decoder(AvState *av, const uint8_t *extradata, uint32_t extradata_size) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    const AVCodec *codec = avcodec_find_decoder(av->codec_id);
    if (!codec) {
        av_say("avcodec_find_decoder(%s): no decoder", avcodec_get_name(av->codec_id));
        return -1;
    }
    av->decoder = avcodec_alloc_context3(codec);
    if (!av->decoder) {
        av_say("avcodec_alloc_context3: out of memory");
        return -1;
    }
    // One thread: no extra reorder delay, and many servers may run at once.
    av->decoder->thread_count = 1;
    av->decoder->max_pixels = AV_MAX_DECODE_PIXELS;
    if (extradata_size > 0) {
        av->decoder->extradata =
            (uint8_t *)av_mallocz((size_t)extradata_size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!av->decoder->extradata) {
            av_say("av_mallocz: out of memory for the decoder set-up");
            avcodec_free_context(&av->decoder);
            return -1;
        }
        memcpy(av->decoder->extradata, extradata, extradata_size);
        av->decoder->extradata_size = (int)extradata_size;
    }
    int ret = avcodec_open2(av->decoder, codec, NULL);
    if (ret < 0) {
        av_say("avcodec_open2(%s): %s", codec->name, av_error_text(ret, text, sizeof text));
        avcodec_free_context(&av->decoder);
        return -1;
    }
    return 0;
}

// The decoder of a stream kind; AV_CODEC_ID_NONE for a code that is none.
static AVCodecID av_codec_of_kind(uint32_t stream_kind) {
    switch (stream_kind) {
    case STREAM_KIND_AVC:
        return AV_CODEC_ID_H264;
    case STREAM_KIND_VC1:
        return AV_CODEC_ID_VC1;
    case STREAM_KIND_MPEG1:
        return AV_CODEC_ID_MPEG1VIDEO;
    case STREAM_KIND_MPEG2:
        return AV_CODEC_ID_MPEG2VIDEO;
    default:
        return AV_CODEC_ID_NONE;
    }
}

static int av_open(void *priv, uint32_t stream_kind) {
    AvState *av = (AvState *)priv;
    av_release_stream(av);
    av_log_set_level(AV_LOG_ERROR);
    if (!av->packet)
        av->packet = av_packet_alloc();
    if (!av->frame)
        av->frame = av_frame_alloc();
    if (!av->packet || !av->frame) {
        av_say("av_packet_alloc/av_frame_alloc: out of memory");
        return -1;
    }
    AVCodecID codec_id = av_codec_of_kind(stream_kind);
    if (codec_id == AV_CODEC_ID_NONE) {
        av_say("stream kind %u is none of 0 (H.264), 1 (VC-1), 2 (MPEG-1), 3 (MPEG-2)",
               stream_kind);
        return -1;
    }
    av->codec_id = codec_id;
    if (av_restart_parser(av) != 0) {
        av->codec_id = AV_CODEC_ID_NONE;
        return -1;
    }
    if (av->codec_id == AV_CODEC_ID_VC1) {
        // The VC-1 decoder needs the sequence header and entry point before
        // it opens; they come as the stream's first units.
        av->vc1_waiting = 1;
        return 0;
    }
    if (av_open_decoder(av, NULL, 0) != 0) {
        av_release_stream(av);
        return -1;
    }
    return 0;
}

// Padded private copy, so the parser never reads past the unit into memory
// the client may be rewriting.
static const uint8_t *av_copy_unit(AvState *av, const uint8_t *unit, uint32_t length) {
    av_fast_padded_malloc(&av->unit_copy, &av->unit_copy_size, length);
    if (!av->unit_copy) {
        av->unit_copy_size = 0;
        av_say("av_fast_padded_malloc(%u): out of memory; unit skipped", length);
        return NULL;
    }
    memcpy(av->unit_copy, unit, length);
    return av->unit_copy;
}

// VC-1 before the decoder is open: keep the sequence header (start code
// suffix 0x0F); at the entry point (0x0E) after it, open the decoder with
// both and feed them. Other units cannot be decoded yet and are dropped.
static void av_vc1_collect(AvState *av, const uint8_t *unit, uint32_t length) {
    uint8_t suffix = length >= 4 ? unit[3] : 0;
    if (suffix == 0x0F && length <= AV_VC1_HEADER_MAX) {
        memcpy(av->vc1_seq, unit, length);
        av->vc1_seq_len = length;
        return;
    }
    if (suffix == 0x0E && av->vc1_seq_len > 0 && av->vc1_seq_len + length <= AV_VC1_HEADER_MAX) {
        memcpy(av->vc1_seq + av->vc1_seq_len, unit, length);
        uint32_t total = av->vc1_seq_len + length;
        if (av_open_decoder(av, av->vc1_seq, total) != 0) {
            // A bad header: wait for the next one.
            av->vc1_seq_len = 0;
            return;
        }
        av->vc1_waiting = 0;
        const uint8_t *copy = av_copy_unit(av, av->vc1_seq, total);
        if (copy)
            av_parse(av, copy, (int)total);
        return;
    }
    if (av->dropped_units++ < AV_LOGGED_DROPS)
        av_say("VC-1 unit with start code suffix 0x%02X before a sequence header and entry "
               "point; dropped",
               suffix);
}

static void av_feed(void *priv, const uint8_t *unit, uint32_t length) {
    AvState *av = (AvState *)priv;
    if (av->codec_id == AV_CODEC_ID_NONE || !av->parser) {
        if (av->dropped_units++ < AV_LOGGED_DROPS)
            av_say("unit of %u bytes but no decoder is open; dropped", length);
        return;
    }
    if (av->vc1_waiting) {
        av_vc1_collect(av, unit, length);
        return;
    }
    if (av->end_wanted) {
        // Units after EndOfStream without a new stream: what the decoder
        // still held of the old one cannot be drained any more.
        av_say("unit after the end of the stream; the pictures not yet queued are dropped");
        av_end_drain(av);
    }
    if (length == 0 || length > (uint32_t)INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return;
    const uint8_t *copy = av_copy_unit(av, unit, length);
    if (copy)
        av_parse(av, copy, (int)length);
}

// End of stream: the parser's last packet goes to the decoder, then the
// decoder drains into the queue as fast as the client takes pictures.
static void av_flush(void *priv) {
    AvState *av = (AvState *)priv;
    if (!av->decoder || !av->parser)
        return;
    av_parse(av, NULL, 0);
    av->end_wanted = 1;
    av->end_sent = 0;
    av_pump(av);
}

static void av_drop(void *priv) {
    AvState *av = (AvState *)priv;
    av_queue_clear(av);
    av->refused = 0;
    av->overflowed = 0;
    av->end_wanted = 0;
    av->end_sent = 0;
    if (av->decoder)
        avcodec_flush_buffers(av->decoder);
    if (av->codec_id != AV_CODEC_ID_NONE)
        av_restart_parser(av);
}

static int av_queue_full(void *priv) {
    return ((AvState *)priv)->queue_count >= AV_QUEUE_LIMIT;
}

static int av_drained(void *priv) {
    const AvState *av = (const AvState *)priv;
    return av->queue_count == 0 && !av->end_wanted;
}

static int av_take_picture(void *priv, uint8_t *area, size_t capacity, ServerPictureInfo *info) {
    AvState *av = (AvState *)priv;
    av_pump(av);
    while (av->queue_count > 0) {
        AVFrame *frame = av->queue[av->queue_head];
        av->queue[av->queue_head] = NULL;
        av->queue_head = (av->queue_head + 1) % AV_QUEUE_LIMIT;
        av->queue_count--;
        char why[256];
        int ret = av_pack_nv12(&av->packer, frame, area, capacity, info, why, sizeof why);
        av_frame_free(&frame);
        // Room again: what the decoder kept back comes into the queue, and
        // a drain that reaches its end says so before the answer goes out.
        av_pump(av);
        if (ret == 0)
            return 0;
        av_refuse(&av->refused, why);
    }
    return -1;
}

static void av_close(void *priv) {
    AvState *av = (AvState *)priv;
    av_release_stream(av);
    av_pack_release(&av->packer);
    av_packet_free(&av->packet);
    av_frame_free(&av->frame);
    av_freep(&av->unit_copy);
    av->unit_copy_size = 0;
}

static int av_init(void *priv, const ServerSourceSetup *setup) {
    (void)setup;
    ((AvState *)priv)->codec_id = AV_CODEC_ID_NONE;
    return 0;
}

const ServerBackend server_backend_av = {
    "av",    sizeof(AvState), av_init,         av_open,  av_feed,    av_flush,
    av_drop, av_queue_full,   av_take_picture, av_close, av_drained,
};

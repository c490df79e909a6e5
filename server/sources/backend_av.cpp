// Picture source that really decodes: libavcodec's parser assembles the
// client's start-code units into packets, and the decoder turns them into
// pictures that go to the server's queue in output order.
//
// Runs on the server's decoding thread (feed, flush), except packing, which
// runs on the loop's thread beside it and touches only `packer` and
// `pack_refused`. A picture larger than the shared block takes is refused
// as soon as it is decoded, before it is queued or copied, with a log line.
// The decoder refuses streams whose pictures exceed AV_MAX_DECODE_PIXELS,
// so a corrupt header cannot make it allocate without bound.
#include "wire/shared_block.h"
#include "wire/stream_kinds.h"
#include "server/sources/av_pack.h"
#include "server/sources/backend_av.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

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
// current stream (NULL between streams).
typedef struct AvState {
    AVCodecContext *decoder;
    AVCodecParserContext *parser;
    AVPacket *packet;
    AVFrame *frame;
    // Codec of the current stream, AV_CODEC_ID_NONE when none is open.
    AVCodecID codec_id;
    // libavcodec's frame and slice threads, from the setup (at least 1);
    // under --threads auto the most a stream may take.
    int threads;
    // 1: --threads auto: each decoder's count comes from its stream's
    // picture size, when the parser has read it (av_start_decoder).
    int auto_threads;
    // 1 once the current decoder is open; 1 once opening it failed (said).
    int opened, open_failed;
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
    // Pictures refused as too large in this stream; the first and every
    // hundredth are logged.
    uint32_t refused;
    // 1 once the sink refused a picture: the stream is being dropped, and
    // the rest of the unit at hand is skipped.
    int abandon;
    // The loop thread's part: packs pictures into the block's layout, and
    // counts those it refused (logged the same way as `refused`).
    AvPacker packer;
    uint32_t pack_refused;
    // The decoder's pixel format last said to need conversion in this
    // stream (AV_PIX_FMT_NONE: none yet), so the log says it once a stream.
    int converted_format;
    // The next stream's decoder and parser, made on the decoding thread
    // once a stream has ended (av_idle) for the same codec, so that a
    // ResetStream costs the server no allocation: never fed, set up as
    // av_open_decoder sets one up, and opened already unless --threads auto
    // (whose count comes from the picture size at the first packet). NULL
    // when none; av_open takes it for the same codec and frees it else.
    AVCodecContext *spare;
    AVCodecParserContext *spare_parser;
    AVCodecID spare_codec;
    // 1 from a stream's flush until the next open or unit: the moment to
    // make the spare.
    int ended;
    // The decoder and parser of the stream a ResetStream ended, freed on
    // the decoding thread at its next idle call (right after the reset's
    // pause), so that freeing them is not on the way to the acknowledgement.
    AVCodecContext *retired;
    AVCodecParserContext *retired_parser;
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

// Hands the decoded picture in `frame` (which is left empty) to the sink,
// or refuses it at once when it is larger than the block takes.
static void av_accept(AvState *av, AVFrame *frame, ServerPictureSink *sink) {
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
    if (sink->put(sink, held) != 0)
        av->abandon = 1;
}

static int av_restart_parser(AvState *av);

// Moves every picture the decoder has ready to the sink. Returns the last
// receive's code: AVERROR(EAGAIN) (wants input), AVERROR_EOF (drained), or
// an error after AV_DRAIN_ERRORS in a row; 0 when the stream is dropped.
static int av_pump(AvState *av, ServerPictureSink *sink) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    int errors = 0;
    while (!av->abandon) {
        int ret = avcodec_receive_frame(av->decoder, av->frame);
        if (ret == 0) {
            errors = 0;
            av_accept(av, av->frame, sink);
        } else if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return ret;
        } else {
            av_say("avcodec_receive_frame: %s", av_error_text(ret, text, sizeof text));
            if (++errors >= AV_DRAIN_ERRORS)
                return ret;
        }
    }
    return 0;
}

int av_auto_thread_count(int64_t pixels, int most) {
    if (pixels <= 0)
        return most;
    const int64_t count = pixels / AV_AUTO_PIXELS_PER_THREAD;
    return count < 1 ? 1 : count > most ? most : (int)count;
}

// The picture size the parser has read, in pixels (0: none yet).
static int64_t av_parsed_pixels(const AvState *av) {
    const int64_t pixels = (int64_t)av->parser->width * av->parser->height;
    return pixels > 0 ? pixels : (int64_t)av->parser->coded_width * av->parser->coded_height;
}

// Opens the decoder av_open_decoder set up, at the stream's first packet
// under --threads auto. 0, or -1 when it cannot be opened (said once).
static int av_start_decoder(AvState *av) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    if (av->opened || av->open_failed)
        return av->opened ? 0 : -1;
    if (av->auto_threads)
        av->decoder->thread_count = av_auto_thread_count(av_parsed_pixels(av), av->threads);
    const AVCodec *codec = avcodec_find_decoder(av->codec_id);
    const int ret = avcodec_open2(av->decoder, codec, NULL);
    if (ret < 0) {
        av_say("avcodec_open2(%s): %s", codec ? codec->name : "?",
               av_error_text(ret, text, sizeof text));
        av->open_failed = 1;
        return -1;
    }
    av->opened = 1;
    return 0;
}

// Sends one packet and collects the pictures.
static void av_decode(AvState *av, const uint8_t *data, int size, ServerPictureSink *sink) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    if (av_start_decoder(av) != 0)
        return;
    av_packet_unref(av->packet);
    av->packet->data = (uint8_t *)data;
    av->packet->size = size;
    int ret = AVERROR(EAGAIN);
    for (int tries = 0; tries < AV_SEND_TRIES && ret == AVERROR(EAGAIN) && !av->abandon; tries++) {
        ret = avcodec_send_packet(av->decoder, av->packet);
        if (ret == AVERROR(EAGAIN))
            av_pump(av, sink);
    }
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN))
        av_say("avcodec_send_packet: %s", av_error_text(ret, text, sizeof text));
    av_packet_unref(av->packet);
    av_pump(av, sink);
}

// Runs bytes through the parser and decodes every packet it completes.
// `data` must be followed by AV_INPUT_BUFFER_PADDING_SIZE readable bytes;
// size 0 flushes the parser.
static void av_parse(AvState *av, const uint8_t *data, int size, ServerPictureSink *sink) {
    int flushing = size == 0;
    while ((size > 0 || flushing) && !av->abandon) {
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
            av_decode(av, out, out_size, sink);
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

static void av_free_retired(AvState *av) {
    if (av->retired_parser) {
        av_parser_close(av->retired_parser);
        av->retired_parser = NULL;
    }
    avcodec_free_context(&av->retired);
}

static void av_release_stream(AvState *av) {
    av->ended = 0;
    if (av->parser) {
        av_parser_close(av->parser);
        av->parser = NULL;
    }
    avcodec_free_context(&av->decoder);
    av->opened = 0;
    av->open_failed = 0;
    av->codec_id = AV_CODEC_ID_NONE;
    av->vc1_waiting = 0;
    av->vc1_seq_len = 0;
    av->dropped_units = 0;
    av->refused = 0;
    av->pack_refused = 0;
    av->converted_format = AV_PIX_FMT_NONE;
    av->abandon = 0;
}

// A decoder context for `codec_id`, set up as every stream's is (not
// opened); NULL, said, when none can be made.
static AVCodecContext *av_new_context(const AvState *av, AVCodecID codec_id) {
    const AVCodec *codec = avcodec_find_decoder(codec_id);
    if (!codec) {
        av_say("avcodec_find_decoder(%s): no decoder", avcodec_get_name(codec_id));
        return NULL;
    }
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    if (!decoder) {
        av_say("avcodec_alloc_context3: out of memory");
        return NULL;
    }
    // One thread by default: no extra reorder delay, and many servers may
    // run at once. Frame threads conceal damage differently from one; an
    // intact stream decodes to the same pictures at any count.
    decoder->thread_count = av->threads;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    decoder->max_pixels = AV_MAX_DECODE_PIXELS;
    return decoder;
}

static int av_open_decoder(AvState *av, const uint8_t *extradata, uint32_t extradata_size) {
    av->decoder = av_new_context(av, av->codec_id);
    if (!av->decoder)
        return -1;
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
    av->opened = av->open_failed = 0;
    if (av->auto_threads)
        return 0; // opened at the first packet, when the picture size is known
    if (av_start_decoder(av) != 0) {
        avcodec_free_context(&av->decoder);
        av->open_failed = 0;
        return -1;
    }
    return 0;
}

// The codec of a stream kind's decoder (wire/stream_kinds.h names it);
// AV_CODEC_ID_NONE for a code that is none (said) or a decoder this
// libavcodec lacks (said).
static AVCodecID av_codec_of_kind(uint32_t stream_kind) {
    const WireStreamKind *kind = wire_stream_kind(stream_kind);
    if (!kind) {
        char codes[96];
        wire_kind_codes_text(codes, sizeof codes);
        av_say("stream kind %u is none of %s", stream_kind, codes);
        return AV_CODEC_ID_NONE;
    }
    const AVCodec *codec = avcodec_find_decoder_by_name(kind->av_decoder);
    if (!codec) {
        av_say("avcodec_find_decoder_by_name(%s): this libavcodec has no %s decoder",
               kind->av_decoder, kind->name);
        return AV_CODEC_ID_NONE;
    }
    return codec->id;
}

static void av_free_spare(AvState *av) {
    if (av->spare_parser) {
        av_parser_close(av->spare_parser);
        av->spare_parser = NULL;
    }
    avcodec_free_context(&av->spare);
    av->spare_codec = AV_CODEC_ID_NONE;
}

// The spare decoder and parser become the stream's when they were made for
// its codec (1); otherwise they are freed (0).
static int av_take_spare(AvState *av) {
    if (!av->spare || av->spare_codec != av->codec_id) {
        av_free_spare(av);
        return 0;
    }
    av->decoder = av->spare;
    av->parser = av->spare_parser;
    av->opened = !av->auto_threads; // as av_open_decoder leaves it
    av->spare = NULL;
    av->spare_parser = NULL;
    av->spare_codec = AV_CODEC_ID_NONE;
    return 1;
}

static int av_open(void *priv, uint32_t stream_kind) {
    AvState *av = (AvState *)priv;
    // The ended stream's decoder and parser go at the next idle call.
    av_free_retired(av);
    av->retired = av->decoder;
    av->retired_parser = av->parser;
    av->decoder = NULL;
    av->parser = NULL;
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
        av_free_spare(av);
        return -1;
    }
    av->codec_id = codec_id;
    if (av_take_spare(av))
        return 0;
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
static void av_vc1_collect(AvState *av, const uint8_t *unit, uint32_t length,
                           ServerPictureSink *sink) {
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
            av_parse(av, copy, (int)total, sink);
        return;
    }
    if (av->dropped_units++ < AV_LOGGED_DROPS)
        av_say("VC-1 unit with start code suffix 0x%02X before a sequence header and entry "
               "point; dropped",
               suffix);
}

static void av_feed(void *priv, const uint8_t *unit, uint32_t length, ServerPictureSink *sink) {
    AvState *av = (AvState *)priv;
    av->ended = 0;
    if (av->codec_id == AV_CODEC_ID_NONE || !av->parser) {
        if (av->dropped_units++ < AV_LOGGED_DROPS)
            av_say("unit of %u bytes but no decoder is open; dropped", length);
        return;
    }
    if (av->abandon)
        return; // the stream is being dropped
    if (av->vc1_waiting) {
        av_vc1_collect(av, unit, length, sink);
        return;
    }
    if (length == 0 || length > (uint32_t)INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return;
    const uint8_t *copy = av_copy_unit(av, unit, length);
    if (copy)
        av_parse(av, copy, (int)length, sink);
}

// End of stream: the parser's last packet goes to the decoder, then every
// picture it still holds goes to the sink (waiting for room as the client
// takes pictures); the decoder then takes a new stream's units afresh.
static void av_flush(void *priv, ServerPictureSink *sink) {
    AvState *av = (AvState *)priv;
    char text[AV_ERROR_MAX_STRING_SIZE];
    if (!av->decoder || !av->parser || av->abandon)
        return;
    av_parse(av, NULL, 0, sink);
    if (!av->opened) { // no packet came: nothing to drain
        av_restart_parser(av);
        return;
    }
    int ret = avcodec_send_packet(av->decoder, NULL);
    if (ret < 0 && ret != AVERROR_EOF)
        av_say("avcodec_send_packet(drain): %s", av_error_text(ret, text, sizeof text));
    else if (av_pump(av, sink) == AVERROR(EAGAIN))
        av_say("avcodec_receive_frame: the decoder wants input while it drains");
    avcodec_flush_buffers(av->decoder);
    av_restart_parser(av);
    av->ended = 1;
}

// The decoding thread has nothing to feed: a ResetStream's retired decoder
// is freed, and after a stream's end, while the client takes its last
// pictures, the next stream's decoder is made ahead for the same codec.
// VC-1's opens only with its stream's headers. A failure here is left for
// the next open to say.
static void av_idle(void *priv) {
    AvState *av = (AvState *)priv;
    av_free_retired(av);
    if (!av->ended || av->spare || av->codec_id == AV_CODEC_ID_NONE ||
        av->codec_id == AV_CODEC_ID_VC1)
        return;
    AVCodecContext *decoder = av_new_context(av, av->codec_id);
    AVCodecParserContext *parser = decoder ? av_parser_init(av->codec_id) : NULL;
    if (parser && !av->auto_threads && avcodec_open2(decoder, decoder->codec, NULL) < 0) {
        av_parser_close(parser);
        parser = NULL;
    }
    if (!parser) {
        avcodec_free_context(&decoder);
        return;
    }
    av->spare = decoder;
    av->spare_parser = parser;
    av->spare_codec = av->codec_id;
}

static void av_drop(void *priv) {
    AvState *av = (AvState *)priv;
    av->refused = 0;
    av->pack_refused = 0;
    av->abandon = 0;
    if (av->decoder && av->opened)
        avcodec_flush_buffers(av->decoder);
    if (av->codec_id != AV_CODEC_ID_NONE)
        av_restart_parser(av);
}

// Says once a stream, and again when it changes, that the decoder's samples
// cannot go out as decoded: NV12 holds 8-bit 4:2:0 only, so a 10-bit,
// 4:2:2 or 4:4:4 picture is converted, and a client that compares with the
// decoder's own output must know.
static void av_say_conversion(AvState *av, const AVFrame *frame) {
    if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P ||
        frame->format == AV_PIX_FMT_NV12 || frame->format == av->converted_format)
        return;
    av->converted_format = frame->format;
    const char *name = av_get_pix_fmt_name((AVPixelFormat)frame->format);
    av_say("the decoder gives %s pictures; they are converted to 8-bit 4:2:0 (NV12), not handed "
           "out as decoded",
           name ? name : "unknown");
}

static int av_pack(void *priv, void *picture, uint8_t *area, size_t capacity,
                   ServerPictureInfo *info) {
    AvState *av = (AvState *)priv;
    av_say_conversion(av, (const AVFrame *)picture);
    char why[256];
    if (av_pack_nv12(&av->packer, (const AVFrame *)picture, area, capacity, info, why,
                     sizeof why) == 0)
        return 0;
    av_refuse(&av->pack_refused, why);
    return -1;
}

static void av_release(void *priv, void *picture) {
    (void)priv;
    AVFrame *frame = (AVFrame *)picture;
    av_frame_free(&frame);
}

static void av_close(void *priv) {
    AvState *av = (AvState *)priv;
    av_release_stream(av);
    av_free_retired(av);
    av_free_spare(av);
    av_pack_release(&av->packer);
    av_packet_free(&av->packet);
    av_frame_free(&av->frame);
    av_freep(&av->unit_copy);
    av->unit_copy_size = 0;
}

static int av_init(void *priv, const ServerSourceSetup *setup) {
    AvState *av = (AvState *)priv;
    av->codec_id = AV_CODEC_ID_NONE;
    av->spare_codec = AV_CODEC_ID_NONE;
    av->converted_format = AV_PIX_FMT_NONE;
    av->threads = setup->threads == 0 ? 1 : (int)setup->threads;
    av->auto_threads = setup->threads == SERVER_THREADS_AUTO;
    if (av->auto_threads) {
        const int cpus = av_cpu_count();
        av->threads = cpus < 1                              ? 1
                      : cpus > (int)SERVER_AUTO_THREADS_MAX ? (int)SERVER_AUTO_THREADS_MAX
                                                            : cpus;
    } else if (setup->threads > SERVER_MAX_THREADS) {
        fprintf(stderr, "zendral-server: --threads takes 1 .. %u\n", SERVER_MAX_THREADS);
        return -1;
    }
    return 0;
}

// A decoding source: no take_picture.
const ServerBackend server_backend_av = {
    "av", sizeof(AvState), av_init,    av_open,  av_feed, av_flush, av_drop,
    NULL, av_pack,         av_release, av_close, av_idle,
};

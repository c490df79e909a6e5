// What the server's protocol loop asks of a picture source.
//
// A source is a const table of functions (a ServerBackend) plus a state of
// its own, `priv_size` bytes that the caller allocates zeroed and hands to
// every call, so that a source holds no globals. Two exist: a synthetic one
// (pictures drawn on demand, for testing the client) and a decoding one
// (libavcodec). The protocol loop owns the shared block and the events; a
// source only turns units into pictures.
#ifndef ZENDRAL_SERVER_SOURCES_BACKEND_H
#define ZENDRAL_SERVER_SOURCES_BACKEND_H

#include <stddef.h>
#include <stdint.h>

// One picture in NV12 as it goes into the shared block: `height` rows of
// `pitch` bytes of luma, then height/2 rows of `pitch` bytes of Cb/Cr pairs.
typedef struct ServerPictureInfo {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t interlaced; // 0 progressive, 1 two fields woven row by row
} ServerPictureInfo;

// What a source is told at start-up, from the command line. Each source
// reads the fields that concern it.
typedef struct ServerSourceSetup {
    uint32_t width;      // synth: picture width in pixels
    uint32_t height;     // synth: rows
    uint32_t pitch;      // synth: bytes per row, at least the width
    uint32_t interlaced; // synth: 1 marks the pictures interlaced
    uint32_t still;      // synth: 1 hands out one prepared picture every time
    uint32_t threads;    // av: libavcodec's frame and slice threads (0 taken as 1), or
                         // SERVER_THREADS_AUTO
} ServerSourceSetup;

// Most threads --threads N takes.
#define SERVER_MAX_THREADS 64u
// --threads auto: the decoder takes a thread per processor, at most
// SERVER_AUTO_THREADS_MAX.
#define SERVER_THREADS_AUTO 0xFFFFFFFFu
// Most threads --threads auto takes: beyond them frame threads add delay
// and memory but little speed.
#define SERVER_AUTO_THREADS_MAX 16u

// Where a decoding source hands its pictures, in output order.
typedef struct ServerPictureSink ServerPictureSink;
struct ServerPictureSink {
    // Takes `picture` (the source's own handle, given up by the call). Waits
    // while the queue is full. 0, or -1 when the stream is being dropped:
    // the picture has been released, and the source should return from the
    // unit at hand without decoding the rest of it.
    int (*put)(ServerPictureSink *sink, void *picture);
};

// A source makes its pictures in one of two ways. An on-demand source sets
// take_picture and has a picture whenever one is asked for, whatever the
// units were (it needs no feed, flush, pack or release). A decoding source
// leaves take_picture NULL: the server's decoding thread feeds it units,
// and it hands its pictures to the sink, which the loop later packs.
//
// Threads: init, close, and take_picture, pack and release run on the
// protocol loop's thread; feed, flush and idle on the decoding thread; open
// and drop on the loop's thread while the decoding thread is parked. So
// pack may run beside feed and idle: what each touches of the state must
// be apart.
typedef struct ServerBackend {
    const char *name; // "synth" or "av"
    size_t priv_size; // bytes of the source's own state, zeroed before init

    // Once, before any other call. Returns 0, or -1 with a message on stderr
    // (close is still called).
    int (*init)(void *priv, const ServerSourceSetup *setup);

    // A new stream of the given kind begins (ResetParams word 2, a
    // StreamKindCode of wire/shared_block.h). Returns 0, or -1 with a logged reason;
    // the loop then answers the session's units without pictures.
    int (*open)(void *priv, uint32_t stream_kind);

    // One unit as cut by the client, beginning with 00 00 01: its pictures
    // go to the sink as they are decoded.
    void (*feed)(void *priv, const uint8_t *unit, uint32_t length, ServerPictureSink *sink);

    // End of stream: every picture the decoder still holds goes to the sink
    // before it returns; units after it start afresh.
    void (*flush)(void *priv, ServerPictureSink *sink);

    // Reset request: drop the decoder's state (the queue is the server's).
    void (*drop)(void *priv);

    // On-demand sources: writes the next picture into `area` (capacity
    // bytes) and fills *info. Returns 0, or -1 when it cannot.
    int (*take_picture)(void *priv, uint8_t *area, size_t capacity, ServerPictureInfo *info);

    // Decoding sources: writes a picture from the sink into `area` as NV12
    // and fills *info. 0, or -1 when it is refused (logged by the source).
    int (*pack)(void *priv, void *picture, uint8_t *area, size_t capacity, ServerPictureInfo *info);

    // Decoding sources: frees a picture from the sink (packed or not).
    void (*release)(void *priv, void *picture);

    // Releases everything the state holds; the caller then frees it.
    void (*close)(void *priv);

    // Decoding sources, may be NULL: the decoding thread has no unit to
    // feed after a stream's end (its flush is done: the link is idle while
    // the client takes the last pictures) or after a pause (a ResetStream
    // or a reset request: the client is waiting for the acknowledgement or
    // about to send the first unit). A source may free here what open left
    // behind, or make ready what the next stream's open needs, so that a
    // ResetStream is answered sooner; nothing of one stream may reach the
    // next.
    void (*idle)(void *priv);
} ServerBackend;

// A source in use: its table and its state.
typedef struct ServerSource {
    const ServerBackend *driver;
    void *priv; // driver->priv_size bytes, owned by the source
} ServerSource;

// Allocates the state and runs init. 0, or -1 with a message on stderr
// (nothing is left allocated).
int server_source_create(const ServerBackend *driver, const ServerSourceSetup *setup,
                         ServerSource *source);
// Runs close and frees the state; a source never made or already
// destroyed is left alone.
void server_source_destroy(ServerSource *source);

#endif

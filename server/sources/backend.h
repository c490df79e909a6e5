// What the server's protocol loop asks of a picture source.
//
// A source is a const table of functions (a ServerBackend) plus a state of
// its own, `priv_size` bytes that the caller allocates zeroed and hands to
// every call, so that a source holds no globals. Two exist: a synthetic one
// (pictures drawn on demand, for testing the client) and a decoding one
// (libavcodec). The protocol loop owns the shared block and the events; a
// source only turns units into pictures. All calls on one state run on one
// thread at a time.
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
} ServerSourceSetup;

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

    // One unit as cut by the client, beginning with 00 00 01.
    void (*feed)(void *priv, const uint8_t *unit, uint32_t length);

    // End of stream: flush the decoder so every picture is queued.
    void (*flush)(void *priv);

    // Reset request: drop the decoder's state and every queued picture.
    void (*drop)(void *priv);

    // 1 while the queue of decoded pictures is full; the loop then holds
    // back a unit's QorDone until a picture has been taken.
    int (*queue_full)(void *priv);

    // Writes the next picture in output order into `area` (capacity bytes)
    // and fills *info. Returns 0, or -1 when no picture is ready yet.
    int (*take_picture)(void *priv, uint8_t *area, size_t capacity, ServerPictureInfo *info);

    // Releases everything the state holds; the caller then frees it.
    void (*close)(void *priv);

    // 1 once every picture of a flushed stream has been handed out (also
    // while no flushed stream waits); 0 while some are still to be taken.
    // The loop holds back EndOfStream's QorDone until then. A source that
    // never runs dry (the synthetic one) always says 1.
    int (*drained)(void *priv);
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

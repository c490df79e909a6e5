// What the server's protocol loop asks of a picture source.
//
// Two backends exist: a synthetic one (pictures drawn on demand, for testing
// the client) and a decoding one (libavcodec). The protocol loop owns the
// shared block and the events; a backend only turns units into pictures.
// All calls run on the loop's thread.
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

typedef struct ServerBackend {
    const char *name; // "synth" or "av"

    // A new stream of the given kind begins (ResetParams word 2, a
    // StreamKindCode of wire/shared_block.h). Returns 0, or -1 with a logged reason;
    // the loop then answers the session's units without pictures.
    int (*open)(uint32_t stream_kind);

    // One unit as cut by the client, beginning with 00 00 01.
    void (*feed)(const uint8_t *unit, uint32_t length);

    // End of stream: flush the decoder so every picture is queued.
    void (*flush)(void);

    // Reset request: drop the decoder's state and every queued picture.
    void (*drop)(void);

    // 1 while the queue of decoded pictures is full; the loop then holds
    // back a unit's QorDone until a picture has been taken.
    int (*queue_full)(void);

    // Writes the next picture in output order into `area` (capacity bytes)
    // and fills *info. Returns 0, or -1 when no picture is ready yet.
    int (*take_picture)(uint8_t *area, size_t capacity, ServerPictureInfo *info);

    // Releases everything at shutdown.
    void (*close)(void);

    // 1 once every picture of a flushed stream has been handed out (also
    // while no flushed stream waits); 0 while some are still to be taken.
    // The loop holds back EndOfStream's QorDone until then. A source that
    // never runs dry (the synthetic one) always says 1.
    int (*drained)(void);
} ServerBackend;

#endif

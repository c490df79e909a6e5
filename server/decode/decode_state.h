// The decoding thread's state, shared by its files. Private to
// server/decode/. Every field below the lock is guarded by it.
#ifndef ZENDRAL_SERVER_DECODE_DECODE_STATE_H
#define ZENDRAL_SERVER_DECODE_DECODE_STATE_H

#include "server/decode/decode.h"

#include <stddef.h>
#include <stdint.h>

// A queued unit, or the stream's end (`end` 1, no bytes). The bytes follow
// the node and are followed by DECODE_UNIT_PADDING zero bytes.
typedef struct DecodeUnit {
    struct DecodeUnit *next;
    uint32_t length;
    int end;
} DecodeUnit;

// Zero bytes after a queued unit's bytes.
#define DECODE_UNIT_PADDING 64u

struct Decoder {
    ServerSource *source;    // the source; its decoding calls run on the thread
    ServerPictureSink sink;  // handed to the source's feed and flush
    PlatHandle thread;       // the decoding thread
    PlatHandle work;         // auto-reset: the thread has something to look at
    PlatHandle wake;         // auto-reset: the loop has something to look at
    PlatHandle parked_event; // auto-reset: the thread has parked
    PlatLock *lock;
    int kick_owed; // loop thread only: a unit was queued for an idle thread

    // ---- guarded by lock ----
    DecodeUnit *units_head, *units_tail; // queued units in order
    uint64_t unit_bytes;                 // bytes of the queued units
    uint32_t unit_count;                 // queued units and ends
    void *pictures[DECODE_PICTURES_MAX]; // pictures[(head + i) % MAX], i < count
    uint32_t picture_head, picture_count;
    int quit;             // 1: the thread ends
    int pause;            // 1: the thread parks between two units
    int parked;           // 1 while the thread is parked
    int idle;             // 1 while the thread waits for a unit
    int room_wanted;      // 1 while the thread waits for a picture to be taken
    int units_wanted;     // 1 while the loop holds a QorDone for the units' marks
    uint32_t ends_queued; // EndOfStreams queued whose flush is not done
    uint32_t generation;  // pauses so far: a flush begun before one does not count
    int idle_owed;        // 1 from a flush's end or a pause's until the source's idle call
};

// ---- queues (decode_queue.cpp) --------------------------------------------

// The oldest unit, taken out of the queue; NULL when none. Lock held. Sets
// *wake_loop when the queue fell below its low marks while the loop waits.
DecodeUnit *decode_pop_unit(Decoder *d, int *wake_loop);
// Frees every queued unit. Lock held.
void decode_clear_units(Decoder *d);
// Releases every waiting picture through the source. Lock held.
void decode_clear_pictures(Decoder *d);
// The sink's put: waits for room, then queues the picture.
int decode_put_picture(ServerPictureSink *sink, void *picture);

#endif

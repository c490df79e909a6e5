// The decoding thread's two queues: units from the loop, pictures from the
// source. Both live under the decoder's lock; the bytes are copied outside.
#include "server/decode/decode_state.h"

#include <stdlib.h>
#include <string.h>

// Longest wait of the source's thread for room before it looks again, in
// ms (it is woken sooner when a picture is taken or the stream dropped).
#define DECODE_ROOM_LOOK_MS 1000u

// Tested before a unit is added, without counting that unit: at 4194303 queued bytes the next one
// is still accepted whatever its length, and the one after is refused. Lock held.
static int decode_over_marks(const Decoder *d) {
    return d->unit_bytes >= DECODE_UNIT_BYTES_HIGH || d->unit_count >= DECODE_UNITS_HIGH;
}

// Appends a node. Lock held.
static void decode_push(Decoder *d, DecodeUnit *u) {
    u->next = NULL;
    if (d->units_tail) {
        d->units_tail->next = u;
    } else {
        d->units_head = u;
    }
    d->units_tail = u;
    // An end node has length 0, so it adds nothing to the bytes but does count as one towards
    // DECODE_UNITS_HIGH.
    d->unit_bytes += u->length;
    d->unit_count++;
}

// Queues a node; an idle thread is owed a wake (decode_kick).
static void decode_queue(Decoder *d, DecodeUnit *u) {
    plat_lock_acquire(d->lock);
    decode_push(d, u);
    if (u->end) {
        d->ends_queued++;
    }
    // Clearing `idle` here means only the first unit queued for a sleeping thread owes a wake. It
    // also makes decode_pause treat the thread as busy and wait for it to park, since it may now
    // wake and take the unit.
    if (d->idle) {
        d->idle = 0;
        d->kick_owed = 1;
    }
    plat_lock_release(d->lock);
}

void decode_kick(Decoder *d) {
    // Read without the lock because only the loop's thread touches `kick_owed`. A late kick delays
    // the unit but does not strand it: the idle thread looks again after DECODE_IDLE_LOOK_MS.
    if (d != NULL && d->kick_owed) {
        d->kick_owed = 0;
        plat_event_set(d->work);
    }
}

int decode_unit(Decoder *d, const uint8_t *unit, uint32_t length) {
    if (d == NULL) {
        return 0;
    }
    // The lock can be dropped between this check and the push because only the loop's thread adds
    // units; meanwhile the decoding thread can only shrink the queue.
    plat_lock_acquire(d->lock);
    int over = decode_over_marks(d);
    plat_lock_release(d->lock);
    if (over) {
        return -1;
    }
    // Node, bytes and padding share one block, so a single free releases them all: a 100-byte unit
    // takes the node's size plus 164. The decoding thread frees it after the feed, or
    // decode_clear_units does if it is dropped.
    DecodeUnit *u = (DecodeUnit *)malloc(sizeof(DecodeUnit) + (size_t)length + DECODE_UNIT_PADDING);
    if (u == NULL) {
        return -1;
    }
    uint8_t *bytes = (uint8_t *)(u + 1);
    memcpy(bytes, unit, length);
    memset(bytes + length, 0, DECODE_UNIT_PADDING);
    u->length = length;
    u->end = 0;
    decode_queue(d, u);
    return 0;
}

void decode_end_of_stream(Decoder *d) {
    if (d == NULL) {
        return;
    }
    // The end is a node of its own, so it is flushed after every unit
    // queued before it. It is small enough never to be refused.
    DecodeUnit *u = (DecodeUnit *)calloc(1, sizeof(DecodeUnit) + DECODE_UNIT_PADDING);
    if (u == NULL) {
        return;
    }
    u->end = 1;
    decode_queue(d, u);
}

DecodeUnit *decode_pop_unit(Decoder *d, int *wake_loop) {
    DecodeUnit *u = d->units_head;
    if (u == NULL) {
        return NULL;
    }
    d->units_head = u->next;
    if (d->units_head == NULL) {
        d->units_tail = NULL;
    }
    d->unit_bytes -= u->length;
    d->unit_count--;
    // The low marks are half the high ones, so a loop held back at 4 MiB is woken only below 2 MiB
    // and 2048 units, not after each unit around the limit. `wake_loop` is only ever set to 1, so
    // the caller must start it at 0; it signals the event after releasing the lock.
    if (d->units_wanted && d->unit_bytes < DECODE_UNIT_BYTES_LOW &&
        d->unit_count < DECODE_UNITS_LOW) {
        d->units_wanted = 0;
        *wake_loop = 1;
    }
    return u;
}

void decode_clear_units(Decoder *d) {
    while (d->units_head) {
        DecodeUnit *u = d->units_head;
        d->units_head = u->next;
        free(u);
    }
    d->units_tail = NULL;
    d->unit_bytes = 0;
    d->unit_count = 0;
    // The dropped ends will never be flushed, so they must not keep decode_drained at 0. A flush
    // already running is kept from lowering the count later by the generation check in the
    // decoding thread.
    d->ends_queued = 0;
    d->units_wanted = 0;
}

void decode_clear_pictures(Decoder *d) {
    while (d->picture_count > 0) {
        void *p = d->pictures[d->picture_head];
        d->pictures[d->picture_head] = NULL;
        d->picture_head = (d->picture_head + 1) % DECODE_PICTURES_MAX;
        d->picture_count--;
        d->source->driver->release(d->source->priv, p);
    }
    d->picture_head = 0;
}

// Runs on the decoding thread, inside the source's feed or flush. It takes over the picture in
// either case: on -1 the picture has already been released here and the source must not touch it
// again.
int decode_put_picture(ServerPictureSink *sink, void *picture) {
    // The sink is a member of Decoder, so stepping back by its offset gives the decoder. This
    // holds only for the sink that decode_start set up.
    Decoder *d = (Decoder *)((char *)sink - offsetof(Decoder, sink));
    plat_lock_acquire(d->lock);
    while (d->picture_count >= DECODE_PICTURES_MAX && !d->pause && !d->quit) {
        d->room_wanted = 1;
        // The lock must be free during the wait, or decode_take could never make room. `work` is
        // also set for new units, pauses and the end, so each wake-up tests the conditions afresh.
        plat_lock_release(d->lock);
        plat_wait_one(d->work, DECODE_ROOM_LOOK_MS);
        plat_lock_acquire(d->lock);
    }
    if (d->pause || d->quit) {
        plat_lock_release(d->lock);
        d->source->driver->release(d->source->priv, picture);
        return -1;
    }
    // The first free place in the ring: with head 6 and 3 pictures waiting, (6 + 3) % 8 puts the
    // new one at index 1.
    d->pictures[(d->picture_head + d->picture_count) % DECODE_PICTURES_MAX] = picture;
    d->picture_count++;
    plat_lock_release(d->lock);
    plat_event_set(d->wake);
    return 0;
}

void *decode_take(Decoder *d) {
    if (d == NULL) {
        return NULL;
    }
    plat_lock_acquire(d->lock);
    void *p = NULL;
    if (d->picture_count > 0) {
        p = d->pictures[d->picture_head];
        d->pictures[d->picture_head] = NULL;
        d->picture_head = (d->picture_head + 1) % DECODE_PICTURES_MAX;
        d->picture_count--;
    }
    // The event is set only if the decoding thread said it was waiting for room, which saves a
    // system call on most takes.
    int wake_thread = p != NULL && d->room_wanted;
    if (wake_thread) {
        d->room_wanted = 0;
    }
    plat_lock_release(d->lock);
    if (wake_thread) {
        plat_event_set(d->work);
    }
    return p;
}

int decode_units_room(Decoder *d) {
    if (d == NULL) {
        return 1;
    }
    plat_lock_acquire(d->lock);
    int over = decode_over_marks(d);
    // Asking also registers the loop for a wake: the flag is set under the same lock as the test,
    // so the thread cannot drain the queue unnoticed in between.
    if (over) {
        d->units_wanted = 1;
    }
    plat_lock_release(d->lock);
    return !over;
}

int decode_pictures_full(Decoder *d) {
    if (d == NULL) {
        return 0;
    }
    plat_lock_acquire(d->lock);
    int full = d->picture_count >= DECODE_PICTURES_MAX;
    plat_lock_release(d->lock);
    return full;
}

int decode_drained(Decoder *d) {
    if (d == NULL) {
        return 1;
    }
    plat_lock_acquire(d->lock);
    // An end stays counted until its flush has returned, and by then its pictures are in the ring.
    // Both being zero therefore means nothing is still on its way, even in the middle of a flush.
    int drained = d->ends_queued == 0 && d->picture_count == 0;
    plat_lock_release(d->lock);
    return drained;
}

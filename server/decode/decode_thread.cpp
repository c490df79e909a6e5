// The decoding thread: takes units off the queue and feeds them to the
// source, which hands its pictures to the sink; parks when the loop pauses
// it, ends when the decoder does.
#include "server/decode/decode_state.h"

#include <stdio.h>
#include <stdlib.h>

// Longest wait of the thread for work before it looks again, in ms.
#define DECODE_IDLE_LOOK_MS 1000u
// How long the loop waits for the thread to park before it says so on
// stderr (it goes on waiting: the source is in the middle of a call), in ms.
#define DECODE_PARK_WARN_MS 5000u

// Parks until the loop resumes. Lock held on entry and on return.
static void decode_park(Decoder *d) {
    d->parked = 1;
    plat_lock_release(d->lock);
    plat_event_set(d->parked_event);
    plat_lock_acquire(d->lock);
    while (d->pause && !d->quit) {
        plat_lock_release(d->lock);
        plat_wait_one(d->work, DECODE_IDLE_LOOK_MS);
        plat_lock_acquire(d->lock);
    }
    d->parked = 0;
}

// Feeds one node to the source. Lock not held.
static void decode_run_unit(Decoder *d, DecodeUnit *u) {
    const ServerBackend *driver = d->source->driver;
    if (u->end) {
        driver->flush(d->source->priv, &d->sink);
    } else {
        driver->feed(d->source->priv, (const uint8_t *)(u + 1), u->length, &d->sink);
    }
}

// The source's idle call, once a flush is done or a pause has ended and no
// unit waits. Lock not held.
static void decode_run_idle(Decoder *d) {
    const ServerBackend *driver = d->source->driver;
    if (driver->idle)
        driver->idle(d->source->priv);
}

static void decode_thread_main(void *arg) {
    Decoder *d = (Decoder *)arg;
    plat_lock_acquire(d->lock);
    while (!d->quit) {
        if (d->pause) {
            decode_park(d);
            continue;
        }
        int wake_loop = 0;
        DecodeUnit *u = decode_pop_unit(d, &wake_loop);
        if (u == NULL && d->idle_owed) {
            d->idle_owed = 0;
            plat_lock_release(d->lock);
            decode_run_idle(d);
            plat_lock_acquire(d->lock);
            continue;
        }
        if (u == NULL) {
            d->idle = 1;
            plat_lock_release(d->lock);
            plat_wait_one(d->work, DECODE_IDLE_LOOK_MS);
            plat_lock_acquire(d->lock);
            d->idle = 0;
            continue;
        }
        uint32_t generation = d->generation;
        plat_lock_release(d->lock);
        if (wake_loop) {
            plat_event_set(d->wake);
        }
        decode_run_unit(d, u);
        int end = u->end;
        free(u);
        plat_lock_acquire(d->lock);
        d->idle_owed |= end;
        if (end && generation == d->generation && d->ends_queued > 0) {
            d->ends_queued--;
            plat_lock_release(d->lock);
            plat_event_set(d->wake);
            plat_lock_acquire(d->lock);
        }
    }
    plat_lock_release(d->lock);
}

static void decode_free(Decoder *d) {
    plat_close(d->work);
    plat_close(d->wake);
    plat_close(d->parked_event);
    if (d->lock) {
        plat_lock_destroy(d->lock);
    }
    free(d);
}

Decoder *decode_start(ServerSource *source) {
    if (source->driver->take_picture != NULL) {
        return NULL; // pictures on demand: nothing to decode
    }
    Decoder *d = (Decoder *)calloc(1, sizeof *d);
    if (d == NULL) {
        fprintf(stderr, "zendral-server: decoding thread: out of memory\n");
        return NULL;
    }
    d->source = source;
    d->sink.put = decode_put_picture;
    d->lock = plat_lock_create();
    d->work = plat_event_create(NULL, 0, 0, NULL);
    d->wake = plat_event_create(NULL, 0, 0, NULL);
    d->parked_event = plat_event_create(NULL, 0, 0, NULL);
    d->thread = PLAT_NO_HANDLE;
    if (d->lock && d->work != PLAT_NO_HANDLE && d->wake != PLAT_NO_HANDLE &&
        d->parked_event != PLAT_NO_HANDLE) {
        d->thread = plat_thread_start(decode_thread_main, d);
    }
    if (d->thread == PLAT_NO_HANDLE) {
        fprintf(stderr, "zendral-server: decoding thread: %s\n", plat_last_error());
        decode_free(d);
        return NULL;
    }
    return d;
}

void decode_end(Decoder *d) {
    if (d == NULL) {
        return;
    }
    plat_lock_acquire(d->lock);
    d->quit = 1;
    plat_lock_release(d->lock);
    plat_event_set(d->work);
    plat_wait_one(d->thread, PLAT_INFINITE);
    plat_close(d->thread);
    decode_clear_units(d);
    decode_clear_pictures(d);
    decode_free(d);
}

PlatHandle decode_wake_event(const Decoder *d) {
    return d ? d->wake : PLAT_NO_HANDLE;
}

static void decode_await_park(Decoder *d);

void decode_pause(Decoder *d) {
    if (d == NULL) {
        return;
    }
    plat_lock_acquire(d->lock);
    d->pause = 1;
    d->generation++;
    decode_clear_units(d);
    // A thread that waits for a unit is in no call of the source, and looks
    // at `pause` under the lock before its next one: it need not be woken
    // to park, which would cost the reset two wake-ups.
    const int idle = d->idle;
    plat_lock_release(d->lock);
    if (!idle)
        decode_await_park(d);
    plat_lock_acquire(d->lock);
    decode_clear_pictures(d);
    plat_lock_release(d->lock);
}

// Wakes the thread and waits until it has parked.
static void decode_await_park(Decoder *d) {
    plat_event_set(d->work);
    uint64_t t0 = plat_monotonic_ns();
    int warned = 0;
    for (;;) {
        plat_lock_acquire(d->lock);
        int parked = d->parked;
        plat_lock_release(d->lock);
        if (parked) {
            break;
        }
        plat_wait_one(d->parked_event, DECODE_IDLE_LOOK_MS);
        if (!warned && plat_monotonic_ns() - t0 > DECODE_PARK_WARN_MS * 1000000ull) {
            fprintf(stderr, "zendral-server: the decoder has been busy with one unit for %u s\n",
                    DECODE_PARK_WARN_MS / 1000);
            warned = 1;
        }
    }
}

void decode_resume(Decoder *d) {
    if (d == NULL) {
        return;
    }
    plat_lock_acquire(d->lock);
    d->pause = 0;
    d->idle_owed = 1; // what the pause left the source to tidy
    plat_lock_release(d->lock);
    plat_event_set(d->work);
}

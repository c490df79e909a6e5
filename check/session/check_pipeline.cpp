// Slots in a ring, in submission (= index) order: slot k % count holds
// picture k. A slot goes FREE -> QUEUED (copied in by submit) -> BUSY (a
// worker hashes and perhaps converts it) -> HASHED -> READY (the ordered
// stage has seen it, in index order) -> FREE (delivered, in order). One
// lock guards the states. A queued picture wakes one idle worker through
// that worker's own auto-reset event (a worker that takes a picture while
// more wait wakes the next), never all of them at once: with small
// pictures the wake-ups would cost more than the work. An auto-reset event
// tells the picture loop that a slot became ready.
//
// The ordered stage runs on whichever worker finds the next picture in turn
// HASHED and no other worker running the stage; it then goes on while the
// following pictures are HASHED too. So a hash over the whole stream runs
// beside the picture loop, never on it.
#include "check/session/check_pipeline.h"

#include "display/colour_tables.h"
#include "display/picture_convert.h"
#include "platform/kernel.h"
#include "hash/framemd5.h"
#include "hash/md5.h"

#if defined(ZENDRAL_HAVE_LIBYUV)
#include <libyuv/planar_functions.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

// How long the picture loop waits for a worker between two looks, in ms. A
// safety net only: a finished slot sets the event at once.
#define CP_WAIT_STEP_MS 1000u

typedef enum CpState { CP_FREE, CP_QUEUED, CP_BUSY, CP_HASHED, CP_READY } CpState;

// A buffer that grows to the largest size asked of it.
typedef struct CpBuffer {
    uint8_t *bytes;
    size_t capacity;
} CpBuffer;

typedef struct CpSlot {
    CpState state;  // under the lock
    int failed;     // READY but not converted (out of memory)
    uint32_t index; // the picture's index
    uint32_t work;  // CHECK_PIPELINE_* flags
    SharedFrameHeader header;
    CpBuffer area; // the picture's bytes as taken; `area_used` of them
    size_t area_used;
    CpBuffer pixels; // the bitmap, grown by the worker that first converts in this slot
    CpBuffer planar; // the chroma split into its Cb and Cr planes (CHECK_PIPELINE_PLANAR)
    PlatBitmapHeader bitmap;
    CheckPicture result;
} CpSlot;

typedef struct CpWorker {
    CheckPipeline *pipeline;
    PlatHandle thread;
    PlatHandle wake; // auto-reset: a picture is queued for this worker, or the workers end
    CpBuffer work;   // the worker's YUY2 work row
} CpWorker;

struct CheckPipeline {
    CheckPictureDone done;
    CheckPictureOrdered ordered; // may be NULL
    void *ctx;
    uint32_t worker_count;
    CpWorker workers[CHECK_PIPELINE_MAX_WORKERS];
    CpBuffer serial_work; // the work row of the serial path (no workers)
    uint32_t slot_count;
    CpSlot *slots;
    uint32_t submitted; // pictures taken so far (picture loop only)
    uint32_t delivered; // pictures handed to `done` (picture loop only)
    int stopped;        // what stopped the pipeline, 0 while it runs (picture loop only)
    PlatLock *lock;     // guards the slot states, `ending` and the idle list
    PlatHandle ready;   // auto-reset: a slot became READY
    uint32_t idle[CHECK_PIPELINE_MAX_WORKERS]; // workers waiting for a picture (under the lock)
    uint32_t idle_count;
    int ending;            // 1: the workers end
    uint32_t ordered_next; // the next picture for the ordered stage (under the lock)
    int ordering;          // 1 while a worker runs the ordered stage (under the lock)
};

// Message of the last resource failure.
static char cp_error[256] = "no error";

// 1 once the colour tables are built. Main thread only.
static int ColourTablesBuilt;

void check_pipeline_colour_tables(void) {
    if (!ColourTablesBuilt)
        BuildColourTables();
    ColourTablesBuilt = 1;
}

const char *check_pipeline_error(void) {
    return cp_error;
}

static int cp_reserve(CpBuffer *b, size_t bytes) {
    if (bytes <= b->capacity)
        return 0;
    uint8_t *grown = (uint8_t *)realloc(b->bytes, bytes);
    if (!grown)
        return -1;
    b->bytes = grown;
    b->capacity = bytes;
    return 0;
}

uint32_t check_pipeline_default_workers(void) {
    unsigned n = std::thread::hardware_concurrency();
    unsigned workers = n > 3 ? n - 2 : 1;
    return workers > CHECK_PIPELINE_DEFAULT_WORKERS ? CHECK_PIPELINE_DEFAULT_WORKERS : workers;
}

// Bytes of PictureArea a picture with this header needs for both its
// conversion and its hash; 0 when it cannot be taken.
static size_t cp_area_bytes(const SharedFrameHeader *h) {
    if (h->Width == 0 || h->Height == 0 || !pc_header_fits(h, PICTURE_AREA_SIZE, NULL))
        return 0;
    uint64_t hashed = 0;
    if (framemd5_nv12_reach(h->Width, h->Height, h->Pitch, &hashed) != 0 ||
        hashed > PICTURE_AREA_SIZE)
        return 0;
    const uint64_t converted = pc_reach(h).area;
    return (size_t)(hashed > converted ? hashed : converted);
}

int check_pipeline_accepts(const SharedFrameHeader *header) {
    SharedFrameHeader h;
    memcpy(&h, (const void *)header, sizeof h);
    return cp_area_bytes(&h) != 0;
}

// The client's bitmap of the slot's picture and its hash: the bitmap's rows
// as stored (bottom-up), 3 x Width bytes each, the pad bytes left out.
// Returns 0, or -1 when a buffer cannot grow.
static int cp_convert(CpSlot *s, CpBuffer *work) {
    const SharedFrameHeader *h = &s->header;
    const PictureReach reach = pc_reach(h);
    if (cp_reserve(work, (size_t)reach.work_row) != 0 ||
        cp_reserve(&s->pixels, (size_t)reach.pixels) != 0)
        return -1;
    const PcBuffers out = {work->bytes,     work->capacity,     PC_WORK_ROW,
                           s->pixels.bytes, s->pixels.capacity, &s->bitmap};
    pc_convert(h, s->area.bytes, s->area_used, &out);
    Md5State md5;
    md5_init(&md5);
    const uint32_t stride = bitmap_stride(h->Width);
    for (uint32_t row = 0; row < h->Height; row++)
        md5_update(&md5, s->pixels.bytes + (size_t)row * stride, (size_t)h->Width * 3);
    uint8_t digest[16];
    md5_final(&md5, digest);
    md5_hex(digest, s->result.bgr_md5);
    return 0;
}

// The slot's chroma pairs as two planes, Cb then Cr, on a worker: the
// ordered stage, which runs on one thread at a time, then only hashes.
// Returns 0, or -1 when the buffer cannot grow.
static int cp_split_chroma(CpSlot *s) {
    const SharedFrameHeader *h = &s->header;
    const uint32_t pairs = (h->Width + 1) / 2, rows = (h->Height + 1) / 2;
    const size_t plane = (size_t)pairs * rows;
    if (cp_reserve(&s->planar, 2 * plane) != 0)
        return -1;
    const uint8_t *chroma = s->area.bytes + (size_t)h->Height * h->Pitch;
#if defined(ZENDRAL_HAVE_LIBYUV)
    // libyuv's SIMD split: the byte loop below cost a suite vector's
    // workers a sixth of the check's CPU.
    libyuv::SplitUVPlane(chroma, (int)h->Pitch, s->planar.bytes, (int)pairs,
                         s->planar.bytes + plane, (int)pairs, (int)pairs, (int)rows);
#else
    for (uint32_t row = 0; row < rows; row++) {
        const uint8_t *in = chroma + (size_t)row * h->Pitch;
        uint8_t *cb = s->planar.bytes + (size_t)row * pairs, *cr = cb + plane;
        for (uint32_t i = 0; i < pairs; i++) {
            cb[i] = in[2 * i];
            cr[i] = in[2 * i + 1];
        }
    }
#endif
    return 0;
}

// Hashes one slot, and converts it and splits its chroma if asked, with the
// given work buffer. Returns 0, or -1 when a buffer cannot grow.
static int cp_process(CpSlot *s, CpBuffer *work) {
    const SharedFrameHeader *h = &s->header;
    CheckPicture *r = &s->result;
    uint32_t wait_us = r->wait_us;
    memset(r, 0, sizeof *r);
    r->width = h->Width;
    r->height = h->Height;
    r->pitch = h->Pitch;
    r->interlaced = h->Interlaced;
    r->wait_us = wait_us;
    if (s->work & CHECK_PIPELINE_NO_NV12)
        r->nv12_size =
            (uint32_t)((uint64_t)h->Width * h->Height +
                       2 * (((uint64_t)h->Width + 1) / 2) * (((uint64_t)h->Height + 1) / 2));
    else
        framemd5_hash_nv12(s->area.bytes, s->area_used, h->Width, h->Height, h->Pitch, r->nv12_md5,
                           &r->nv12_size);
    if ((s->work & CHECK_PIPELINE_PLANAR) && cp_split_chroma(s) != 0)
        return -1;
    return (s->work & CHECK_PIPELINE_BGR) ? cp_convert(s, work) : 0;
}

// Runs the ordered stage over each picture that is next in turn and HASHED,
// unless another worker runs it already. Called and returns with the lock
// held; `ordered` runs without it.
static void cp_run_ordered(CheckPipeline *p) {
    if (p->ordering)
        return; // that worker looks at this picture before it stops
    p->ordering = 1;
    for (;;) {
        CpSlot *s = &p->slots[p->ordered_next % p->slot_count];
        if (s->state != CP_HASHED || s->index != p->ordered_next)
            break;
        plat_lock_release(p->lock);
        if (p->ordered && !s->failed)
            p->ordered(p->ctx, s->index, &s->header, s->area.bytes,
                       (s->work & CHECK_PIPELINE_PLANAR) ? s->planar.bytes : NULL);
        plat_lock_acquire(p->lock);
        s->state = CP_READY;
        p->ordered_next++;
        plat_event_set(p->ready);
    }
    p->ordering = 0;
}

// A slot's parallel work is done: on to the ordered stage. Under the lock.
static void cp_hashed(CheckPipeline *p, CpSlot *s, int failed) {
    s->failed = failed;
    s->state = CP_HASHED;
    cp_run_ordered(p);
}

// Wakes one idle worker, if any. Under the lock.
static void cp_wake_one(CheckPipeline *p) {
    if (p->idle_count > 0)
        plat_event_set(p->workers[p->idle[--p->idle_count]].wake);
}

// Takes worker `w` off the idle list if it is still there. Under the lock.
static void cp_unidle(CheckPipeline *p, uint32_t w) {
    for (uint32_t k = 0; k < p->idle_count; k++)
        if (p->idle[k] == w) {
            p->idle[k] = p->idle[--p->idle_count];
            return;
        }
}

// The oldest QUEUED slot, marked BUSY, or NULL. Under the lock.
static CpSlot *cp_take_queued(CheckPipeline *p) {
    CpSlot *found = NULL, *more = NULL;
    uint32_t oldest = UINT32_MAX;
    for (uint32_t k = 0; k < p->slot_count; k++) {
        CpSlot *s = &p->slots[k];
        if (s->state != CP_QUEUED)
            continue;
        if (s->index < oldest) {
            if (found)
                more = found;
            oldest = s->index;
            found = s;
        } else {
            more = s;
        }
    }
    if (found)
        found->state = CP_BUSY;
    if (more)
        cp_wake_one(p); // another picture waits: the next idle worker takes it
    return found;
}

static void cp_worker_main(void *arg) {
    CpWorker *w = (CpWorker *)arg;
    CheckPipeline *p = w->pipeline;
    const uint32_t self = (uint32_t)(w - p->workers);
    plat_lock_acquire(p->lock);
    for (;;) {
        if (p->ending)
            break;
        CpSlot *s = cp_take_queued(p);
        if (!s) {
            p->idle[p->idle_count++] = self;
            plat_lock_release(p->lock);
            plat_wait_one(w->wake, CP_WAIT_STEP_MS);
            plat_lock_acquire(p->lock);
            cp_unidle(p, self); // a look after a time-out; a wake took it off already
            continue;
        }
        plat_lock_release(p->lock);
        int failed = cp_process(s, &w->work) != 0;
        plat_lock_acquire(p->lock);
        cp_hashed(p, s, failed);
    }
    plat_lock_release(p->lock);
}

// Hands the next slot to `done` if it is READY. Returns 1 if one was
// delivered, else 0. Picture loop only.
static int cp_deliver_one(CheckPipeline *p) {
    CpSlot *s = &p->slots[p->delivered % p->slot_count];
    plat_lock_acquire(p->lock);
    int ready = p->delivered < p->submitted && s->state == CP_READY;
    plat_lock_release(p->lock);
    if (!ready)
        return 0;
    if (p->stopped == 0) {
        if (s->failed) {
            snprintf(cp_error, sizeof cp_error,
                     "realloc: out of memory for the bitmap, chroma planes or work row of "
                     "picture %u",
                     s->index);
            p->stopped = CHECK_PIPELINE_FAILED;
        } else {
            const int bgr = (s->work & CHECK_PIPELINE_BGR) != 0;
            p->stopped = p->done(p->ctx, s->index, &s->header, s->area.bytes, &s->result,
                                 bgr ? s->pixels.bytes : NULL, bitmap_stride(s->header.Width));
        }
    }
    plat_lock_acquire(p->lock);
    s->state = CP_FREE;
    plat_lock_release(p->lock);
    p->delivered++;
    return 1;
}

int check_pipeline_deliver(CheckPipeline *p) {
    while (cp_deliver_one(p)) {
    }
    return p->stopped;
}

// Waits until the slot for picture `p->submitted` is free, delivering what
// becomes ready meanwhile. Picture loop only.
static void cp_wait_for_slot(CheckPipeline *p) {
    while (p->submitted - p->delivered >= p->slot_count) {
        if (!cp_deliver_one(p))
            plat_wait_one(p->ready, CP_WAIT_STEP_MS);
    }
}

int check_pipeline_submit(CheckPipeline *p, uint32_t index, const SharedFrameHeader *header,
                          const uint8_t *picture_area, uint32_t wait_us, uint32_t work) {
    if (p->stopped != 0)
        return p->stopped;
    SharedFrameHeader h;
    memcpy(&h, (const void *)header, sizeof h); // one read: the values checked are the values used
    const size_t used = cp_area_bytes(&h);
    if (used == 0 || index != p->submitted)
        return CHECK_PIPELINE_REFUSED;
    cp_wait_for_slot(p);
    if (p->stopped != 0)
        return p->stopped;
    CpSlot *s = &p->slots[p->submitted % p->slot_count];
    if (cp_reserve(&s->area, used) != 0) {
        snprintf(cp_error, sizeof cp_error, "realloc: out of memory for picture %u (%ux%u)", index,
                 h.Width, h.Height);
        return p->stopped = CHECK_PIPELINE_FAILED;
    }
    memcpy(s->area.bytes, picture_area, used);
    s->area_used = used;
    s->header = h;
    s->index = index;
    s->work = work;
    s->failed = 0;
    s->result.wait_us = wait_us;
    p->submitted++;
    if (p->worker_count == 0) {
        const int failed = cp_process(s, &p->serial_work) != 0;
        plat_lock_acquire(p->lock);
        cp_hashed(p, s, failed);
        plat_lock_release(p->lock);
        return check_pipeline_deliver(p);
    }
    plat_lock_acquire(p->lock);
    s->state = CP_QUEUED;
    cp_wake_one(p);
    plat_lock_release(p->lock);
    return 0;
}

static void cp_free(CheckPipeline *p) {
    for (uint32_t k = 0; k < p->slot_count; k++) {
        free(p->slots[k].area.bytes);
        free(p->slots[k].pixels.bytes);
        free(p->slots[k].planar.bytes);
    }
    free(p->slots);
    for (uint32_t w = 0; w < CHECK_PIPELINE_MAX_WORKERS; w++) {
        free(p->workers[w].work.bytes);
        if (p->workers[w].wake != PLAT_NO_HANDLE)
            plat_close(p->workers[w].wake);
    }
    free(p->serial_work.bytes);
    plat_close(p->ready);
    if (p->lock)
        plat_lock_destroy(p->lock);
    free(p);
}

// Ends the workers and waits for them.
static void cp_end_workers(CheckPipeline *p) {
    plat_lock_acquire(p->lock);
    p->ending = 1;
    for (uint32_t w = 0; w < p->worker_count; w++)
        plat_event_set(p->workers[w].wake);
    plat_lock_release(p->lock);
    for (uint32_t w = 0; w < p->worker_count; w++) {
        plat_wait_one(p->workers[w].thread, PLAT_INFINITE);
        plat_close(p->workers[w].thread);
    }
    p->worker_count = 0;
}

CheckPipeline *check_pipeline_start(uint32_t workers, CheckPictureDone done,
                                    CheckPictureOrdered ordered, void *ctx) {
    if (workers > CHECK_PIPELINE_MAX_WORKERS)
        workers = CHECK_PIPELINE_MAX_WORKERS;
    CheckPipeline *p = (CheckPipeline *)calloc(1, sizeof *p);
    if (!p) {
        snprintf(cp_error, sizeof cp_error, "calloc: out of memory for the pipeline");
        return NULL;
    }
    p->done = done;
    p->ordered = ordered;
    p->ctx = ctx;
    p->slot_count = workers + CHECK_PIPELINE_SPARE_SLOTS;
    p->slots = (CpSlot *)calloc(p->slot_count, sizeof *p->slots);
    p->lock = plat_lock_create();
    p->ready = plat_event_create(NULL, 0, 0, NULL);
    int events = p->ready != PLAT_NO_HANDLE;
    for (uint32_t w = 0; w < CHECK_PIPELINE_MAX_WORKERS; w++)
        p->workers[w].wake = w < workers ? plat_event_create(NULL, 0, 0, NULL) : PLAT_NO_HANDLE;
    for (uint32_t w = 0; w < workers; w++)
        events &= p->workers[w].wake != PLAT_NO_HANDLE;
    if (!p->slots || !p->lock || !events) {
        snprintf(cp_error, sizeof cp_error, "pipeline set-up: %s", plat_last_error());
        cp_free(p);
        return NULL;
    }
    for (uint32_t w = 0; w < workers; w++) {
        p->workers[w].pipeline = p;
        p->workers[w].thread = plat_thread_start(cp_worker_main, &p->workers[w]);
        if (p->workers[w].thread == PLAT_NO_HANDLE) {
            snprintf(cp_error, sizeof cp_error, "worker thread: %s", plat_last_error());
            cp_end_workers(p);
            cp_free(p);
            return NULL;
        }
        p->worker_count = w + 1;
    }
    return p;
}

int check_pipeline_drain(CheckPipeline *p) {
    while (p->delivered < p->submitted) {
        if (!cp_deliver_one(p))
            plat_wait_one(p->ready, CP_WAIT_STEP_MS);
    }
    const int stopped = p->stopped;
    // Every slot is FREE and no worker holds one: the counters start over.
    plat_lock_acquire(p->lock);
    p->ordered_next = 0;
    plat_lock_release(p->lock);
    p->submitted = p->delivered = 0;
    p->stopped = 0;
    return stopped;
}

void check_pipeline_bind(CheckPipeline *p, CheckPictureDone done, CheckPictureOrdered ordered,
                         void *ctx) {
    // Under the lock: a worker reads them after it took a slot under it.
    plat_lock_acquire(p->lock);
    p->done = done;
    p->ordered = ordered;
    p->ctx = ctx;
    plat_lock_release(p->lock);
}

int check_pipeline_finish(CheckPipeline *p) {
    if (!p)
        return 0;
    const int stopped = check_pipeline_drain(p);
    cp_end_workers(p);
    cp_free(p);
    return stopped;
}

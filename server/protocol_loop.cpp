// The server's side of the protocol: owns the block and the five named
// events, takes the client's commands and answers its picture requests.
//
// Everything runs on one thread. The loop waits on {QorExec,
// QorStopDecoding, QorRequested}; the lowest signalled index wins, so a
// command that came with a reset request (ResetStream) is taken before the
// request is acknowledged.
#include "link/server_link.h"
#include "link/shared_block.h"
#include "platform/kernel.h"
#include "server/framemd5.h"
#include "server/record.h"
#include "server/server.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

std::atomic<int> ServerStopRequested;
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

// How often the loop looks at ServerStopRequested while idle, in ms.
#define LOOP_POLL_MS 50u
// Looks for a free block name at start-up, and the pause between two, in ms.
#define LOOP_CREATE_LOOKS 10
#define LOOP_CREATE_RETRY_MS 20u

// What the loop is holding back. Protocol loop thread only.
typedef struct LoopState {
    const ServerOptions *options;
    SharedBlock *block;     // the server's view
    int full_block;         // 1 when the block holds every field
    int done_pending;       // QorDone owed, held while the backend's queue is full
    int request_pending;    // a QorRequested not yet answered
    int reset_held;         // --no-ack: a request seen and left set
    uint32_t picture_index; // pictures sent since the last reset
    PlatHandle exec, done, stop, requested, available;
} LoopState;

static void loop_set_done(LoopState *s) {
    if (s->options->no_done) {
        return;
    }
    if (s->options->backend->queue_full()) {
        s->done_pending = 1;
        return;
    }
    s->done_pending = 0;
    plat_event_set(s->done);
}

static void loop_command(LoopState *s) {
    SharedBlock *b = s->block;
    uint32_t command = b->Command;
    uint32_t pid = b->ClientProcessId;
    uint32_t length = b->UnitLength;
    const ServerBackend *backend = s->options->backend;

    switch (command) {
    case ResetStream: {
        ResetParams p;
        memcpy(&p, b->UnitArea, sizeof p);
        record_line("reset-stream pid=%" PRIu32 " length=%" PRIu32 " params=%" PRIu32 ",%" PRIu32
                    ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32
                    ",%" PRIu32,
                    pid, length, p.Word0, p.Word1, p.StreamKind, p.Reserved[0], p.Reserved[1],
                    p.Reserved[2], p.Reserved[3], p.Reserved[4], p.Reserved[5]);
        backend->open(p.StreamKind);
        s->picture_index = 0;
        framemd5_begin_stream();
        // No QorDone for ResetStream: the acknowledgement answers it.
        return;
    }
    case DecodeUnit:
        // UnitLength comes from the other process: never trust it.
        if (length > UNIT_AREA_SIZE) {
            record_line("decode-unit pid=%" PRIu32 " length=%" PRIu32 " rejected", pid, length);
        } else {
            if (record_enabled()) {
                record_line("decode-unit pid=%" PRIu32 " length=%" PRIu32 " fnv1a64=%016" PRIx64,
                            pid, length, record_fnv1a64(b->UnitArea, length));
            }
            backend->feed(b->UnitArea, length);
        }
        loop_set_done(s);
        return;
    case EndOfStream:
        record_line("end-of-stream pid=%" PRIu32 " length=%" PRIu32, pid, length);
        backend->flush();
        loop_set_done(s);
        return;
    default:
        record_line("command code=%" PRIu32 " pid=%" PRIu32 " length=%" PRIu32 " unknown", command,
                    pid, length);
        loop_set_done(s);
        return;
    }
}

static void loop_reset_request(LoopState *s) {
    if (s->options->no_ack) {
        if (!s->reset_held) {
            record_line("reset-held");
            s->reset_held = 1;
        }
        return;
    }
    s->options->backend->drop();
    s->picture_index = 0;
    // A pending picture request survives the reset: the client's display
    // thread may still be waiting for it.
    // A held-back QorDone goes out before the acknowledgement, never after.
    if (s->done_pending && !s->options->no_done) {
        s->done_pending = 0;
        plat_event_set(s->done);
    }
    if (s->options->ack_delay_ms > 0) {
        plat_sleep_ms(s->options->ack_delay_ms);
    }
    record_line("reset-ack pid=%" PRIu32, s->block->ClientProcessId);
    plat_event_reset(s->stop);
}

static void loop_try_picture(LoopState *s) {
    if (!s->request_pending || s->options->no_picture) {
        return;
    }
    ServerPictureInfo info;
    if (s->options->backend->take_picture(s->block->PictureArea, PICTURE_AREA_SIZE, &info) != 0) {
        return;
    }
    s->block->FrameHeader.Width = info.width;
    s->block->FrameHeader.Height = info.height;
    s->block->FrameHeader.Pitch = info.pitch;
    s->block->FrameHeader.Interlaced = info.interlaced;
    record_line("picture index=%" PRIu32 " width=%" PRIu32 " height=%" PRIu32 " pitch=%" PRIu32
                " interlaced=%" PRIu32,
                s->picture_index, info.width, info.height, info.pitch, info.interlaced);
    framemd5_picture(s->block->PictureArea, PICTURE_AREA_SIZE, info.width, info.height, info.pitch);
    s->picture_index++;
    s->request_pending = 0;
    plat_event_set(s->available);
    if (s->done_pending) {
        loop_set_done(s);
    }
}

static PlatHandle loop_event(const char *name, int manual, int *failed) {
    PlatHandle h = plat_event_create(name, manual, 0, NULL);
    if (h == PLAT_NO_HANDLE) {
        fprintf(stderr, "zendral-server: event %s: %s\n", name, plat_last_error());
        *failed = 1;
    }
    return h;
}

int server_run(const ServerOptions *options) {
    LoopState s;
    memset(&s, 0, sizeof s);
    s.options = options;
    int code = 1;

    // A client that starts while no server runs makes the block for an
    // instant to find out, and removes it at once: look again a few times
    // before taking an existing block for another server.
    PlatBlock *mapping = NULL;
    for (int look = 0; look < LOOP_CREATE_LOOKS && mapping == NULL; look++) {
        if (look > 0) {
            plat_sleep_ms(LOOP_CREATE_RETRY_MS);
        }
        int existed = 0;
        mapping = plat_block_create(LINK_NAME_SHARED_MEM, options->block_size, &existed);
        if (mapping == NULL) {
            fprintf(stderr, "zendral-server: block %s: %s\n", LINK_NAME_SHARED_MEM,
                    plat_last_error());
            return 1;
        }
        if (existed) {
            plat_block_close(mapping);
            mapping = NULL;
        }
    }
    if (mapping == NULL) {
        fprintf(stderr, "zendral-server: block %s exists already: is another server running?\n",
                LINK_NAME_SHARED_MEM);
        return 1;
    }
    void *view = plat_block_map(mapping, options->block_size);
    if (view == NULL) {
        fprintf(stderr, "zendral-server: mapping %s: %s\n", LINK_NAME_SHARED_MEM,
                plat_last_error());
        plat_block_close(mapping);
        return 1;
    }
    s.block = (SharedBlock *)view;
    s.full_block = options->block_size >= SHARED_BLOCK_SIZE;

    int failed = 0;
    s.exec = loop_event(LINK_NAME_EXEC, 0, &failed);
    s.done = loop_event(LINK_NAME_DONE, 0, &failed);
    s.stop = loop_event(LINK_NAME_STOP_DECODING, 1, &failed);
    s.requested = loop_event(LINK_NAME_REQUESTED, 0, &failed);
    s.available = loop_event(LINK_NAME_AVAILABLE, 0, &failed);

    int logs_open = !failed && record_open(options->record_path) == 0;
    if (logs_open && options->framemd5_path && framemd5_open(options->framemd5_path) != 0) {
        fprintf(stderr, "zendral-server: --framemd5: %s\n", framemd5_last_error());
        logs_open = 0;
    }
    if (logs_open) {
        printf("ready\n");
        fflush(stdout);
        code = 0;
        while (!ServerStopRequested) {
            if (!s.full_block) {
                // A short block is only there for the client to fail on.
                plat_sleep_ms(LOOP_POLL_MS);
                continue;
            }
            PlatHandle set[3];
            uint32_t count = 0;
            set[count++] = s.exec;
            int stop_index = -1;
            if (!s.reset_held) {
                stop_index = (int)count;
                set[count++] = s.stop;
            }
            int requested_index = (int)count;
            set[count++] = s.requested;
            int32_t r = plat_wait_any(count, set, LOOP_POLL_MS);
            if (r == 0) {
                loop_command(&s);
            } else if (r == stop_index) {
                loop_reset_request(&s);
            } else if (r == requested_index) {
                s.request_pending = 1;
            } else if (r == PLAT_WAIT_FAILED) {
                fprintf(stderr, "zendral-server: wait: %s\n", plat_last_error());
                code = 1;
                break;
            }
            loop_try_picture(&s);
            if (s.done_pending && !options->backend->queue_full()) {
                loop_set_done(&s);
            }
        }
    }

    record_close();
    framemd5_close();
    options->backend->close();
    PlatHandle events[] = {s.exec, s.done, s.stop, s.requested, s.available};
    for (PlatHandle h : events) {
        plat_close(h);
    }
    plat_block_unmap(view, options->block_size);
    plat_block_close(mapping);
    return code;
}

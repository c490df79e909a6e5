// The server's side of the protocol: takes the client's commands and answers
// its picture requests over the objects of loop_objects.cpp.
//
// The protocol runs on one thread; a decoding source decodes on a thread of
// its own (server/decode/), which the loop hands each unit's copy. The loop
// waits on {QorExec, QorStopDecoding, QorRequested, the decoder's wake};
// the lowest signalled index wins, so a command that came with a reset
// request (ResetStream) is taken before the request is acknowledged.
#include "hash/framemd5.h"
#include "server/decode/decode.h"
#include "server/loop/loop_fault.h"
#include "server/loop/loop_state.h"
#include "server/record.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// How often the loop looks at its objects while idle, in ms (a stop ends
// the wait at once: loop_stop.cpp).
#define LOOP_POLL_MS 50u

// Sets QorDone now, or holds it back for `hold`'s reason.
static void loop_owe_done(LoopState *s, LoopDoneHold hold) {
    s->done_hold = LOOP_DONE_NONE;
    if (s->options->no_done) {
        return;
    }
    // Eight pictures waiting hold a unit's answer until one is taken: the
    // decoding thread fills the queue up again at once while it is ahead.
    int pictures_full = decode_pictures_full(s->decoder) && s->pictures_taken == s->hold_taken_mark;
    int held = (hold == LOOP_DONE_WHEN_ROOM && (pictures_full || !decode_units_room(s->decoder))) ||
               (hold == LOOP_DONE_WHEN_DRAINED && !decode_drained(s->decoder));
    if (loop_fault(s, LOOP_FAULT_DONE_HOLD, (uint32_t)held, hold)) {
        s->done_hold = hold;
        return;
    }
    if (loop_fault(s, LOOP_FAULT_DONE_SET, 1, hold)) {
        plat_event_set(s->done);
    }
}

// A held QorDone goes out once its reason has passed.
static void loop_release_done(LoopState *s) {
    if (s->done_hold != LOOP_DONE_NONE) {
        loop_owe_done(s, s->done_hold);
    }
}

static void loop_reset_stream(LoopState *s, uint32_t pid, uint32_t length) {
    ResetParams p;
    memcpy(&p, s->block->UnitArea, sizeof p);
    record_line("reset-stream pid=%" PRIu32 " length=%" PRIu32 " params=%" PRIu32 ",%" PRIu32
                ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32,
                pid, length, p.Word0, p.Word1, p.StreamKind, p.Reserved[0], p.Reserved[1],
                p.Reserved[2], p.Reserved[3], p.Reserved[4], p.Reserved[5]);
    // A new stream: the old one's pictures go, and a request still waiting
    // is held for the new session's client id.
    loop_fault(s, LOOP_FAULT_SESSION, 0, 0);
    loop_session_boundary(s);
    decode_pause(s->decoder);
    s->source.driver->open(s->source.priv, p.StreamKind);
    decode_resume(s->decoder);
    s->picture_index = 0;
    s->streams_begun++;
    framemd5_begin_stream();
    // No QorDone for ResetStream: the acknowledgement answers it.
}

// A unit goes to the decoding thread; the client may overwrite UnitArea
// once its QorDone is out. A unit refused (its client did not wait for
// QorDone while the queue was over its marks) is logged, the first and
// then every hundredth.
static void loop_queue_unit(LoopState *s, uint32_t length) {
    if (decode_unit(s->decoder, s->block->UnitArea, length) == 0) {
        return;
    }
    if (s->units_refused++ % 100 == 0) {
        fprintf(stderr,
                "zendral-server: unit of %" PRIu32 " bytes while %u pictures or %u MiB of units "
                "wait and QorDone is held; dropped (%" PRIu32 " so far)\n",
                length, DECODE_PICTURES_MAX, DECODE_UNIT_BYTES_HIGH >> 20, s->units_refused);
    }
}

// The next picture into PictureArea: drawn on demand, or the next decoded
// one packed (one refused as it is packed is logged by the source, and the
// one after it is tried). 0, or -1 when none is ready.
static int loop_next_picture(LoopState *s, ServerPictureInfo *info) {
    const ServerBackend *driver = s->source.driver;
    void *priv = s->source.priv;
    if (driver->take_picture) {
        return driver->take_picture(priv, s->block->PictureArea, PICTURE_AREA_SIZE, info);
    }
    while (void *picture = decode_take(s->decoder)) {
        int ret = driver->pack(priv, picture, s->block->PictureArea, PICTURE_AREA_SIZE, info);
        driver->release(priv, picture);
        if (ret == 0) {
            return 0;
        }
    }
    return -1;
}

static void loop_decode_unit(LoopState *s, uint32_t pid, uint32_t length) {
    length = loop_fault(s, LOOP_FAULT_UNIT, length, 0);
    // UnitLength comes from the other process: never trust it.
    if (length > UNIT_AREA_SIZE) {
        record_line("decode-unit pid=%" PRIu32 " length=%" PRIu32 " rejected", pid, length);
    } else {
        if (record_enabled()) {
            record_line("decode-unit pid=%" PRIu32 " length=%" PRIu32 " fnv1a64=%016" PRIx64, pid,
                        length, record_fnv1a64(s->block->UnitArea, length));
        }
        loop_queue_unit(s, length);
    }
    loop_owe_done(s, LOOP_DONE_WHEN_ROOM);
}

static void loop_command(LoopState *s) {
    SharedBlock *b = s->block;
    uint32_t command = b->Command;
    uint32_t pid = b->ClientProcessId;
    uint32_t length = b->UnitLength;
    // A QorDone still held belongs to a command whose client has moved on;
    // sent now it would be taken as the answer to this one.
    s->done_hold = LOOP_DONE_NONE;
    s->hold_taken_mark = s->pictures_taken;

    switch (command) {
    case ResetStream:
        loop_reset_stream(s, pid, length);
        return;
    case DecodeUnit:
        // The id decides about a request of an earlier session before this
        // unit can give a picture that would answer it.
        loop_session_client(s, pid);
        loop_decode_unit(s, pid, length);
        return;
    case EndOfStream:
        record_line("end-of-stream pid=%" PRIu32 " length=%" PRIu32, pid, length);
        loop_session_client(s, pid);
        decode_end_of_stream(s->decoder);
        loop_owe_done(s, LOOP_DONE_WHEN_DRAINED);
        return;
    default:
        record_line("command code=%" PRIu32 " pid=%" PRIu32 " length=%" PRIu32 " unknown", command,
                    pid, length);
        loop_owe_done(s, LOOP_DONE_WHEN_ROOM);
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
    loop_fault(s, LOOP_FAULT_SESSION, 0, 1);
    decode_pause(s->decoder);
    s->source.driver->drop(s->source.priv);
    decode_resume(s->decoder);
    s->picture_index = 0;
    // A pending picture request survives the reset, held for the next
    // session's client: the client's display thread may still wait for it.
    loop_session_boundary(s);
    // A held-back QorDone goes out before the acknowledgement, never after.
    if (s->done_hold != LOOP_DONE_NONE) {
        if (loop_fault(s, LOOP_FAULT_HELD_DONE, 1, s->done_hold)) {
            plat_event_set(s->done);
        }
        s->done_hold = LOOP_DONE_NONE;
    }
    if (s->options->ack_delay_ms > 0) {
        plat_sleep_ms(s->options->ack_delay_ms);
    }
    loop_fault(s, LOOP_FAULT_RESET_ACK, 0, 0);
    record_line("reset-ack pid=%" PRIu32, s->block->ClientProcessId);
    plat_event_reset(s->stop);
    loop_fault(s, LOOP_FAULT_ACKED, 0, 0);
}

// --vary-picture: the chosen picture of every second stream gets its first
// byte inverted, so two runs of one stream never give the same output.
static void loop_vary_picture(LoopState *s) {
    const uint32_t n = s->options->vary_picture;
    if (n != 0 && s->picture_index == n - 1 && s->streams_begun % 2 == 0) {
        s->block->PictureArea[0] ^= 0xFFu;
        record_line("picture-varied index=%" PRIu32, s->picture_index);
    }
}

static void loop_try_picture(LoopState *s) {
    if (!loop_request_answerable(s) || s->options->no_picture) {
        return;
    }
    ServerPictureInfo info;
    int own = loop_fault_picture(s, &info);
    if (own < 0 || (own == 0 && loop_next_picture(s, &info) != 0)) {
        return;
    }
    s->block->FrameHeader.Width = info.width;
    s->block->FrameHeader.Height = info.height;
    s->block->FrameHeader.Pitch = info.pitch;
    s->block->FrameHeader.Interlaced = info.interlaced;
    record_line("picture index=%" PRIu32 " width=%" PRIu32 " height=%" PRIu32 " pitch=%" PRIu32
                " interlaced=%" PRIu32,
                s->picture_index, info.width, info.height, info.pitch, info.interlaced);
    loop_vary_picture(s);
    framemd5_picture(s->block->PictureArea, PICTURE_AREA_SIZE, info.width, info.height, info.pitch);
    s->picture_index++;
    s->pictures_taken++;
    loop_request_answered(s);
    plat_event_set(s->available);
    loop_fault(s, LOOP_FAULT_ANSWERED, 0, 0);
}

// One wait and what it brought. 0, -1 when the wait failed, or
// SERVER_EXIT_OBJECTS_CUT when the objects were cut short.
static int loop_step(LoopState *s) {
    PlatHandle set[5];
    uint32_t count = 0;
    set[count++] = s->exec;
    int stop_index = -1;
    if (!s->reset_held) {
        stop_index = (int)count;
        set[count++] = s->stop;
    }
    int requested_index = (int)count;
    set[count++] = s->requested;
    // Last: a picture, a drain or room from the decoding thread only asks
    // for the look that every step ends with.
    if (s->decoder) {
        set[count++] = decode_wake_event(s->decoder);
    }
    if (s->stop_wake != PLAT_NO_HANDLE) {
        set[count++] = s->stop_wake; // the loop's own while() then ends
    }
    int32_t r = plat_wait_any(count, set, LOOP_POLL_MS);
    if (loop_objects_cut(s, r == PLAT_WAIT_TIMEOUT)) {
        return SERVER_EXIT_OBJECTS_CUT;
    }
    if (r == 0) {
        loop_command(s);
        decode_kick(s->decoder);
    } else if (r == stop_index) {
        loop_reset_request(s);
    } else if (r == requested_index) {
        loop_request_taken(s);
    } else if (r == PLAT_WAIT_FAILED) {
        fprintf(stderr, "zendral-server: wait: %s\n", plat_last_error());
        return -1;
    }
    loop_try_picture(s);
    loop_release_done(s);
    decode_kick(s->decoder);
    loop_fault(s, LOOP_FAULT_STEP, 0, 0);
    return 0;
}

int server_run(const ServerOptions *options) {
    LoopState s;
    memset(&s, 0, sizeof s);
    s.options = options;
    if (server_source_create(options->backend, &options->source, &s.source) != 0) {
        return 1;
    }
    s.decoder = decode_start(&s.source);
    if (s.decoder == NULL && s.source.driver->take_picture == NULL) {
        server_source_destroy(&s.source);
        return 1;
    }
    if (loop_objects_open(&s) != 0) {
        decode_end(s.decoder);
        server_source_destroy(&s.source);
        return 1;
    }
    int code = 1;
    s.stop_wake = loop_stop_wake_open();
    int logs_open = record_open(options->record_path) == 0;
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
                if (plat_wait_one(s.stop_wake, LOOP_POLL_MS) == PLAT_WAIT_FAILED)
                    plat_sleep_ms(LOOP_POLL_MS);
            } else if (int step = loop_step(&s)) {
                code = step == SERVER_EXIT_OBJECTS_CUT ? step : 1;
                break;
            }
        }
    }
    record_close();
    framemd5_close();
    decode_end(s.decoder);
    server_source_destroy(&s.source);
    loop_objects_close(&s);
    loop_stop_wake_close(s.stop_wake);
    return code;
}

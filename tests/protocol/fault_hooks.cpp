// The faulty test server's hooks into the protocol loop (server/loop/
// loop_fault.h): each break acts at the points it needs and lets every
// other point through as the loop would go on without it. Everything here
// runs on the loop's thread.
#include "server/decode/decode.h"
#include "server/loop/loop_fault.h"
#include "server/loop/loop_state.h"
#include "tests/protocol/fault_breaks.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

FaultBreak FaultChosen = FAULT_NONE;

// What the hooks follow of the sessions, on the loop's thread.
static uint32_t FaultUnits;          // DecodeUnits in this session
static uint32_t FaultKind;           // this session's stream kind (ResetParams word 2)
static int FaultEndSeen;             // 1 once this session's EndOfStream came
static int FaultStopAlone;           // 1 once a reset request alone ended this session
static int FaultStreamAck;           // 1 while the reset request of a ResetStream is due
static int FaultHeldAtRequest;       // 1: a QorDone was held when the reset request came
static int FaultDoneOwed;            // 1: a held QorDone kept back until after the ack
static uint64_t FaultDoneDueNs;      // with FaultDoneOwed: when it goes out (monotonic)
static int FaultUnitSinceAnswer;     // 1: a DecodeUnit came since the last answer
static int FaultStall;               // 1: this session hands out no picture
static int FaultReplayOwed;          // 1: the last picture goes out again first
static int FaultPrefetched;          // 1: the next picture already sits in PictureArea
static int FaultLost;                // 1 once this session lost its picture
static ServerPictureInfo FaultAhead; // with FaultPrefetched: its header

// The last picture handed out, for the stale breaks: PICTURE_AREA_SIZE
// bytes once allocated, and its header.
static uint8_t *FaultLast;
static ServerPictureInfo FaultLastInfo;

static int fault_is(FaultBreak which) {
    return FaultChosen == which;
}

// Bytes of a picture of this header in PictureArea, capped at the area.
static size_t fault_picture_bytes(const ServerPictureInfo *info) {
    uint64_t bytes = (uint64_t)info->pitch * info->height * 3 / 2;
    return bytes > PICTURE_AREA_SIZE ? PICTURE_AREA_SIZE : (size_t)bytes;
}

// The next picture into PictureArea, as the loop takes it. 0, or -1 when
// none is ready.
static int fault_take(LoopState *s, ServerPictureInfo *info) {
    const ServerBackend *driver = s->source.driver;
    if (driver->take_picture) {
        return driver->take_picture(s->source.priv, s->block->PictureArea, PICTURE_AREA_SIZE, info);
    }
    while (void *picture = decode_take(s->decoder)) {
        int ret =
            driver->pack(s->source.priv, picture, s->block->PictureArea, PICTURE_AREA_SIZE, info);
        driver->release(s->source.priv, picture);
        if (ret == 0) {
            return 0;
        }
    }
    return -1;
}

static void fault_header(LoopState *s, const ServerPictureInfo *info) {
    s->block->FrameHeader.Width = info->width;
    s->block->FrameHeader.Height = info->height;
    s->block->FrameHeader.Pitch = info->pitch;
    s->block->FrameHeader.Interlaced = info->interlaced;
}

// Sets `event`, waits for the client to take it, and sets it again.
static void fault_signal_twice(PlatHandle event) {
    plat_event_set(event);
    plat_sleep_ms(FAULT_SECOND_SIGNAL_MS);
    plat_event_set(event);
}

// Crashes the way a server that read past the block would: by a fault of
// its own (no core file, see main).
static void fault_crash(LoopState *s, uint32_t length) {
    volatile const uint8_t *unit = s->block->UnitArea;
    uint32_t sum = 0;
    for (uint64_t i = 0; i < length; i += 4096) {
        sum += unit[i];
    }
    if (length <= UNIT_AREA_SIZE) {
        raise(SIGSEGV);
    }
    // Reaching here means the pages behind the block were readable.
    abort();
}

static void fault_session_ends(LoopState *s, uint32_t by_request) {
    if (by_request && FaultStreamAck) {
        // The request that comes with a ResetStream starts no session.
        FaultStreamAck = 0;
        FaultHeldAtRequest = s->done_hold != LOOP_DONE_NONE;
        return;
    }
    FaultHeldAtRequest = s->done_hold != LOOP_DONE_NONE;
    int abandoned = FaultUnits > 0 && !FaultEndSeen && !FaultStopAlone;
    if (by_request) {
        FaultStopAlone = 1;
        FaultReplayOwed = fault_is(FAULT_STALE_AFTER_STOP) && FaultLast != NULL;
    } else {
        memcpy(&FaultKind, s->block->UnitArea + 8, sizeof FaultKind);
        FaultStall = fault_is(FAULT_KILLED_STALLS) && abandoned;
        FaultReplayOwed |= fault_is(FAULT_STALE_AFTER_RESET) && FaultLast != NULL;
        FaultStreamAck = 1;
        FaultUnits = 0;
        FaultEndSeen = 0;
        FaultStopAlone = 0;
        FaultLost = 0;
    }
    FaultPrefetched = 0;
}

static void fault_before_ack(LoopState *s) {
    (void)s;
    int late = fault_is(FAULT_ACK_LATE) ||
               (fault_is(FAULT_ACK_LATE_MID_DECODE) && FaultUnits > 0) ||
               (fault_is(FAULT_ACK_LATE_HELD) && FaultHeldAtRequest);
    if (late) {
        plat_sleep_ms(FAULT_LATE_MS);
    } else if (fault_is(FAULT_ACK_SLOW)) {
        plat_sleep_ms(FAULT_SLOW_MS);
    }
}

// 1: the honest QorDone goes out as the loop would send it.
static uint32_t fault_done(LoopState *s, uint32_t hold) {
    int end = hold == LOOP_DONE_WHEN_DRAINED;
    int first_unit = !end && FaultUnits == 1;
    if ((fault_is(FAULT_UNIT_DONE_DROPPED) && first_unit) ||
        (fault_is(FAULT_END_DONE_DROPPED) && end) ||
        (fault_is(FAULT_EMPTY_UNANSWERED) && end && FaultUnits == 0)) {
        return 0;
    }
    if ((fault_is(FAULT_UNIT_DONE_TWICE) && first_unit) ||
        (fault_is(FAULT_END_DONE_TWICE) && end)) {
        fault_signal_twice(s->done);
        return 0;
    }
    return 1;
}

static void fault_answered(LoopState *s) {
    if (fault_is(FAULT_ANSWER_TWICE)) {
        plat_sleep_ms(FAULT_SECOND_SIGNAL_MS);
        plat_event_set(s->available);
    }
    if (fault_is(FAULT_STALE_AFTER_RESET) || fault_is(FAULT_STALE_AFTER_STOP)) {
        if (FaultLast == NULL) {
            FaultLast = (uint8_t *)malloc(PICTURE_AREA_SIZE);
        }
        if (FaultLast != NULL) {
            FaultLastInfo.width = s->block->FrameHeader.Width;
            FaultLastInfo.height = s->block->FrameHeader.Height;
            FaultLastInfo.pitch = s->block->FrameHeader.Pitch;
            FaultLastInfo.interlaced = s->block->FrameHeader.Interlaced;
            memcpy(FaultLast, s->block->PictureArea, fault_picture_bytes(&FaultLastInfo));
        }
    }
}

// Writes the next picture into the fields the client holds now, before it
// asked for it, as soon as units after an answer have made one.
static void fault_prefetch(LoopState *s) {
    if (FaultPrefetched || !FaultUnitSinceAnswer || !s->answered || s->request.pending) {
        return;
    }
    if (fault_take(s, &FaultAhead) == 0) {
        fault_header(s, &FaultAhead);
        FaultPrefetched = 1;
    }
}

// The session's first picture goes out before anyone asked for it.
static void fault_push_unasked(LoopState *s) {
    if (s->answered || s->request.pending || !s->client_known) {
        return;
    }
    ServerPictureInfo info;
    if (fault_take(s, &info) != 0) {
        return;
    }
    fault_header(s, &info);
    s->picture_index++;
    s->pictures_taken++;
    s->answered = 1;
    plat_event_set(s->available);
}

uint32_t loop_fault(LoopState *s, LoopFaultAt at, uint32_t value, uint32_t detail) {
    switch (at) {
    case LOOP_FAULT_EVENT_MODE:
        if (detail == 2 && fault_is(FAULT_STOP_AUTO_RESET))
            return 0;
        if (detail == 4 && fault_is(FAULT_AVAILABLE_MANUAL))
            return 1;
        return value;
    case LOOP_FAULT_DONE_HOLD:
        if (detail == LOOP_DONE_WHEN_DRAINED) {
            FaultEndSeen = 1;
            return fault_is(FAULT_END_DONE_EARLY) ? 0 : value;
        }
        return value;
    case LOOP_FAULT_DONE_SET:
        return fault_done(s, detail);
    case LOOP_FAULT_HELD_DONE:
        if (fault_is(FAULT_HELD_DONE_AFTER_ACK) || fault_is(FAULT_HELD_DONE_NEVER)) {
            FaultDoneOwed = fault_is(FAULT_HELD_DONE_AFTER_ACK);
            return 0;
        }
        return value;
    case LOOP_FAULT_RESET_ACK:
        fault_before_ack(s);
        return value;
    case LOOP_FAULT_ACKED:
        // Late enough that no client can take it for one sent before.
        FaultDoneDueNs = plat_monotonic_ns() + (uint64_t)FAULT_SECOND_SIGNAL_MS * 1000000u;
        return value;
    case LOOP_FAULT_SESSION:
        fault_session_ends(s, detail);
        return value;
    case LOOP_FAULT_DROP_EARLY:
        if (fault_is(FAULT_DEAD_REQUEST))
            return 0;
        return fault_is(FAULT_LEFT_REQUEST_DROPPED) ? 1 : value;
    case LOOP_FAULT_WITHDRAW:
        return fault_is(FAULT_ANSWER_KEPT) ? 0 : value;
    case LOOP_FAULT_UNIT:
        FaultUnits++;
        FaultUnitSinceAnswer = 1;
        if ((fault_is(FAULT_UNIT_FULL_CRASH) && value == UNIT_AREA_SIZE) ||
            (fault_is(FAULT_UNIT_LONG_OVERREAD) && value > UNIT_AREA_SIZE))
            fault_crash(s, value);
        return value;
    case LOOP_FAULT_ANSWERED:
        fault_answered(s);
        FaultUnitSinceAnswer = 0;
        return value;
    case LOOP_FAULT_STEP:
        if (FaultDoneOwed && plat_monotonic_ns() >= FaultDoneDueNs) {
            FaultDoneOwed = 0;
            plat_event_set(s->done);
        }
        if (fault_is(FAULT_FIELDS_AFTER_ANSWER))
            fault_prefetch(s);
        if (fault_is(FAULT_ANSWER_UNASKED))
            fault_push_unasked(s);
        return value;
    }
    return value;
}

// 1 when the break drops a picture of this kind: a session's second one.
static int fault_loses(const LoopState *s, const ServerPictureInfo *info) {
    if (s->picture_index != 1 || FaultLost) {
        return 0;
    }
    return (fault_is(FAULT_LOSE_H264) && FaultKind == STREAM_KIND_AVC) ||
           (fault_is(FAULT_LOSE_MPEG1) && FaultKind == STREAM_KIND_MPEG1) ||
           (fault_is(FAULT_LOSE_MPEG2_PROGRESSIVE) && FaultKind == STREAM_KIND_MPEG2 &&
            !info->interlaced) ||
           (fault_is(FAULT_LOSE_INTERLACED) && info->interlaced);
}

int loop_fault_picture(LoopState *s, ServerPictureInfo *info) {
    if (FaultStall) {
        return -1;
    }
    if (FaultReplayOwed) {
        FaultReplayOwed = 0;
        *info = FaultLastInfo;
        memcpy(s->block->PictureArea, FaultLast, fault_picture_bytes(info));
        return 1;
    }
    if (FaultPrefetched) {
        FaultPrefetched = 0;
        *info = FaultAhead;
        return 1;
    }
    if (fault_is(FAULT_HEADER_TOO_WIDE)) {
        if (fault_take(s, info) != 0) {
            return -1;
        }
        info->width = info->pitch + 16;
        return 1;
    }
    if (fault_is(FAULT_LOSE_H264) || fault_is(FAULT_LOSE_MPEG1) ||
        fault_is(FAULT_LOSE_MPEG2_PROGRESSIVE) || fault_is(FAULT_LOSE_INTERLACED)) {
        if (fault_take(s, info) != 0) {
            return -1;
        }
        if (fault_loses(s, info)) {
            FaultLost = 1;
            if (fault_take(s, info) != 0) {
                return -1;
            }
        }
        return 1;
    }
    return 0;
}

// zendral-check --protocol: the objects, QorDone, and the reset requests.
#include "check/protocol/proto_cases.h"

#include "check/protocol/proto_steps.h"

#include <stdio.h>

ProtoVerdict proto_case_block(ProtoCtx *c) {
    const uint64_t size = plat_block_size(c->link.mapping);
    if (size < SHARED_BLOCK_SIZE)
        return proto_fail(c, "the block QorSharedMem has %lu bytes, fewer than %u",
                          (unsigned long)size, SHARED_BLOCK_SIZE);
    proto_note(&c->link, "block QorSharedMem: %lu bytes", (unsigned long)size);
    return PROTO_PASS;
}

ProtoVerdict proto_case_events(ProtoCtx *c) {
    for (uint32_t i = 0; i < PROTO_EVENT_COUNT; i++) {
        const int want = i == PROTO_STOP;
        const int manual = plat_event_is_manual(c->link.events[i]);
        proto_note(&c->link, "event %s: %s", proto_event_name((ProtoEvent)i),
                   manual < 0 ? "mode unknown"
                   : manual   ? "manual-reset"
                              : "auto-reset");
        if (manual < 0)
            return proto_fail(c, "the reset mode of %s cannot be told: %s",
                              proto_event_name((ProtoEvent)i), plat_last_error());
        if (manual != want)
            return proto_fail(
                c, "%s is %s; the protocol needs it %s", proto_event_name((ProtoEvent)i),
                manual ? "manual-reset" : "auto-reset", want ? "manual-reset" : "auto-reset");
    }
    return PROTO_PASS;
}

// Waits for the QorDone of the command just sent, asking for pictures so
// that the server has no reason to hold it; then listens `quiet_ms` for a
// second one. 0, or -1.
static int proto_done_once(ProtoCtx *c, uint32_t quiet_ms) {
    while (c->command != PROTO_NO_COMMAND) {
        pc_ask(c);
        const int r = pc_pump(c, PROTO_STALL_MS);
        if (r == PC_FAULT)
            return -1;
        if (r == PC_TIMEOUT) {
            proto_fail(c, "no QorDone within %u ms (%u units answered, %u pictures taken)",
                       PROTO_STALL_MS, c->units, c->pictures);
            return -1;
        }
    }
    return quiet_ms ? pc_quiet(c, quiet_ms) : 0;
}

// The first units each get a pause in which a second QorDone would show;
// the rest are looked at when the next command goes out.
#define PROTO_DONE_LISTENED 12u
#define PROTO_DONE_LISTEN_MS 40u

ProtoVerdict proto_case_done_units(ProtoCtx *c) {
    const ProtoSample *s = proto_begin_picked(c);
    if (!s)
        return PROTO_FAIL;
    const uint8_t *unit;
    uint32_t length;
    while (proto_units_next(&c->cursor, &unit, &length) == 0) {
        if (pc_unit(c, unit, length, length) != 0 ||
            proto_done_once(c, c->units < PROTO_DONE_LISTENED ? PROTO_DONE_LISTEN_MS : 0) != 0)
            return PROTO_FAIL;
    }
    if (pc_end(c) != 0 || pc_drain(c) != PLAY_ENDED || pc_quiet(c, PROTO_QUIET_MS) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

ProtoVerdict proto_case_done_end(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s || proto_play_whole(c, s) != 0)
        return PROTO_FAIL;
    // EndOfStream's QorDone is in: a second one would show now.
    if (pc_quiet(c, PROTO_QUIET_MS) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

// Feeds without asking until a QorDone is held back: by a full picture
// queue, or EndOfStream's until its pictures are taken. 1 when one is
// held, 0 when the server held none back, -1 on a failure.
static int proto_hold_done(ProtoCtx *c) {
    const PcPlay how = {0, 0, 0, 1, PROTO_HOLD_MS};
    const int r = pc_play(c, &how);
    return r == PLAY_FAULT ? -1 : r == PLAY_HELD;
}

// One round of done/3: the ack of a reset request with a QorDone held
// back, the QorDone looked for before it.
static ProtoVerdict proto_held_round(ProtoCtx *c) {
    // QorDone is looked at just before QorStopDecoding in every look, and
    // the looks run back to back: a QorDone set before the clearing is seen
    // at the latest in the look that sees the clearing.
    proto_set(&c->link, PROTO_STOP);
    int before = 0;
    const uint64_t until = plat_monotonic_ns() + (uint64_t)PROTO_ACK_LIMIT_MS * 1000000u;
    int same_instant = 0;
    for (;;) {
        before |= plat_wait_one(c->link.events[PROTO_DONE], 0) == 0;
        if (!proto_stop_set(&c->link)) {
            // A QorDone set before the clearing is certainly seen now; one
            // set within the instant of this look cannot be told from it.
            same_instant = !before && plat_wait_one(c->link.events[PROTO_DONE], 0) == 0;
            break;
        }
        if (plat_monotonic_ns() > until)
            return proto_fail(c,
                              "a reset request with a QorDone held back was not acknowledged "
                              "within %u ms",
                              PROTO_ACK_LIMIT_MS);
    }
    proto_note(&c->link, "QorStopDecoding cleared; QorDone %s",
               before         ? "came before"
               : same_instant ? "in the same instant"
                              : "not yet");
    c->command = PROTO_NO_COMMAND;
    if (before || same_instant)
        return pc_quiet(c, PROTO_QUIET_MS) == 0 ? PROTO_PASS : PROTO_FAIL;
    static const ProtoEvent done[1] = {PROTO_DONE};
    if (proto_wait(&c->link, 1, done, PROTO_QUIET_MS) == 0)
        return proto_fail(c, "the held-back QorDone came after the reset acknowledgement: the "
                             "next session would take it as its first unit's answer");
    return proto_fail(c,
                      "the held-back QorDone did not go out before the reset "
                      "acknowledgement (nor in %u ms after it)",
                      PROTO_QUIET_MS);
}

// A QorDone set a moment after the acknowledgement is caught only when
// the moment is longer than one look: several rounds make a miss unlikely.
#define PROTO_HELD_ROUNDS 6u

ProtoVerdict proto_case_done_held(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    c->sample = s;
    for (uint32_t round = 0; round < PROTO_HELD_ROUNDS; round++) {
        if (pc_begin(c, s->kind) != 0)
            return PROTO_FAIL;
        const int held = proto_hold_done(c);
        if (held < 0)
            return PROTO_FAIL;
        if (held == 0)
            return round > 0 ? PROTO_PASS
                             : proto_na(c,
                                        "the server held back no QorDone, not even "
                                        "EndOfStream's with %s's pictures untaken",
                                        s->name);
        const ProtoVerdict v = proto_held_round(c);
        if (v != PROTO_PASS)
            return v;
    }
    return PROTO_PASS;
}

// The three moments of a reset request the client makes, each timed:
// ResetStream on an idle server, a reset request in the middle of
// decoding (a unit not yet answered, pictures on their way), and one with
// pictures waiting and a QorDone held back. Each ack's time goes to
// `acks` (ms); 0, or -1.
static int proto_resets(ProtoCtx *c, double acks[3]) {
    const ProtoSample *s = proto_begin_picked(c);
    if (!s)
        return -1;
    acks[0] = c->ack_ms;
    const PcPlay some = {1, 2, proto_half(s), 0, PROTO_HOLD_MS};
    if (pc_play(c, &some) == PLAY_FAULT)
        return -1;
    // One more unit, and the reset request before its answer.
    const uint8_t *unit;
    uint32_t length;
    if (c->command == PROTO_NO_COMMAND && proto_units_next(&c->cursor, &unit, &length) == 0 &&
        pc_unit(c, unit, length, length) != 0)
        return -1;
    if (pc_reset(c) != 0)
        return -1;
    acks[1] = c->ack_ms;
    if (pc_begin(c, s->kind) != 0 || proto_hold_done(c) < 0)
        return -1;
    if (pc_reset(c) != 0)
        return -1;
    acks[2] = c->ack_ms;
    proto_note(&c->link, "acknowledgements: %.1f, %.1f and %.1f ms", acks[0], acks[1], acks[2]);
    return 0;
}

ProtoVerdict proto_case_reset_idle(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s || proto_whole(c, s) != 0)
        return PROTO_FAIL;
    c->sample = s;
    // ResetStream after a whole stream, then a reset request alone.
    if (pc_begin(c, s->kind) != 0 || pc_reset(c) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

ProtoVerdict proto_case_reset_busy(ProtoCtx *c) {
    double acks[3];
    return proto_resets(c, acks) == 0 ? PROTO_PASS : PROTO_FAIL;
}

ProtoVerdict proto_case_reset_waiting(ProtoCtx *c) {
    const ProtoSample *s = proto_begin_picked(c);
    if (!s || proto_fill(c, proto_half(s)) != 0)
        return PROTO_FAIL;
    // Pictures wait, and the next unit's QorDone is held back again.
    if (proto_hold_done(c) < 0 || pc_reset(c) != 0)
        return PROTO_FAIL;
    return PROTO_PASS;
}

// The client looks every 100 ms: a slower acknowledgement costs each of
// its sessions a pause.
#define PROTO_FAST_ACK_MS 100.0

ProtoVerdict proto_case_reset_fast(ProtoCtx *c) {
    double acks[3];
    static const char *const what[3] = {"ResetStream's",
                                        "a reset request's in the middle of "
                                        "decoding",
                                        "a reset request's with a QorDone held back"};
    if (proto_resets(c, acks) != 0)
        return PROTO_FAIL;
    for (int i = 0; i < 3; i++)
        if (acks[i] > PROTO_FAST_ACK_MS)
            return proto_fail(c, "%s acknowledgement took %.1f ms, more than %.0f ms", what[i],
                              acks[i], PROTO_FAST_ACK_MS);
    return PROTO_PASS;
}

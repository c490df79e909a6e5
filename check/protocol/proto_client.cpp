// zendral-check --protocol: the client's moves.
#include "check/protocol/proto_client.h"

#include <stdio.h>
#include <string.h>

// The slice of a wait between two looks at the server's presence, in ms.
#define PC_SLICE_MS 100u

// Each move writes the shared block or sets an event, and the server's answers come back through
// pc_pump, which hands a signal to pc_took to judge and count. c->command holds the one command
// still unanswered and c->carry->outstanding the one picture request still unanswered. pc_play,
// pc_drain, pc_await_done and pc_quiet are loops around pc_pump that differ in what a timeout or a
// picture means to them. pc_begin has to come first, since it sets the cursor and counters the
// others go by.
static const char *pc_command_name(uint32_t command) {
    return command == DecodeUnit    ? "DecodeUnit"
           : command == EndOfStream ? "EndOfStream"
           : command == ResetStream ? "ResetStream"
                                    : "no command";
}

// Polls, because a wait on an event reports that it is set, not that it was cleared. -1 stands
// both for the limit and for a server that has gone; pc_no_ack looks again to tell them apart.
int pc_await_ack(ProtoCtx *c, uint32_t limit_ms) {
    ProtoLink *l = &c->link;
    proto_set(l, PROTO_STOP);
    const uint64_t start = plat_monotonic_ns();
    for (uint32_t look = 0;; look++) {
        if (!proto_stop_set(l)) {
            c->ack_ms = (double)(plat_monotonic_ns() - start) / 1e6;
            proto_note(l, "QorStopDecoding cleared %.1f ms after the request", c->ack_ms);
            return 0;
        }
        // Tested after the look, so even a limit of 0 gets one look.
        if ((plat_monotonic_ns() - start) / 1000000u >= limit_ms)
            return -1;
        // Looks 0, 100, 200 and so on also check the server, so one that has gone does not cost
        // the whole limit.
        if (look % PC_SLICE_MS == 0 && proto_server_gone(l))
            return -1;
        plat_sleep_ms(1);
    }
}

// After an acknowledgement: a QorDone the server sent before it (for the
// ResetStream, or one it had held back) is allowed and taken.
static void pc_after_ack(ProtoCtx *c) {
    // Left set, this QorDone would make the next pc_send fail as a second answer.
    proto_take(&c->link, PROTO_DONE);
    c->command = PROTO_NO_COMMAND;
}

// Returns -1 so that callers can return it directly. The message names PROTO_ACK_LIMIT_MS, so the
// failed wait must have used that limit.
static int pc_no_ack(ProtoCtx *c, const char *what) {
    if (proto_server_gone(&c->link))
        proto_fail(c, "the server has gone (after %s)", what);
    else
        proto_fail(c, "%s was not acknowledged: QorStopDecoding still set %u ms after it was set",
                   what, PROTO_ACK_LIMIT_MS);
    return -1;
}

// An unanswered picture request stays outstanding, so a picture of the next session can answer it.
// The picture and unit counts stay too, for cases that compare them after the reset.
int pc_reset(ProtoCtx *c) {
    if (pc_await_ack(c, PROTO_ACK_LIMIT_MS) != 0)
        return pc_no_ack(c, "a reset request");
    pc_after_ack(c);
    c->session_open = 0;
    return 0;
}

// c->sample must be set before the call: the cursor starts on it, and NULL gives a session without
// units. The counters are reset only after the acknowledgement, so a failed begin leaves the old
// ones.
int pc_begin(ProtoCtx *c, uint32_t kind) {
    // A stopped session ends with a reset request before the next one, as
    // the client's Reset does: until then the command fields are the server's.
    if (c->command != PROTO_NO_COMMAND && pc_reset(c) != 0)
        return -1;
    SharedBlock *b = c->link.block;
    const ResetParams p = {1, 0, kind, {0, 0, 0, 0, 0, 0}};
    b->Command = ResetStream;
    b->UnitLength = 0;
    memcpy(b->UnitArea, &p, sizeof p);
    // Cleared before QorExec is set; the other way round, a quick answer could be wiped out.
    proto_clear(&c->link, PROTO_DONE);
    plat_event_set(c->link.events[PROTO_EXEC]);
    proto_note(&c->link, "set QorExec: ResetStream, kind %u", kind);
    if (pc_await_ack(c, PROTO_ACK_LIMIT_MS) != 0)
        return pc_no_ack(c, "ResetStream's reset request");
    pc_after_ack(c);
    // Another client's session came in between: the server dropped our
    // request left unanswered, so it is forgotten and asked anew.
    if (c->carry->outstanding && b->ClientProcessId != c->pid) {
        proto_note(&c->link, "ClientProcessId %u in the block: our old request was dropped",
                   b->ClientProcessId);
        // Were it left at 1, pc_ask would return without signalling and no new request would go
        // out.
        c->carry->outstanding = 0;
    }
    // Written only after the comparison above, which needs the id the last client left here.
    b->ClientProcessId = c->pid;
    c->session_open = 1;
    c->pictures = 0;
    c->units = 0;
    c->interlaced = 0;
    c->answered_once = 0;
    if (c->sample)
        proto_units_begin(&c->cursor, c->sample->data, c->sample->size);
    else
        proto_units_begin(&c->cursor, NULL, 0);
    return 0;
}

// The caller has filled in the block's fields by now, because setting QorExec hands them to the
// server. On -1 nothing was sent and c->command is unchanged.
static int pc_send(ProtoCtx *c, uint32_t command, const char *what) {
    if (proto_take(&c->link, PROTO_DONE)) {
        proto_fail(c,
                   "QorDone stood set before %s was sent: the last command was answered twice, "
                   "or a QorDone came for none",
                   what);
        return -1;
    }
    proto_clear(&c->link, PROTO_DONE);
    plat_event_set(c->link.events[PROTO_EXEC]);
    proto_note(&c->link, "set QorExec: %s", what);
    c->command = command;
    return 0;
}

// The copy is cut at UNIT_AREA_SIZE but length_word is written as given, so a case can announce a
// length other than the one copied.
int pc_unit(ProtoCtx *c, const uint8_t *unit, uint32_t length, uint32_t length_word) {
    SharedBlock *b = c->link.block;
    b->Command = DecodeUnit;
    memcpy(b->UnitArea, unit, length < UNIT_AREA_SIZE ? length : UNIT_AREA_SIZE);
    b->UnitLength = length_word;
    char what[64];
    // c->units counts answered units, so the one going out is the next: the first is named
    // DecodeUnit 1.
    snprintf(what, sizeof what, "DecodeUnit %u of %u bytes", c->units + 1, length_word);
    return pc_send(c, DecodeUnit, what);
}

int pc_end(ProtoCtx *c) {
    c->link.block->Command = EndOfStream;
    return pc_send(c, EndOfStream, "EndOfStream");
}

// With at most one request outstanding, loops can call this on each turn; pc_took clears the flag
// when the picture is taken.
void pc_ask(ProtoCtx *c) {
    if (c->carry->outstanding)
        return;
    c->carry->outstanding = 1;
    proto_set(&c->link, PROTO_REQUESTED);
}

// The FrameHeader of a picture just taken, against the picture area and
// the session's sample. 0, or -1 (recorded).
static int pc_check_picture(ProtoCtx *c) {
    // Copied once, so that the checks and the messages use the same values while the block stays
    // shared.
    const SharedFrameHeader h = c->link.block->FrameHeader;
    proto_note(&c->link, "picture %u: %u x %u, pitch %u, interlaced %u", c->pictures, h.Width,
               h.Height, h.Pitch, h.Interlaced);
    // The first test that matches names the fault. The product is taken in 64 bits because a wild
    // Pitch could overflow 32. A pitch of 2048 with height 1088 gives 3,342,336 bytes and just
    // fits; a pitch of 2049 gives 3,343,968 and does not.
    const char *bad = h.Width == 0 || h.Height == 0 ? "an empty picture"
                      : h.Width > PICTURE_MAX_WIDTH || h.Height > PICTURE_MAX_HEIGHT
                          ? "larger than the client's 2048 x 1088"
                      : h.Pitch < h.Width ? "a pitch below the width"
                      : (uint64_t)h.Pitch * h.Height * 3 / 2 > PICTURE_AREA_SIZE
                          ? "Pitch x Height x 3/2 beyond the 3,342,336-byte picture area"
                          : NULL;
    // With check_headers off a bad header is only noted, but the comparison with the sample's size
    // below still applies.
    if (bad && c->check_headers) {
        proto_fail(c, "picture %u's FrameHeader (%u x %u, pitch %u) does not fit: %s", c->pictures,
                   h.Width, h.Height, h.Pitch, bad);
        return -1;
    }
    c->interlaced += h.Interlaced != 0;
    const ProtoSample *s = c->sample;
    if (s && (h.Width != s->width || h.Height != s->height)) {
        proto_fail(c,
                   "picture %u is %u x %u in a session of %s, whose pictures are %u x %u: a "
                   "picture that is not this session's",
                   c->pictures, h.Width, h.Height, s->name, s->width, s->height);
        return -1;
    }
    return 0;
}

// One signal of the server, taken: what it means here.
static int pc_took(ProtoCtx *c, int done) {
    if (done) {
        if (c->command == PROTO_NO_COMMAND) {
            proto_fail(c, "QorDone was set while no command waited for it");
            return PC_FAULT;
        }
        // EndOfStream's answer is not a unit. This has to read c->command before the next line
        // clears it.
        c->units += c->command == DecodeUnit;
        c->command = PROTO_NO_COMMAND;
        // From here on pc_pump also listens for pictures nobody asked for.
        c->answered_once = 1;
        return PC_DONE;
    }
    if (!c->carry->outstanding) {
        proto_fail(c, "QorAvailable was set while no picture request was outstanding: an "
                      "answer never asked for");
        return PC_FAULT;
    }
    c->carry->outstanding = 0;
    if (pc_check_picture(c) != 0)
        return PC_FAULT;
    // Counted after the check, so the messages number pictures from 0 and a rejected one is not
    // counted.
    c->pictures++;
    return PC_PICTURE;
}

int pc_pump(ProtoCtx *c, uint32_t ms) {
    // A picture first: a server sets QorAvailable for a stream's last
    // picture and then EndOfStream's QorDone, and both may stand set.
    static const ProtoEvent list[2] = {PROTO_AVAILABLE, PROTO_DONE};
    // Until a session's first command is answered, an answer that another
    // client left untaken may still stand: the server withdraws it once it
    // sees our ClientProcessId. Only our own request's answer counts then.
    const int listen_all = c->carry->outstanding || c->answered_once;
    const uint64_t until = plat_monotonic_ns() + (uint64_t)ms * 1000000u;
    for (;;) {
        const uint64_t now = plat_monotonic_ns();
        // Rounded down to whole milliseconds; at 0 the events still get one look before
        // PC_TIMEOUT.
        uint32_t left = now >= until ? 0 : (uint32_t)((until - now) / 1000000u);
        const uint32_t slice = left < PC_SLICE_MS ? left : PC_SLICE_MS;
        int32_t r = listen_all ? proto_wait(&c->link, 2, list, slice)
                               : proto_wait(&c->link, 1, list + 1, slice);
        // When only QorDone is listened for, its index is 0; in the full list it is 1.
        if (r >= 0)
            return pc_took(c, !listen_all || r == 1);
        if (r == PLAT_WAIT_FAILED) {
            proto_fail(c, "a wait on the server's events failed: %s", plat_last_error());
            return PC_FAULT;
        }
        if ((plat_monotonic_ns() - c->link.start_ns) / 1000000000u > PROTO_CASE_LIMIT_S) {
            proto_fail(c, "the case ran longer than %u s", PROTO_CASE_LIMIT_S);
            return PC_FAULT;
        }
        // Looked at only after a wait that brought nothing, so a signal set before the server went
        // is taken first.
        if (proto_server_gone(&c->link)) {
            proto_fail(c, "the server has gone (waiting for %s)",
                       c->command != PROTO_NO_COMMAND ? "QorDone" : "a picture");
            return PC_FAULT;
        }
        if (left == 0)
            return PC_TIMEOUT;
    }
}

// One deadline covers the whole wait, so a picture on the way does not extend it. It asks for no
// pictures itself.
int pc_await_done(ProtoCtx *c, uint32_t ms) {
    const uint64_t until = plat_monotonic_ns() + (uint64_t)ms * 1000000u;
    for (;;) {
        const uint64_t now = plat_monotonic_ns();
        const int r = pc_pump(c, now >= until ? 0 : (uint32_t)((until - now) / 1000000u));
        if (r != PC_PICTURE)
            return r;
    }
}

// The next move of pc_play while no command waits: the next unit, the
// EndOfStream, or the end (1).
static int pc_play_next(ProtoCtx *c, const PcPlay *how, ProtoUnits *u, int *fed, int *ended) {
    // c->units counts the whole session, not this pc_play call: with unit_max 1 and one unit
    // already answered, nothing more is fed.
    if (!*fed && (how->unit_max == 0 || c->units < how->unit_max)) {
        const uint8_t *unit;
        uint32_t length;
        if (proto_units_next(u, &unit, &length) == 0)
            return pc_unit(c, unit, length, length) != 0 ? -1 : 0;
    }
    if (!*fed) {
        *fed = 1;
        // A limit on units leaves EndOfStream out even when `end` is set. Once it is sent, *fed is
        // 1, so the call after its QorDone ends the play.
        if (how->end && how->unit_max == 0)
            return pc_end(c) != 0 ? -1 : 0;
    }
    *ended = 1;
    return 1;
}

// Feeding goes on from c->cursor, so a second call in a session continues after the last unit
// sent. A command still waiting on entry is waited for before anything is sent.
int pc_play(ProtoCtx *c, const PcPlay *how) {
    ProtoUnits *u = &c->cursor;
    int fed = 0, ended = 0;
    for (;;) {
        if (c->command == PROTO_NO_COMMAND) {
            int r = pc_play_next(c, how, u, &fed, &ended);
            if (r < 0)
                return PLAY_FAULT;
            if (ended)
                return PLAY_ENDED;
        }
        const int asking = how->take && (how->take_max == 0 || c->pictures < how->take_max);
        if (asking)
            pc_ask(c);
        // While pictures are asked for, silence is a failure after PROTO_STALL_MS. Once take_max
        // is reached, or without `take`, silence for hold_ms means PLAY_HELD, with c->command left
        // set for pc_drain or pc_reset to settle.
        const int r = pc_pump(c, asking ? PROTO_STALL_MS : how->hold_ms);
        if (r == PC_FAULT)
            return PLAY_FAULT;
        if (r == PC_TIMEOUT && !asking)
            return PLAY_HELD;
        if (r == PC_TIMEOUT) {
            proto_fail(c, "neither QorDone for %s nor a picture came within %u ms",
                       pc_command_name(c->command), PROTO_STALL_MS);
            return PLAY_FAULT;
        }
    }
}

// Also settles a held DecodeUnit, and returns at once when no command waits. Each picture taken
// starts the PROTO_STALL_MS limit anew.
int pc_drain(ProtoCtx *c) {
    while (c->command != PROTO_NO_COMMAND) {
        pc_ask(c);
        const int r = pc_pump(c, PROTO_STALL_MS);
        if (r == PC_FAULT)
            return PLAY_FAULT;
        if (r == PC_TIMEOUT) {
            proto_fail(c,
                       "%s's QorDone did not come within %u ms while every picture was asked "
                       "for (%u taken)",
                       pc_command_name(c->command), PROTO_STALL_MS, c->pictures);
            return PLAY_FAULT;
        }
    }
    return PLAY_ENDED;
}

int pc_quiet(ProtoCtx *c, uint32_t ms) {
    const uint64_t until = plat_monotonic_ns() + (uint64_t)ms * 1000000u;
    // A picture that answers our own request is accepted and counted, and listening goes on. The
    // added 1 ms keeps the last fraction of a millisecond from becoming a run of zero-length
    // waits.
    for (uint64_t now = plat_monotonic_ns(); now < until; now = plat_monotonic_ns())
        if (pc_pump(c, (uint32_t)((until - now) / 1000000u) + 1) == PC_FAULT)
            return -1;
    return 0;
}

// zendral-check --protocol: sessions, and which pictures and requests
// belong to whom.
#include "check/protocol/proto_cases.h"

#include "check/protocol/proto_steps.h"

#include <stdio.h>

// Session A leaves pictures waiting; session B (another size where the
// server decodes one) must get exactly its own. `stop`: A ends with a
// reset request alone, and a request asked then must not be answered
// before B begins.
static ProtoVerdict proto_two_sessions(ProtoCtx *c, int stop) {
    const ProtoSample *a = proto_pick(c, NULL);
    if (!a)
        return PROTO_FAIL;
    const ProtoSample *b = proto_pick(c, a);
    if (c->failed)
        return PROTO_FAIL;
    b = b ? b : a; // one kind only: the count still tells the sessions apart
    c->sample = a;
    // A picture handed out and more waiting: a server that keeps either
    // across the session's end shows it to B.
    if (pc_begin(c, a->kind) != 0 || proto_fill(c, proto_half(a)) != 0 ||
        (c->pictures == 0 && proto_take_one(c) != 0))
        return PROTO_FAIL;
    while (c->carry->outstanding && c->command == PROTO_NO_COMMAND)
        if (proto_take_one(c) != 0) // the request a held QorDone's release left
            return PROTO_FAIL;
    proto_note(&c->link, "session A (%s): %u pictures taken, more waiting", a->name, c->pictures);
    const uint32_t taken = c->pictures;
    if (stop) {
        const PcPlay more = {0, 0, 0, 0, PROTO_HOLD_MS};
        if (pc_play(c, &more) == PLAY_FAULT || pc_reset(c) != 0)
            return PROTO_FAIL;
        // The request belongs to the stopped session: nothing may answer it
        // until B brings pictures of its own.
        c->sample = b;
        pc_ask(c);
        if (pc_quiet(c, PROTO_QUIET_MS) != 0)
            return PROTO_FAIL;
        if (c->pictures > taken)
            return proto_fail(c, "a picture came after the reset request, before the next "
                                 "session began: a picture of the stopped session");
    }
    return proto_whole(c, b) == 0 ? PROTO_PASS : PROTO_FAIL;
}

ProtoVerdict proto_case_session_reset_stream(ProtoCtx *c) {
    return proto_two_sessions(c, 0);
}

ProtoVerdict proto_case_session_stopped(ProtoCtx *c) {
    return proto_two_sessions(c, 1);
}

ProtoVerdict proto_case_session_empty(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    c->sample = NULL;
    if (pc_begin(c, s->kind) != 0 || pc_end(c) != 0)
        return PROTO_FAIL;
    const int r = pc_await_done(c, PROTO_STALL_MS);
    if (r == PC_FAULT)
        return PROTO_FAIL;
    if (r != PC_DONE)
        return proto_fail(c, "EndOfStream of a session without units had no QorDone within %u ms",
                          PROTO_STALL_MS);
    if (pc_quiet(c, PROTO_QUIET_MS) != 0)
        return PROTO_FAIL;
    return proto_whole(c, s) == 0 ? PROTO_PASS : PROTO_FAIL;
}

ProtoVerdict proto_case_session_held_request(ProtoCtx *c) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    // A whole stream leaves our last request unanswered: the next session's
    // first picture answers it, and we do not ask again.
    if (proto_whole(c, s) != 0)
        return PROTO_FAIL;
    // The client's display thread asks for the next picture after the
    // last one; its answer is the next session's first picture.
    pc_ask(c);
    proto_note(&c->link, "a request is left unanswered; the next session must answer it");
    return proto_whole(c, s) == 0 ? PROTO_PASS : PROTO_FAIL;
}

// Another client (this program in `role`) leaves what the role says, and is
// killed; then this client's session of `s` must see nothing of it and get
// every picture of its own: none before it asks, one per request.
static ProtoVerdict proto_after_other(ProtoCtx *c, const char *role) {
    const ProtoSample *s = proto_pick(c, NULL);
    if (!s)
        return PROTO_FAIL;
    if (!c->host || !c->host->start_client)
        return proto_na(c, "another client cannot be started here");
    char why[200], arg[40];
    snprintf(arg, sizeof arg, "%s:%u", role, proto_sample_index(s));
    proto_note(&c->link, "starting another client (%s)", arg);
    if (c->host->start_client(c->host->ctx, arg, why, sizeof why) != 0)
        return proto_na(c, "the other client did not get going: %s", why);
    c->host->kill_client(c->host->ctx);
    proto_note(&c->link, "the other client was killed");
    c->sample = s;
    if (pc_begin(c, s->kind) != 0)
        return PROTO_FAIL;
    // Units with pictures in them, none asked for: an answer now is one to
    // the other client's request.
    if (proto_fill(c, proto_half(s)) != 0 || pc_quiet(c, PROTO_QUIET_MS) != 0)
        return PROTO_FAIL;
    if (proto_play_rest(c) != 0)
        return PROTO_FAIL;
    if (c->pictures != s->pictures)
        return proto_fail(c,
                          "%u pictures of %s were handed out after the other client, a "
                          "decoder makes %u",
                          c->pictures, s->name, s->pictures);
    return PROTO_PASS;
}

ProtoVerdict proto_case_session_gone_request(ProtoCtx *c) {
    return proto_after_other(c, PROTO_ROLE_ASK);
}

ProtoVerdict proto_case_session_gone_answer(ProtoCtx *c) {
    return proto_after_other(c, PROTO_ROLE_UNTAKEN);
}

ProtoVerdict proto_case_session_killed(ProtoCtx *c) {
    return proto_after_other(c, PROTO_ROLE_FEED);
}

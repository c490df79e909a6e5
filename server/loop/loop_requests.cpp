// Which session a picture request belongs to.
//
// A request is the session's in force when its QorRequested came. One that
// is still unanswered when the next session starts is held until that
// session's first command shows its ClientProcessId: the same client (a
// display thread that goes on, or the successor of a stopped one, which does
// not ask again) gets its answer from the new session; a request of another,
// departed client is dropped, so its answer can never land in the picture
// fields while the new client reads them. An answer that a departed client
// never took is withdrawn the same way. docs/protocol.md states the rule.
#include "server/loop/loop_fault.h"
#include "server/loop/loop_state.h"
#include "server/record.h"

#include <inttypes.h>

void loop_request_taken(LoopState *s) {
    LoopRequest *r = &s->request;
    if (r->pending) {
        // A second requester while one waits: the auto-reset event merged
        // their signals, and the one answer goes to whoever asked last.
        r->merged = 1;
        r->earlier = 0;
        return;
    }
    r->pending = 1;
    r->earlier = 0;
    r->merged = 0;
}

void loop_session_boundary(LoopState *s) {
    LoopRequest *r = &s->request;
    if (r->pending && !r->earlier) {
        r->earlier = 1;
        r->owner_known = s->client_known && !r->merged;
        r->owner = s->client;
    }
    if (s->answered) {
        s->answer_owner_known = s->client_known;
        s->answer_owner = s->client;
        s->answered = 0;
    }
    s->client_known = 0;
}

// An answer of an earlier session that another client never took would end
// the new client's first wait at once, while the server writes the answer
// to its own request. Nothing has been answered in this session yet, so a
// QorAvailable still set is that old one.
static void loop_withdraw_answer(LoopState *s, uint32_t client) {
    int withdraw = !s->answered && s->answer_owner_known && s->answer_owner != client;
    if (loop_fault(s, LOOP_FAULT_WITHDRAW, (uint32_t)withdraw, 0) &&
        plat_wait_one(s->available, 0) == 0) {
        record_line("answer-withdrawn pid=%" PRIu32 " new-pid=%" PRIu32, s->answer_owner, client);
    }
    s->answer_owner_known = 0;
}

void loop_session_client(LoopState *s, uint32_t client) {
    if (s->client_known) {
        return;
    }
    s->client_known = 1;
    s->client = client;
    loop_withdraw_answer(s, client);
    LoopRequest *r = &s->request;
    if (!r->pending || !r->earlier) {
        return;
    }
    if (loop_fault(s, LOOP_FAULT_DROP_EARLY, r->owner_known && r->owner != client, 0)) {
        record_line("request-dropped pid=%" PRIu32 " new-pid=%" PRIu32, r->owner, client);
        r->pending = 0;
    }
    r->earlier = 0;
}

int loop_request_answerable(const LoopState *s) {
    return s->request.pending && !s->request.earlier;
}

void loop_request_answered(LoopState *s) {
    s->request.pending = 0;
    s->answered = 1;
}

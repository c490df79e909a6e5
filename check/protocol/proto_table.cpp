// zendral-check --protocol: the battery, one row per obligation of
// docs/protocol.md, in the order they run.
#include "check/protocol/proto_cases.h"

#include "check/model/check_exit.h"

#include <stdio.h>
#include <string.h>

// Holds the battery as one constant table, hands out its rows by index, matches them against a
// pattern and turns a finished run's totals into an exit code. Each row ties an id and the
// obligation's wording to the function that checks it, so a caller can list, select and run cases
// without knowing them by name. Nothing here runs a case or changes state; the totals come in from
// the caller.
#define SIGNALS "What the server must do"
#define SESSIONS "Sessions: which pictures and requests belong to whom"
#define END "The end of a stream"
#define LAYOUT "Block layout"
#define ORDER "The order of signals"

// The part of an id before the slash is its group, which proto_case_named relies on, so a new row
// needs an id of the form group/number. The row count follows from the array's size and needs no
// edit.
static const ProtoCase proto_table[] = {
    {"objects/1", "Names", "the block QorSharedMem, at least 13,828,120 bytes", 0,
     proto_case_block},
    {"objects/2", "Names", "the five events, QorStopDecoding manual-reset, the others auto-reset",
     0, proto_case_events},
    {"stream/1", ORDER, "the H.264 sample: every picture, each of its size", 0,
     proto_case_stream_avc},
    {"stream/2", ORDER, "the MPEG-1 sample: every picture, each of its size", 0,
     proto_case_stream_mpeg1},
    {"stream/3", ORDER, "the MPEG-2 sample: every picture, each of its size", 0,
     proto_case_stream_mpeg2},
    {"stream/4", ORDER, "the interlaced MPEG-2 sample: every picture, marked interlaced", 0,
     proto_case_stream_interlaced},
    {"picture/1", LAYOUT, "every FrameHeader fits the picture area and the client's buffers", 0,
     proto_case_headers},
    {"done/1", SIGNALS, "every DecodeUnit answered with QorDone exactly once", 0,
     proto_case_done_units},
    {"done/2", SIGNALS, "EndOfStream answered with QorDone exactly once", 0, proto_case_done_end},
    {"done/3", SIGNALS,
     "a held-back QorDone goes out before the reset acknowledgement, never "
     "after",
     0, proto_case_done_held},
    {"reset/1", SIGNALS, "ResetStream and a reset request acknowledged within 3.1 s", 0,
     proto_case_reset_idle},
    {"reset/2", SIGNALS, "a reset request in the middle of decoding acknowledged within 3.1 s", 0,
     proto_case_reset_busy},
    {"reset/3", SIGNALS, "a reset request with pictures waiting acknowledged within 3.1 s", 0,
     proto_case_reset_waiting},
    {"reset/4", SIGNALS, "every reset request acknowledged within 100 ms, the client's poll step",
     1, proto_case_reset_fast},
    {"session/1", SESSIONS, "no picture of an earlier session after ResetStream", 0,
     proto_case_session_reset_stream},
    {"session/2", SESSIONS,
     "a session stopped in the middle, then a new one: no picture of "
     "the stopped one",
     0, proto_case_session_stopped},
    {"session/3", SESSIONS, "a session without units, then a whole one", 0,
     proto_case_session_empty},
    {"session/4", SESSIONS,
     "a request of a client that is gone is dropped, never answered into "
     "the next client's session",
     0, proto_case_session_gone_request},
    {"session/5", SESSIONS, "an answer a gone client never took is withdrawn", 0,
     proto_case_session_gone_answer},
    {"session/6", SESSIONS, "a client killed in the middle of a session, then another client", 0,
     proto_case_session_killed},
    {"session/7", SESSIONS,
     "a request left at a stream's end is answered by the same client's "
     "next session",
     0, proto_case_session_held_request},
    {"request/1", SESSIONS, "a request answered once, never twice", 0, proto_case_request_once},
    {"request/2", SESSIONS, "no answer never asked for, with pictures waiting", 0,
     proto_case_request_unasked},
    {"request/3", SESSIONS,
     "the picture fields left alone between QorAvailable and the next "
     "QorRequested",
     0, proto_case_request_fields},
    {"end/1", END, "EndOfStream's QorDone only after the last picture was handed out", 0,
     proto_case_end},
    {"unit/1", LAYOUT, "a unit of the full UnitArea length (10,485,756 bytes)", 0,
     proto_case_unit_full},
    {"unit/2", SIGNALS, "a UnitLength beyond UnitArea read no further than the area", 0,
     proto_case_unit_beyond},
};

const ProtoCase *proto_case_at(uint32_t i) {
    // An index past the end gives NULL, so a caller may also walk from 0 until NULL comes back.
    return i < proto_case_count() ? &proto_table[i] : NULL;
}

uint32_t proto_case_count(void) {
    return (uint32_t)(sizeof proto_table / sizeof proto_table[0]);
}

// A pattern selects either one case by its full id or a whole group by the bare group name.
// "reset" takes reset/1 to reset/4, while "reset/1" takes that row alone.
int proto_case_named(const ProtoCase *pc, const char *pattern) {
    if (strcmp(pc->id, pattern) == 0)
        return 1;
    const size_t n = strlen(pattern);
    // The slash test on the id stops partial names: "res" agrees with the first three bytes of
    // "reset/1", but the next byte is 'e', so it does not match. Reading id[n] stays within the
    // string because strncmp has already matched n bytes. An empty pattern matches nothing, as no
    // id begins with a slash.
    return strchr(pattern, '/') == NULL && strncmp(pc->id, pattern, n) == 0 && pc->id[n] == '/';
}

int proto_run_exit(int worst, uint32_t cases, uint32_t decided, uint32_t reached) {
    // Tested first, so it overrides `worst`: when cases were run and none reached a server, their
    // verdicts say nothing about one.
    if (cases > 0 && reached == 0)
        return CHECK_EXIT_NO_SERVER;
    // Only a good result is downgraded. With 3 cases, 3 reached and 0 decided, CHECK_EXIT_OK
    // becomes CHECK_EXIT_UNCHECKED, while any other `worst` is returned as it is. A run of 0 cases
    // also ends here.
    return worst == CHECK_EXIT_OK && decided == 0 ? CHECK_EXIT_UNCHECKED : worst;
}

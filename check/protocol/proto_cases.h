// zendral-check --protocol: the case functions behind the table
// (proto_table.cpp), and the roles of the other client some cases start.
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_CASES_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_CASES_H

#include "check/protocol/proto_case.h"

// The other client's roles (proto_child.cpp): where it stands when it
// reports ready and is killed.
#define PROTO_ROLE_ASK "ask"         // one unit sent, a picture request left unanswered
#define PROTO_ROLE_UNTAKEN "untaken" // a picture answered that it never takes
#define PROTO_ROLE_FEED "feed"       // in the middle of a stream, a QorDone held back
// The event the other client sets when it stands there (beside the
// server's objects, not part of the protocol).
#define PROTO_READY_EVENT "QorCheckClientReady"

// Runs the other client in `role` against the server of this object
// session: reports ready, then waits to be killed (a minute at most). The
// exit code: 0, or 1 with a message on stderr.
int proto_child_main(const char *role);

// proto_cases_signals.cpp
ProtoVerdict proto_case_block(ProtoCtx *c);
ProtoVerdict proto_case_events(ProtoCtx *c);
ProtoVerdict proto_case_done_units(ProtoCtx *c);
ProtoVerdict proto_case_done_end(ProtoCtx *c);
ProtoVerdict proto_case_done_held(ProtoCtx *c);
ProtoVerdict proto_case_reset_idle(ProtoCtx *c);
ProtoVerdict proto_case_reset_busy(ProtoCtx *c);
ProtoVerdict proto_case_reset_waiting(ProtoCtx *c);
ProtoVerdict proto_case_reset_fast(ProtoCtx *c);
// proto_cases_sessions.cpp
ProtoVerdict proto_case_session_reset_stream(ProtoCtx *c);
ProtoVerdict proto_case_session_stopped(ProtoCtx *c);
ProtoVerdict proto_case_session_empty(ProtoCtx *c);
ProtoVerdict proto_case_session_gone_request(ProtoCtx *c);
ProtoVerdict proto_case_session_gone_answer(ProtoCtx *c);
ProtoVerdict proto_case_session_killed(ProtoCtx *c);
ProtoVerdict proto_case_session_held_request(ProtoCtx *c);
// proto_cases_pictures.cpp
ProtoVerdict proto_case_request_once(ProtoCtx *c);
ProtoVerdict proto_case_request_unasked(ProtoCtx *c);
ProtoVerdict proto_case_request_fields(ProtoCtx *c);
ProtoVerdict proto_case_end(ProtoCtx *c);
ProtoVerdict proto_case_headers(ProtoCtx *c);
ProtoVerdict proto_case_unit_full(ProtoCtx *c);
ProtoVerdict proto_case_unit_beyond(ProtoCtx *c);
ProtoVerdict proto_case_stream_avc(ProtoCtx *c);
ProtoVerdict proto_case_stream_mpeg1(ProtoCtx *c);
ProtoVerdict proto_case_stream_mpeg2(ProtoCtx *c);
ProtoVerdict proto_case_stream_interlaced(ProtoCtx *c);

#endif

// zendral-check --protocol: moves several cases share, made of the
// client's (proto_client.h).
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_STEPS_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_STEPS_H

#include "check/protocol/proto_client.h"

// How long a QorDone may be late before a case takes it as held back, in
// ms: long enough for a slow decoder's answer, short enough for a battery.
#define PROTO_HOLD_MS 500u

// A sample the server decodes, other than one of `unlike`'s size (NULL:
// any), in the order MPEG-2, MPEG-1, H.264, interlaced MPEG-2. A sample not
// yet known is tried first with a session of its own. NULL when the server
// decodes none (a failure is recorded then, unless `unlike` was given).
const ProtoSample *proto_pick(ProtoCtx *c, const ProtoSample *unlike);

// A whole session of `s`: ResetStream, every unit with every picture
// asked for, EndOfStream and its QorDone. Then the count must be the
// sample's, or it is a failure. 0, or -1.
int proto_whole(ProtoCtx *c, const ProtoSample *s);

// The session's sample fed to its end with every picture asked for, then
// EndOfStream and the pictures still to come taken. 0, or -1 (the failure
// recorded).
int proto_play_rest(ProtoCtx *c);

// `s` in a session of its own, every unit, EndOfStream and every picture
// asked for to the end; nothing counted. 0, or -1 (the failure recorded).
int proto_play_whole(ProtoCtx *c, const ProtoSample *s);

// A sample the server decodes (proto_pick), made the context's sample and
// its session begun. NULL when none is, or the session does not begin
// (the failure recorded).
const ProtoSample *proto_begin_picked(ProtoCtx *c);

// Feeds the session's units without asking for pictures until `units` were
// answered, or until a QorDone is held back; then takes pictures one at a
// time until the held QorDone comes. Afterwards no command waits and
// pictures may wait in the server. 0, or -1.
int proto_fill(ProtoCtx *c, uint32_t units);

// Takes one picture (asking for it), feeding the session's next units
// while it waits: 0, or -1 when none came in time.
int proto_take_one(ProtoCtx *c);

// Half of the sample's units, the fill of most cases.
uint32_t proto_half(const ProtoSample *s);

#endif

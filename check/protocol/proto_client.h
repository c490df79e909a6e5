// zendral-check --protocol: the client's moves, one call each, for the
// cases to put together: a session's ResetStream and its acknowledgement,
// a reset request, a command, a picture request, and the wait for what the
// server sends. Each checks what it sees against the protocol and records
// the first fault (proto_fail); every wait is bounded.
#ifndef ZENDRAL_CHECK_PROTOCOL_PROTO_CLIENT_H
#define ZENDRAL_CHECK_PROTOCOL_PROTO_CLIENT_H

#include "check/protocol/proto_case.h"

// The client's limit for a reset acknowledgement, in ms (31 looks 100 ms
// apart).
#define PROTO_ACK_LIMIT_MS 3100u
// How long an answer that the server has no reason to hold back may take
// before it counts as never given, in ms: generous, for slow decoders.
#define PROTO_STALL_MS 10000u
// A case's whole time in seconds: the bound against a server that answers
// without end (a picture per request whatever the units are is allowed).
#define PROTO_CASE_LIMIT_S 120u
// How long a case listens for a signal that must not come, in ms.
#define PROTO_QUIET_MS 300u

// Sends ResetStream for a stream of `kind` and its reset request, and
// waits for the acknowledgement. 0, or -1 (a failure recorded).
int pc_begin(ProtoCtx *c, uint32_t kind);
// A reset request alone, as the client's Reset: 0, or -1.
int pc_reset(ProtoCtx *c);
// Sets QorStopDecoding and waits for its clearing; 0 when it came within
// the limit (its time in c->ack_ms), else -1 (nothing recorded).
int pc_await_ack(ProtoCtx *c, uint32_t limit_ms);

// Writes DecodeUnit (a unit of `length` bytes, `length_word` in UnitLength)
// or EndOfStream and sets QorExec. The answer comes through pc_pump. 0, or
// -1 when a QorDone stood set already (a second answer to the last command).
int pc_unit(ProtoCtx *c, const uint8_t *unit, uint32_t length, uint32_t length_word);
int pc_end(ProtoCtx *c);

// Asks for a picture unless a request of ours is still unanswered.
void pc_ask(ProtoCtx *c);

// Results of pc_pump.
#define PC_DONE 1    // the command's QorDone came
#define PC_PICTURE 2 // a picture was taken (and checked)
#define PC_TIMEOUT 0 // nothing came in the time given
#define PC_FAULT (-1)
// Waits up to `ms` for the command's QorDone or a picture. A QorDone with
// no command waiting, a QorAvailable never asked for, a picture that does
// not fit the picture area or is not the session's sample's size, and a
// server that has gone are faults.
int pc_pump(ProtoCtx *c, uint32_t ms);

// Waits up to `ms` for the command's QorDone, taking any picture that
// answers a request of ours on the way. PC_DONE, PC_TIMEOUT or PC_FAULT.
int pc_await_done(ProtoCtx *c, uint32_t ms);

// How pc_play feeds a stream.
typedef struct PcPlay {
    int take;          // 1: ask for pictures while feeding
    uint32_t take_max; // with `take`: stop asking after this many (0: no limit)
    uint32_t unit_max; // stop once this many units were answered (0: every unit)
    int end;           // 1: EndOfStream after the last unit
    uint32_t hold_ms;  // without `take`: a QorDone this late counts as held back
} PcPlay;
// Results of pc_play.
#define PLAY_ENDED 0 // every unit asked for was answered (and EndOfStream, with `end`)
#define PLAY_HELD 1  // without `take`: a QorDone was held back hold_ms
#define PLAY_FAULT (-1)
// Feeds the session's sample (c->sample) from its first unit.
int pc_play(ProtoCtx *c, const PcPlay *how);

// Takes pictures until the EndOfStream sent has its QorDone (pictures are
// asked for all along). PLAY_ENDED or PLAY_FAULT.
int pc_drain(ProtoCtx *c);

// Listens `ms` for signals that must not come now: a QorDone while no
// command waits, or a QorAvailable while none was asked for. 0, or -1.
int pc_quiet(ProtoCtx *c, uint32_t ms);

#endif

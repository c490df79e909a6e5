// Points where a test build of the loop breaks one of the server's
// obligations on purpose, so that a test can show that the protocol battery
// of zendral-check sees the break (tests/protocol/ builds that server).
//
// zendral-server is built without ZSERVER_FAULTS: every hook below is then
// the identity (or "nothing of its own"), and the compiler drops it.
#ifndef ZENDRAL_SERVER_LOOP_LOOP_FAULT_H
#define ZENDRAL_SERVER_LOOP_LOOP_FAULT_H

#include "server/sources/backend.h"

#include <stdint.h>

struct LoopState;

// Each point filters one value the loop is about to act on; `detail` says
// more about where it stands.
typedef enum LoopFaultAt {
    LOOP_FAULT_EVENT_MODE, // value: 1 manual-reset; detail: 0 QorExec .. 4 QorAvailable
    LOOP_FAULT_DONE_HOLD,  // value: 1 hold the QorDone back; detail: its LoopDoneHold
    LOOP_FAULT_DONE_SET,   // value: 1 set QorDone now; detail: the LoopDoneHold it was owed for
    LOOP_FAULT_HELD_DONE,  // value: 1 send the held QorDone before the reset acknowledgement
    LOOP_FAULT_RESET_ACK,  // just before the acknowledgement (the hook may wait); value unused
    LOOP_FAULT_ACKED,      // after the acknowledgement; value unused
    LOOP_FAULT_SESSION,    // a session ends; detail: 0 ResetStream, 1 a reset request alone
    LOOP_FAULT_DROP_EARLY, // value: 1 drop the request of an earlier session, another client's
    LOOP_FAULT_WITHDRAW,   // value: 1 withdraw an answer another client never took
    LOOP_FAULT_UNIT,       // a DecodeUnit came; value: its UnitLength
    LOOP_FAULT_ANSWERED,   // a QorAvailable went out; value unused
    LOOP_FAULT_STEP,       // the end of one wait of the loop; value unused
} LoopFaultAt;

#ifdef ZSERVER_FAULTS
uint32_t loop_fault(struct LoopState *s, LoopFaultAt at, uint32_t value, uint32_t detail);
// Before the loop takes the next picture: 0 take it as usual; 1 a picture
// of the fault's own is in PictureArea and *info; -1 none now.
int loop_fault_picture(struct LoopState *s, ServerPictureInfo *info);
#else
static inline uint32_t loop_fault(struct LoopState *, LoopFaultAt, uint32_t value, uint32_t) {
    return value;
}
static inline int loop_fault_picture(struct LoopState *, ServerPictureInfo *) {
    return 0;
}
#endif

#endif

// The faulty test server's breaks: each one an obligation of the server's
// side of the protocol that the server breaks on purpose, everything else
// answered as zendral-server answers it.
#ifndef ZENDRAL_TESTS_PROTOCOL_FAULT_BREAKS_H
#define ZENDRAL_TESTS_PROTOCOL_FAULT_BREAKS_H

#include <stdint.h>

typedef enum FaultBreak {
    FAULT_NONE = 0,
    FAULT_SHORT_BLOCK,            // the block 4096 bytes short
    FAULT_STOP_AUTO_RESET,        // QorStopDecoding made auto-reset
    FAULT_AVAILABLE_MANUAL,       // QorAvailable made manual-reset
    FAULT_UNIT_DONE_DROPPED,      // a session's first DecodeUnit never answered
    FAULT_UNIT_DONE_TWICE,        // a session's first DecodeUnit answered twice
    FAULT_END_DONE_DROPPED,       // EndOfStream never answered
    FAULT_END_DONE_TWICE,         // EndOfStream answered twice
    FAULT_END_DONE_EARLY,         // EndOfStream answered before its last picture
    FAULT_HELD_DONE_AFTER_ACK,    // a held QorDone sent after the reset acknowledgement
    FAULT_HELD_DONE_NEVER,        // a held QorDone never sent
    FAULT_ACK_LATE,               // every reset request acknowledged after FAULT_LATE_MS
    FAULT_ACK_LATE_MID_DECODE,    // the same for a reset request alone after units
    FAULT_ACK_LATE_HELD,          // the same for a request with a QorDone held
    FAULT_ACK_SLOW,               // every reset request acknowledged after FAULT_SLOW_MS
    FAULT_STALE_AFTER_RESET,      // a session's last picture handed out again after ResetStream
    FAULT_STALE_AFTER_STOP,       // the same after a reset request alone
    FAULT_EMPTY_UNANSWERED,       // EndOfStream of a session without units never answered
    FAULT_DEAD_REQUEST,           // a departed client's request answered in the next session
    FAULT_LEFT_REQUEST_DROPPED,   // the same client's left request dropped in its next session
    FAULT_ANSWER_KEPT,            // an answer a departed client never took left standing
    FAULT_KILLED_STALLS,          // a session abandoned mid-stream stalls the next one
    FAULT_ANSWER_TWICE,           // every QorAvailable set a second time
    FAULT_ANSWER_UNASKED,         // a session's first picture handed out without a request
    FAULT_FIELDS_AFTER_ANSWER,    // the next picture written into the fields after an answer
    FAULT_HEADER_TOO_WIDE,        // a FrameHeader whose Width exceeds its Pitch
    FAULT_UNIT_FULL_CRASH,        // a unit of UnitArea's full length crashes the server
    FAULT_UNIT_LONG_OVERREAD,     // a UnitLength beyond UnitArea read in full
    FAULT_LOSE_H264,              // an H.264 session's second picture dropped
    FAULT_LOSE_MPEG1,             // the same for MPEG-1
    FAULT_LOSE_MPEG2_PROGRESSIVE, // the same for progressive MPEG-2 pictures
    FAULT_LOSE_INTERLACED,        // the same for interlaced pictures
} FaultBreak;

// A late acknowledgement, past the client's 3.1 s, and a slow one, past its
// 100 ms poll step; in ms.
#define FAULT_LATE_MS 3500u
#define FAULT_SLOW_MS 150u
// How long after a first QorDone or QorAvailable its second one comes, in ms:
// long enough for the client to have taken the first.
#define FAULT_SECOND_SIGNAL_MS 20u

typedef struct FaultBreakName {
    FaultBreak which;
    const char *name;  // --break=NAME
    const char *title; // one line for --break=list
} FaultBreakName;

// The breaks in the order --break=list prints them, ended by a NULL name.
extern const FaultBreakName FaultBreakNames[];

// The break chosen at start-up (main thread, before the loop starts; read
// by the loop's thread).
extern FaultBreak FaultChosen;

#endif

// The protocol loop's state, shared by its files: the objects it made, the
// QorDone it holds back, and the picture request it has taken. Private to
// the server's loop; everything here belongs to the loop's thread.
#ifndef ZENDRAL_SERVER_LOOP_LOOP_STATE_H
#define ZENDRAL_SERVER_LOOP_LOOP_STATE_H

#include "wire/shared_block.h"
#include "platform/kernel.h"
#include "server/server.h"

#include <stdint.h>

// Why a QorDone is owed and held back.
typedef enum LoopDoneHold {
    LOOP_DONE_NONE = 0,    // nothing owed
    LOOP_DONE_WHEN_ROOM,   // a unit's answer, held while the picture queue is full
    LOOP_DONE_WHEN_DRAINED // EndOfStream's answer, held until every picture was handed out
} LoopDoneHold;

// The picture request taken from QorRequested and not yet answered.
typedef struct LoopRequest {
    int pending;     // 1 while a request waits for its answer
    int earlier;     // 1: it came in an earlier session and waits for this one's client id
    int owner_known; // with `earlier`: 1 when the id of the session it came in is known
    uint32_t owner;  // with `owner_known`: that session's ClientProcessId
    int merged;      // two QorRequested merged into it: its requester cannot be told
} LoopRequest;

typedef struct LoopState {
    const ServerOptions *options;
    ServerSource source;      // the picture source and its state
    struct Decoder *decoder;  // its decoding thread; NULL for an on-demand source
    uint32_t units_refused;   // units dropped because the client did not wait for QorDone
    SharedBlock *block;       // the server's view
    PlatBlock *mapping;       // the block's mapping handle
    int full_block;           // 1 when the block holds every field
    LoopDoneHold done_hold;   // the QorDone held back, if any
    LoopRequest request;      // the request taken, if any
    int client_known;         // 1 once this session's ClientProcessId was seen
    uint32_t client;          // with `client_known`: that id
    int answered;             // 1 once a QorAvailable went out in this session
    int answer_owner_known;   // 1: the last QorAvailable went to a session of a known id
    uint32_t answer_owner;    // with `answer_owner_known`: that session's ClientProcessId
    int reset_held;           // --no-ack: a request seen and left set
    uint32_t picture_index;   // pictures sent since the last reset
    uint32_t streams_begun;   // ResetStream commands since the start; wraps
    uint32_t pictures_taken;  // pictures handed out since the start; wraps
    uint32_t hold_taken_mark; // pictures_taken when the last command came
    uint32_t views_seen;      // plat_broken_views() when the events were last found sound
    PlatHandle exec, done, stop, requested, available;
    PlatHandle stop_wake; // private: set when the server is asked to end (loop_stop.cpp)
} LoopState;

// ---- asked to end (loop_stop.cpp) ------------------------------------------

// The event server_request_stop sets while this loop runs (already set when
// the stop came first); PLAT_NO_HANDLE when it cannot be made (the loop then
// sees the flag within a poll step).
PlatHandle loop_stop_wake_open(void);
void loop_stop_wake_close(PlatHandle wake);

// ---- objects (loop_objects.cpp) ----------------------------------------------

// Creates and maps the block and creates the five events. 0, or -1 with a
// message on stderr (everything made so far is closed again).
int loop_objects_open(LoopState *s);
// Closes the events, unmaps and closes the block.
void loop_objects_close(LoopState *s);

// ---- objects cut short by another process (loop_cut.cpp) -------------------

// 1 when the block or one of the five events has been cut short (a message
// on stderr and a record line; the backend's pictures are dropped): the
// loop ends with SERVER_EXIT_OBJECTS_CUT. Else 0. `thorough` (an idle poll)
// also asks every event's size, not only the block's.
int loop_objects_cut(LoopState *s, int thorough);

// ---- picture requests and sessions (loop_requests.cpp) ---------------------

// A QorRequested was taken.
void loop_request_taken(LoopState *s);
// A session ends (ResetStream, or a reset request): a pending request is
// kept, unanswered, for the next session's client id.
void loop_session_boundary(LoopState *s);
// A command of the session showed `client` in ClientProcessId. The first one
// of a session decides about a request of an earlier session: answered when
// the same client asked, dropped when another one did.
void loop_session_client(LoopState *s, uint32_t client);
// 1 when the pending request may be answered now.
int loop_request_answerable(const LoopState *s);
// The pending request was answered (QorAvailable set).
void loop_request_answered(LoopState *s);

#endif

// zendral-check: one stream session against the connected server, through
// the client's own feeder thread and picture conversion.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_SESSION_H
#define ZENDRAL_CHECK_SESSION_CHECK_SESSION_H

#include "check/model/check_exit.h"
#include "check/model/check_expectation.h"
#include "check/model/check_result.h"
#include "check/model/check_stream.h"

#include <stddef.h>
#include <stdint.h>

// What a session does with one stream, as the plan made it from the
// options: the session reads no option itself.
typedef struct CheckStreamWork {
    uint32_t timeout_ms;        // before EndOfStream: no picture (or no QorDone) this long
    uint32_t idle_timeout_ms;   // after it: no picture this long ends the stream
    int idle_timeout_given;     // 1: the stream ends by idle_timeout_ms; else at EndOfStream's
                                // QorDone
    uint32_t stop_after;        // > 0: take this many pictures, then reset
    uint32_t max_pictures;      // more pictures than this is a fault
    uint32_t vector_timeout_ms; // wall-clock limit of the stream
    int list_pictures;          // 1: the picture lines are shown: every picture's bitmap hashed
    int keep_hashes;            // 1: every picture's hashes are kept (--save, --compare-run):
                                // each is converted and hashed, as for the picture lines
    int unchecked_is_asked;     // 1: no expectation is what was asked (--no-compare)
    uint32_t png_count;         // pictures handed to the session's `png` writer
    uint32_t png_index[CHECK_MAX_PNG];
} CheckStreamWork;

// Called on the main thread after every picture (for the progress line).
typedef void (*CheckProgress)(void *ctx, uint32_t pictures);
// Writes picture `index` of the stream, the client's bottom-up BGR bitmap
// (rows of `stride` bytes), where the work names it; main thread. A
// picture it cannot write is the writer's to say and count: the stream's
// verdict comes from its pictures alone, and the session goes on.
typedef void (*CheckPngWriter)(void *ctx, uint32_t index, const uint8_t *bgr, uint32_t width,
                               uint32_t height, uint32_t stride);
// How a session's stream ended, for its line below the picture lines.
typedef enum CheckSessionHow {
    CHECK_ENDED_STOPPED_AFTER = 0, // --stop-after's pictures taken, the reset acknowledged
    CHECK_ENDED_IDLE = 1,          // EndOfStream answered, then no picture for idle_ms
    CHECK_ENDED_AT_DONE = 2,       // EndOfStream answered after the last picture
    CHECK_ENDED_STOPPED = 3,       // ended before EndOfStream was answered
    CHECK_ENDED_FAILED = 4,        // a time-out, a broken link, another client
} CheckSessionHow;

// What only the session saw of its pictures and its end.
typedef struct CheckSessionEnd {
    CheckSessionHow how;
    uint32_t idle_ms;          // CHECK_ENDED_IDLE: the --idle-timeout that ended it
    int size_changed;          // 1: a picture differs in size from the first
    uint32_t interlaced;       // pictures whose Interlaced word was set
    const char *compared_with; // the expectation's file (or its source) where it lists
                               // pictures, else NULL
} CheckSessionEnd;

// The picture lines' hooks, main thread: each picture as it is taken, in
// index order; and, after the verdict, the stream's result and how it
// ended. The session prints none of it.
typedef void (*CheckPictureSeen)(void *ctx, uint32_t index, const CheckPicture *p);
typedef void (*CheckSessionEnded)(void *ctx, const CheckStreamResult *r,
                                  const CheckSessionEnd *end);

// A note on the stream besides its outcome (a differing picture, a hint),
// one line without its line break; main thread.
typedef void (*CheckNote)(void *ctx, const char *text);

typedef struct CheckSessionIn {
    const CheckStreamWork *work;
    const CheckStreamArg *stream;
    const CheckExpect *expect; // never NULL; source "none" for no expectation
    CheckPngWriter png;        // or NULL when the work names no picture
    void *png_ctx;
    CheckNote note; // or NULL: the notes are not wanted
    void *note_ctx;
    CheckProgress progress; // or NULL
    void *progress_ctx;
    CheckPictureSeen picture; // or NULL: the picture lines are not wanted
    CheckSessionEnded ended;  // or NULL
    void *lines_ctx;
} CheckSessionIn;

// How a session left the link.
typedef enum CheckLinkState {
    CHECK_LINK_CLEAN = 0,    // the next session can run
    CHECK_LINK_UNUSABLE = 1, // the feeder or the server did not stop: end the run
} CheckLinkState;

// Whether the client's feeder can open `path`: its stream file name holds
// a path of at most STREAM_FILE_NAME_SIZE - 1 bytes, and a longer one cut
// would name another file. Returns 0, or -1 with a message in `why`.
int check_session_path_fits(const char *path, char *why, size_t why_size);

// Runs the stream's session on the connected server (ConnectToServer) and
// fills `r` (name and path are the caller's): its verdict, reason and first
// differing picture are the outcome, which the session does not print.
// Returns the stream's CHECK_EXIT_* code; *link says whether another
// session may follow.
int check_session_run(const CheckSessionIn *in, CheckStreamResult *r, CheckLinkState *link);

// Ends the picture pipeline the sessions shared (its workers and buffers
// live from the first session to this call). Another session may follow:
// it makes a new one.
void check_session_release(void);

#endif

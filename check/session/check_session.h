// zendral-check: one stream session against the connected server, through
// the client's own feeder thread and picture conversion.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_SESSION_H
#define ZENDRAL_CHECK_SESSION_CHECK_SESSION_H

#include "check/check.h"
#include "check/expect/check_expect.h"
#include "check/model/check_result.h"

#include <stdint.h>

// Called on the main thread after every picture (for the progress line).
typedef void (*CheckProgress)(void *ctx, uint32_t pictures);

typedef struct CheckSessionIn {
    const CheckOptions *options;
    const CheckStreamArg *stream;
    const CheckExpect *expect; // never NULL; source "none" for no expectation
    const char *png_prefix;    // file names of --png: <png_dir>/<prefix>picture-NNNNNN.png
    CheckProgress progress;    // or NULL
    void *progress_ctx;
} CheckSessionIn;

// How a session left the link.
typedef enum CheckLinkState {
    CHECK_LINK_CLEAN = 0,    // the next session can run
    CHECK_LINK_UNUSABLE = 1, // the feeder or the server did not stop: end the run
} CheckLinkState;

// Runs the stream's session on the connected server (ConnectToServer) and
// fills `r` (name and path are the caller's). Returns the stream's
// CHECK_EXIT_* code; *link says whether another session may follow.
int check_session_run(const CheckSessionIn *in, CheckStreamResult *r, CheckLinkState *link);

// Ends the picture pipeline the sessions shared (its workers and buffers
// live from the first session to this call). Another session may follow:
// it makes a new one.
void check_session_release(void);

#endif

// zendral-check: the state of one stream session, shared by the session
// (check_session.cpp), its pictures (check_picture.cpp) and its verdict
// (check_session_verdict.cpp, which the other two call). Main thread only.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_SESSION_STATE_H
#define ZENDRAL_CHECK_SESSION_CHECK_SESSION_STATE_H

#include "check/fluster/check_fluster.h"
#include "check/session/check_pipeline.h"
#include "check/session/check_session.h"
#include "platform/kernel.h"

#include <stdint.h>

// What the session has seen so far. Main thread only.
typedef struct CheckSession {
    const CheckSessionIn *in;
    const CheckStreamWork *w; // in->work
    CheckStreamResult *r;
    uint32_t capacity; // of r->pictures
    uint32_t interlaced;
    int size_changed;    // 1 once a picture differs in size from the first
    uint32_t mismatches; // against the expectation
    uint32_t messages;   // link failure reports already looked at (check_outcome_count)
    uint32_t own_pid;
    PlatHandle feeder;
    uint64_t started_at, asked_at, fed_at; // monotonic ns; fed_at 0 while feeding
    CheckPipeline *pipeline;               // converts and hashes the pictures
    uint32_t submitted;                    // pictures handed to the pipeline
    CheckFlusterMd5 whole; // whole-output hash, for a suite vector (the pipeline's ordered stage)
    int stopped;           // 1 after --stop-after's reset
    int broken;            // 1 once the link was found broken
} CheckSession;

// Records the stream's verdict and reason (a printf format with one %s),
// unless an earlier failure recorded them; prints nothing.
void check_record_verdict(CheckSession *s, CheckVerdict verdict, const char *fmt, const char *text);

// One answered request: checks its FrameHeader and hands the picture to the
// pipeline, which copies it out of the block at once. CHECK_EXIT_OK or a
// failure code (the verdict set).
int check_picture_submit(CheckSession *s, uint32_t wait_us);
// Builds the colour tables before the stream starts when any of its
// pictures may be converted to BGR: built at the first such picture, the
// time it takes (tens of ms on a slow machine) would count as the server's
// silence and could end the stream early.
void check_picture_prepare(const CheckSession *s);

// The pipeline's `done`: one converted and hashed picture, in index order.
int check_picture_done(void *ctx, uint32_t index, const SharedFrameHeader *fh,
                       const uint8_t *planes, const CheckPicture *result, const uint8_t *bgr,
                       uint32_t stride);

// The pipeline's `ordered`: a suite vector's whole-output hash, on a worker
// thread, picture after picture.
void check_picture_ordered(void *ctx, uint32_t index, const SharedFrameHeader *fh,
                           const uint8_t *planes, const uint8_t *planar_chroma);

// What only the whole stream shows (too few pictures, none at all, a
// whole-output hash that differs, differing pictures as one reason), after
// a loop that ended with `code`. Returns the stream's code.
int check_stream_verdict(CheckSession *s, int code);

// How the session's stream ended (`code`: the stream's), for the line
// below its picture lines.
void check_session_end(const CheckSession *s, int code, CheckSessionEnd *end);

#endif

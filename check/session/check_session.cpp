// zendral-check: one stream session. The feeder thread is the client's own;
// the picture requests run on the main thread, one at a time as the
// client's display thread makes them, without waiting for a step in
// between; each answered picture is copied out at once and converted and
// hashed by the pipeline (check_picture.cpp) while the next request runs.
//
// The first request goes out once the session's reset request was answered,
// as the client's display thread starts after the feeder: a request never
// stands before the server has dropped what an earlier session left.
//
// End of the stream: the server answers EndOfStream only after its last
// picture was handed out, so once the feeder has had that QorDone (it has
// ended) one more look finds any picture still signalled. A server
// that answers EndOfStream at once needs --idle-timeout: a request left
// unanswered that long after the answer ends the run. Before that, no
// picture (or no QorDone for a command) for --timeout is a time-out.
#include "check/session/check_session.h"
#include "check/session/check_session_state.h"

#include "display/picture_request.h"
#include "state/shell_state.h"
#include "link/feeder.h"
#include "link/link_health.h"
#include "link/server_link.h"
#include "wire/object_names.h"
#include "check/session/check_session_outcome.h"
#include "platform/kernel.h"
#include "check/model/check_text.h"
#include "check/session/check_timing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Wait step of the picture loop, in ms: how soon a failure message of the
// feeder, the end of the feeder or a time-out is noticed.
#define CHECK_POLL_MS 20u
// How long a stopped feeder gets to end, and the reset poll after it, in ms.
#define CHECK_STOP_WAIT_MS 3000u

// The picture pipeline of every session of the run, made by the first
// one, so that its workers and buffers are not made again per stream. Main
// thread only.
static CheckPipeline *CheckSessionPipeline;

void check_session_release(void) {
    check_pipeline_finish(CheckSessionPipeline);
    CheckSessionPipeline = NULL;
}

// The link broke: the block or a named event was cut short under our view,
// or the server's process ended. Nothing reaches the server any more.
static int check_broken(CheckSession *s, int32_t why) {
    const char *text =
        why == LINK_OUTCOME_SERVER_ENDED
            ? "the server has gone: its process ended (it no longer holds its presence mark "
              "" WIRE_NAME_SERVER_MARK ")"
            : "the link to the server broke: its block or an event was cut short under the "
              "view (the server is gone)";
    s->broken = 1;
    s->r->verdict = CHECK_VERDICT_PASS; // this reason wins over what it caused
    check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_BROKEN;
}

// A failure the client code would have shown in a message box (the
// feeder's "Failed to open input file.", the reset poll's "Server did not
// respond to our reset request!", a lost connection), decided on its code.
// Returns CHECK_EXIT_OK when there is none.
static int check_messages(CheckSession *s) {
    uint32_t count = check_outcome_count();
    if (count == s->messages)
        return CHECK_EXIT_OK;
    LinkOutcome outcome = LINK_OUTCOME_OPEN_FAILED;
    const char *text = "a failure report was lost";
    check_outcome_get(s->messages, &outcome, &text);
    s->messages++;
    if (outcome == LINK_OUTCOME_LINK_CUT || outcome == LINK_OUTCOME_SERVER_ENDED)
        return check_broken(s, outcome);
    const int timeout = outcome == LINK_OUTCOME_NO_RESET_ACK;
    check_record_verdict(s, timeout ? CHECK_VERDICT_TIMEOUT : CHECK_VERDICT_ERROR,
                         "the client reports: %s", text);
    return timeout ? CHECK_EXIT_TIMEOUT : CHECK_EXIT_FAULT;
}

// Another client's session on the same server: its ResetStream and units
// mix with ours, so differences would say nothing about the server.
static int check_disturbed(CheckSession *s) {
    const uint32_t pid = *(volatile uint32_t *)&SharedView->ClientProcessId;
    if (pid == s->own_pid)
        return CHECK_EXIT_OK;
    char text[160];
    snprintf(text, sizeof text,
             "another client (process %u) started a session on this server during the run; "
             "its units and picture requests mix with ours",
             pid);
    s->r->verdict = CHECK_VERDICT_PASS; // this reason wins over a mismatch it caused
    check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_DISTURBED;
}

// The stream ended cleanly: the loop's own code, never an exit code.
#define CHECK_LOOP_END (-1)

// Stops the feeder thread. 1 when it ended within CHECK_STOP_WAIT_MS.
static int check_stop_feeder(PlatHandle feeder) {
    SignalStopEvents();
    int ended = plat_wait_one(feeder, CHECK_STOP_WAIT_MS) == 0;
    if (ended)
        ResetStopEvents();
    return ended;
}

// Ends a failed session: stops the feeder and asks the server to reset so
// that it is clean for the next session. 1 when both ended in time.
static int check_stop(PlatHandle feeder) {
    const int ended = check_stop_feeder(feeder);
    plat_event_set(QorStopDecoding);
    const uint32_t step = ResetAckStepMs ? ResetAckStepMs : 1u;
    return PollResetAck(PLAT_NO_HANDLE, CHECK_STOP_WAIT_MS / step) == RESET_ACK_CLEARED ? ended : 0;
}

// A server that answers picture requests but not a single unit would pass
// a short --stop-after run unseen: before the reset, the first unit's
// answer is awaited (at most --timeout).
static int check_await_first_answer(CheckSession *s) {
    const uint64_t since = plat_monotonic_ns();
    while (check_timing_answered() == 0 &&
           plat_wait_one(s->feeder, CHECK_POLL_MS) == PLAT_WAIT_TIMEOUT) {
        int code = check_messages(s);
        if (code != CHECK_EXIT_OK)
            return code;
        if (plat_monotonic_ns() - since >= (uint64_t)s->w->timeout_ms * 1000000u) {
            char text[200];
            snprintf(text, sizeof text,
                     "time-out: %u pictures came, but no unit was answered (no QorDone) within "
                     "%u ms; the server stopped answering units",
                     s->submitted, s->w->timeout_ms);
            check_record_verdict(s, CHECK_VERDICT_TIMEOUT, "%s", text);
            return CHECK_EXIT_TIMEOUT;
        }
    }
    return CHECK_EXIT_OK;
}

// --stop-after: what the client's Reset does (StopSession): stop the feeder,
// then the reset request and the client's own acknowledgement poll. No
// picture request is left outstanding.
static int check_reset(CheckSession *s) {
    int code = check_await_first_answer(s);
    if (code != CHECK_EXIT_OK)
        return code;
    if (!check_stop_feeder(s->feeder)) {
        char text[64];
        snprintf(text, sizeof text, "the feeder did not stop within %u ms", CHECK_STOP_WAIT_MS);
        check_record_verdict(s, CHECK_VERDICT_TIMEOUT, "%s", text);
        return CHECK_EXIT_TIMEOUT;
    }
    s->stopped = 1;
    plat_event_set(QorStopDecoding);
    AwaitResetAck(MainWindow);
    code = check_messages(s);
    return code != CHECK_EXIT_OK ? code : CHECK_LOOP_END;
}

static int check_timeout(CheckSession *s, const char *fmt, uint32_t a, uint32_t b) {
    char text[CHECK_REASON_SIZE];
    snprintf(text, sizeof text, fmt, a, b);
    check_record_verdict(s, CHECK_VERDICT_TIMEOUT, "%s", text);
    return CHECK_EXIT_TIMEOUT;
}

// Time-outs and the end of the stream, looked at on every step of the loop.
static int check_clock(CheckSession *s, uint64_t now, int answered) {
    const uint64_t limit = (uint64_t)s->w->timeout_ms * 1000000u;
    const uint64_t pending = check_timing_pending_since();
    if (pending != 0 && now > pending && now - pending >= limit)
        return check_timeout(s,
                             "time-out: no answer (QorDone) to a command for %u ms, after %u "
                             "pictures; the server stopped answering units",
                             s->w->timeout_ms, s->submitted);
    if (now - s->started_at >= (uint64_t)s->w->vector_timeout_ms * 1000000u)
        return check_timeout(s,
                             "time-out: the stream ran longer than --vector-timeout (%u s), "
                             "after %u pictures",
                             s->w->vector_timeout_ms / 1000u, s->submitted);
    if (answered)
        return CHECK_EXIT_OK;
    if (s->fed_at == 0 && plat_wait_one(s->feeder, 0) == 0) {
        // EndOfStream's QorDone comes after the last picture's QorAvailable,
        // so the next look (check_wait_picture) finds any picture still
        // signalled; a server that answers EndOfStream at once needs the
        // idle rule.
        s->fed_at = now;
        return CHECK_EXIT_OK;
    }
    if (s->fed_at != 0) {
        if (!s->w->idle_timeout_given)
            return CHECK_LOOP_END;
        const uint64_t since = s->asked_at > s->fed_at ? s->asked_at : s->fed_at;
        return now - since >= (uint64_t)s->w->idle_timeout_ms * 1000000u ? CHECK_LOOP_END
                                                                         : CHECK_EXIT_OK;
    }
    if (now - s->asked_at >= limit)
        return check_timeout(s,
                             "time-out: no picture for %u ms while the stream was still being "
                             "fed (after %u pictures); the server stopped answering",
                             s->w->timeout_ms, s->submitted);
    return CHECK_EXIT_OK;
}

// The wait for the next picture: while the stream is fed, until a picture,
// the feeder's end or one poll step; after EndOfStream's answer one look
// (a step with the idle rule). 0 for a picture.
static int32_t check_wait_picture(const CheckSession *s) {
    if (s->fed_at != 0)
        return plat_wait_one(QorAvailable, s->w->idle_timeout_given ? CHECK_POLL_MS : 0);
    PlatHandle set[2] = {QorAvailable, s->feeder};
    const int32_t w = plat_wait_any(2, set, CHECK_POLL_MS);
    return w == 1 ? PLAT_WAIT_TIMEOUT : w;
}

// The picture loop: one request at a time until the stream ends, a
// failure, or --stop-after.
static int check_loop(CheckSession *s) {
    for (;;) {
        int32_t w = check_wait_picture(s);
        if (w == 0)
            PictureRequestAnswered();
        int code = check_messages(s);
        int32_t why = code == CHECK_EXIT_OK ? LinkBroken() : 0;
        if (why != 0)
            code = check_broken(s, why);
        if (code == CHECK_EXIT_OK)
            code = check_disturbed(s);
        const uint64_t now = plat_monotonic_ns();
        if (code == CHECK_EXIT_OK)
            code = check_clock(s, now, w == 0);
        if (code != CHECK_EXIT_OK)
            return code;
        if (w == PLAT_WAIT_FAILED) {
            check_record_verdict(s, CHECK_VERDICT_ERROR, "wait for QorAvailable: %s",
                                 plat_last_error());
            return CHECK_EXIT_FAULT;
        }
        if (w != 0)
            continue;
        code = check_picture_submit(s, (uint32_t)((now - s->asked_at) / 1000u));
        if (code != CHECK_EXIT_OK)
            return code;
        if (s->in->progress)
            s->in->progress(s->in->progress_ctx, s->submitted);
        if (s->w->stop_after != 0 && s->submitted == s->w->stop_after)
            return check_reset(s);
        s->asked_at = plat_monotonic_ns();
        PictureRequestAsk();
    }
}

// Waits until the session's reset request was answered. CHECK_EXIT_OK, or
// a failure when the feeder ended first (the file could not be opened).
static int check_await_ack(CheckSession *s) {
    PlatHandle set[2] = {check_timing_ack_event(), s->feeder};
    for (;;) {
        int32_t w = plat_wait_any(2, set, CHECK_POLL_MS);
        int code = check_messages(s);
        if (code != CHECK_EXIT_OK)
            return code;
        if (w == 0)
            return CHECK_EXIT_OK;
        if (w == 1 || w == PLAT_WAIT_FAILED) {
            const char *text =
                w == 1 ? "the feeder ended before the session began" : plat_last_error();
            check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text);
            return CHECK_EXIT_FAULT;
        }
    }
}

// Timing figures of the finished session.
static void check_session_timing(CheckSession *s, int feeder_ended) {
    CheckStreamResult *r = s->r;
    r->seconds = (double)(plat_monotonic_ns() - s->started_at) / 1e9;
    r->pictures_per_second = r->seconds > 0 ? r->picture_count / r->seconds : 0;
    uint32_t *waits = (uint32_t *)malloc((r->picture_count ? r->picture_count : 1) * sizeof *waits);
    if (waits) {
        for (uint32_t i = 0; i < r->picture_count; i++)
            waits[i] = r->pictures[i].wait_us;
        check_timing_summarise(waits, r->picture_count, &r->picture_timing);
        free(waits);
    }
    if (feeder_ended)
        check_timing_units(&r->unit_timing);
}

// Leaves the server clean for the next session. CHECK_LINK_UNUSABLE when
// the feeder or the server would not stop.
static CheckLinkState check_finish(CheckSession *s, int code) {
    if ((s->fed_at != 0 || s->stopped) && code == CHECK_EXIT_OK) {
        plat_close(s->feeder);
        return CHECK_LINK_CLEAN;
    }
    // A disturbed run sends no reset request: it would end the other
    // client's session too; on a broken link none would arrive.
    const int alone = code != CHECK_EXIT_DISTURBED && code != CHECK_EXIT_BROKEN;
    const int ended = alone ? check_stop(s->feeder) : check_stop_feeder(s->feeder);
    if (!ended)
        return CHECK_LINK_UNUSABLE;
    plat_close(s->feeder);
    return alone ? CHECK_LINK_CLEAN : CHECK_LINK_UNUSABLE;
}

int check_session_path_fits(const char *path, char *why, size_t why_size) {
    const size_t n = strlen(path);
    if (n < sizeof StreamFileName)
        return 0;
    snprintf(why, why_size,
             "the path is %llu bytes, longer than the %u the client's stream file name holds",
             (unsigned long long)n, (unsigned)sizeof StreamFileName - 1);
    return -1;
}

// Starts the feeder for the stream. CHECK_EXIT_OK or a failure code.
static int check_start(CheckSession *s) {
    char why[256];
    if (check_timing_begin(why, sizeof why) != 0) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", why);
        return CHECK_EXIT_FAULT;
    }
    const char *path = s->in->stream->path;
    char text[CHECK_REASON_SIZE];
    if (check_session_path_fits(path, text, sizeof text) != 0) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", text); // never a cut path
        return CHECK_EXIT_FAULT;
    }
    StreamKind = s->in->stream->kind;
    memcpy(StreamFileName, path, strlen(path) + 1);
    s->feeder = plat_thread_start(FeederThread, NULL);
    if (s->feeder == PLAT_NO_HANDLE) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "feeder thread: %s", plat_last_error());
        return CHECK_EXIT_FAULT;
    }
    return CHECK_EXIT_OK;
}

int check_session_run(const CheckSessionIn *in, CheckStreamResult *r, CheckLinkState *link) {
    CheckSession s;
    memset(&s, 0, sizeof s);
    s.in = in;
    s.w = in->work;
    s.r = r;
    s.own_pid = plat_process_id();
    check_outcome_install();
    s.messages = check_outcome_count();
    s.started_at = plat_monotonic_ns();
    r->kind = in->stream->kind;
    r->verdict = CHECK_VERDICT_PASS;
    r->expectation = in->expect->source;
    r->expected_count = in->expect->count;
    r->first_diff = -1;
    *link = CHECK_LINK_CLEAN;
    check_fluster_md5_begin(&s.whole);
    if (!CheckSessionPipeline)
        CheckSessionPipeline = check_pipeline_start(check_pipeline_default_workers(),
                                                    check_picture_done, check_picture_ordered, &s);
    s.pipeline = CheckSessionPipeline;
    if (s.pipeline)
        check_pipeline_bind(s.pipeline, check_picture_done, check_picture_ordered, &s);
    if (!s.pipeline) {
        check_record_verdict(&s, CHECK_VERDICT_ERROR, "%s", check_pipeline_error());
        return CHECK_EXIT_FAULT;
    }
    // Another client's session since our last one: the server drops a
    // request held over a session boundary once the next session shows
    // another ClientProcessId (docs/protocol.md), so ours will not be
    // answered and must be asked again.
    if (PictureRequestOutstanding() &&
        *(volatile uint32_t *)&SharedView->ClientProcessId != s.own_pid)
        PictureRequestForget();
    check_picture_prepare(&s);
    int code = check_start(&s);
    if (code != CHECK_EXIT_OK) {
        check_pipeline_drain(s.pipeline);
        return code;
    }
    code = check_await_ack(&s);
    if (code == CHECK_EXIT_OK) {
        // A request the last session left unanswered is answered with this
        // session's first picture (the same client asks across sessions):
        // asking again could make the server write the second picture
        // while the first is read.
        s.asked_at = plat_monotonic_ns();
        PictureRequestAsk();
        code = check_loop(&s);
        if (code == CHECK_LOOP_END)
            code = CHECK_EXIT_OK;
    }
    // The pictures still in the pipeline are delivered (and compared) first.
    const int delivered = check_pipeline_drain(s.pipeline);
    if (code == CHECK_EXIT_OK && delivered != 0)
        code = delivered;
    code = check_stream_verdict(&s, code);
    if (in->ended) {
        CheckSessionEnd end;
        check_session_end(&s, code, &end);
        in->ended(in->lines_ctx, r, &end);
    }
    *link = check_finish(&s, code);
    check_session_timing(&s, *link == CHECK_LINK_CLEAN || s.fed_at != 0);
    return code;
}

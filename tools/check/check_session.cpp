// zendral-check: one stream session. The feeder thread is the client's own;
// the picture requests run on the main thread with the display code's
// conversion (ShowDecodedPicture into PictureBuffer, drawn through the
// headless UI backend), one request at a time exactly as the display thread
// makes them, without waiting for a step in between.
//
// The first request goes out once the session's reset request was answered,
// as the client's display thread starts after the feeder: a request never
// stands before the server has dropped what an earlier session left.
//
// End of the stream: once the feeder has sent EndOfStream and had its
// QorDone (the feeder thread has ended), the server has flushed its decoder,
// so every picture left is already queued; a request that then stays
// unanswered for --idle-timeout ends the run. Before that, no picture (or
// no QorDone for a unit) for --timeout is a time-out.
#include "tools/check/check_session.h"

#include "state/shell_state.h"
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "link/feeder.h"
#include "link/link_health.h"
#include "link/server_link.h"
#include "platform/headless/ui_headless.h"
#include "platform/kernel.h"
#include "tools/check/check_args.h"
#include "tools/check/check_report_text.h"
#include "tools/check/check_fluster.h"
#include "tools/check/check_pipeline.h"
#include "tools/check/check_png.h"
#include "tools/check/check_timing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Wait step of the picture loop, in ms: how soon a failure message of the
// feeder, the end of the feeder or a time-out is noticed.
#define CHECK_POLL_MS 20u
// How long a stopped feeder gets to end, and the reset poll after it, in ms.
#define CHECK_STOP_WAIT_MS 3000u
// After EndOfStream's QorDone: the wait for a picture still signalled, in
// ms (two poll steps).
#define CHECK_END_GRACE_MS (2u * CHECK_POLL_MS)
// Mismatches printed one by one; the rest are counted.
#define CHECK_SHOWN_MISMATCHES 10u

// What the session has seen so far. Main thread only.
typedef struct CheckSession {
    const CheckSessionIn *in;
    const CheckOptions *o;
    CheckStreamResult *r;
    uint32_t capacity; // of r->pictures
    uint32_t interlaced;
    int size_changed;    // 1 once a picture differs in size from the first
    uint32_t mismatches; // against the expectation
    uint32_t messages;   // headless message boxes already looked at
    uint32_t own_pid;
    PlatHandle feeder;
    uint64_t started_at, asked_at, fed_at; // monotonic ns; fed_at 0 while feeding
    CheckPipeline *pipeline;               // converts and hashes the pictures
    uint32_t submitted;                    // pictures handed to the pipeline
    CheckFlusterMd5 whole;                 // whole-output hash, for a suite vector
    int stopped;                           // 1 after --stop-after's reset
    int broken;                            // 1 once the link was found broken
} CheckSession;

static void check_fail(CheckSession *s, CheckVerdict verdict, const char *fmt, const char *text) {
    if (s->r->verdict == CHECK_VERDICT_PASS) {
        s->r->verdict = verdict;
        snprintf(s->r->reason, sizeof s->r->reason, fmt, text);
    }
}

// The block or a named event was cut short under our view: nothing reaches
// the server any more.
static int check_broken(CheckSession *s) {
    const char *text = "the link to the server broke: its block or an event was cut short under "
                       "the view (the server is gone)";
    if (!s->broken)
        fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
    s->broken = 1;
    s->r->verdict = CHECK_VERDICT_PASS; // this reason wins over what it caused
    check_fail(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_BROKEN;
}

// A message box the client code would have shown (the feeder's "Failed to
// open input file.", the reset poll's "Server did not respond to our reset
// request!"). Returns CHECK_EXIT_OK when there is none.
static int check_messages(CheckSession *s) {
    uint32_t count = headless_message_count();
    if (count == s->messages)
        return CHECK_EXIT_OK;
    HeadlessMessage m;
    headless_message_get(s->messages, &m);
    s->messages = count;
    fprintf(stderr, "zendral-check: %s: the client reports: %s\n", s->r->name, m.text);
    if (strcmp(m.text, LINK_TEXT_SERVER_GONE) == 0)
        return check_broken(s);
    const int timeout = strcmp(m.text, LINK_TEXT_NO_RESET_ACK) == 0;
    check_fail(s, timeout ? CHECK_VERDICT_TIMEOUT : CHECK_VERDICT_ERROR,
               "the client reports: %.400s", m.text);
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
    fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
    s->r->verdict = CHECK_VERDICT_PASS; // this reason wins over a mismatch it caused
    check_fail(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_DISTURBED;
}

static int check_wants_png(const CheckOptions *o, uint32_t index) {
    for (uint32_t i = 0; i < o->png_count; i++)
        if (o->png_index[i] == index)
            return 1;
    return 0;
}

// Room for one more picture in r->pictures. -1 when out of memory.
static int check_grow(CheckSession *s) {
    if (s->r->picture_count < s->capacity)
        return 0;
    uint32_t capacity = s->capacity ? s->capacity * 2 : 256;
    CheckPicture *pictures =
        (CheckPicture *)realloc(s->r->pictures, capacity * sizeof *s->r->pictures);
    if (!pictures)
        return -1;
    s->r->pictures = pictures;
    s->capacity = capacity;
    return 0;
}

// The FrameHeader must describe a picture the client can take. Returns
// CHECK_EXIT_OK, or CHECK_EXIT_FAULT with the verdict set.
static int check_header(CheckSession *s, const SharedFrameHeader *fh, uint32_t index) {
    char text[CHECK_REASON_SIZE];
    if (index >= s->o->max_pictures) {
        snprintf(text, sizeof text,
                 "protocol fault: more than %u pictures; the server does not end the stream (a "
                 "synthetic source needs --stop-after)",
                 s->o->max_pictures);
    } else if (!check_pipeline_accepts(fh) || fh->Width == 0 || fh->Height == 0) {
        snprintf(text, sizeof text,
                 "protocol fault: picture %u has Width %u Height %u Pitch %u Interlaced %u; a "
                 "picture needs 1..%u x 1..%u pixels, Width <= Pitch <= %u, and both planes "
                 "inside the %u bytes of PictureArea",
                 index, fh->Width, fh->Height, fh->Pitch, fh->Interlaced, PICTURE_MAX_WIDTH,
                 PICTURE_MAX_HEIGHT, PICTURE_MAX_PITCH, PICTURE_AREA_SIZE);
    } else {
        return CHECK_EXIT_OK;
    }
    fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
    check_fail(s, CHECK_VERDICT_ERROR, "%s", text);
    return CHECK_EXIT_FAULT;
}

// The picture as framemd5 packs it (no pitch padding), for the reports.
static void check_keep_image(CheckImage *img, const SharedFrameHeader *fh, const uint8_t *planes) {
    const uint32_t w = fh->Width, h = fh->Height, cw = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
    free(img->nv12);
    img->nv12 = (uint8_t *)malloc((size_t)w * h + (size_t)cw * ch);
    if (!img->nv12)
        return;
    img->width = w;
    img->height = h;
    for (uint32_t y = 0; y < h; y++)
        memcpy(img->nv12 + (size_t)y * w, planes + (size_t)y * fh->Pitch, w);
    const uint8_t *chroma = planes + (size_t)h * fh->Pitch;
    for (uint32_t y = 0; y < ch; y++)
        memcpy(img->nv12 + (size_t)w * h + (size_t)y * cw, chroma + (size_t)y * fh->Pitch, cw);
}

// Compares the picture with the expectation; the first difference is kept.
static void check_expected(CheckSession *s, const CheckPicture *p, uint32_t index) {
    const CheckExpect *e = s->in->expect;
    if (e->count == 0)
        return;
    const char *why = NULL;
    if (index >= e->count)
        why = "a picture more than expected";
    else if (e->refs[index].size != p->nv12_size)
        why = "size differs";
    else if (strcmp(e->refs[index].md5, p->nv12_md5) != 0)
        why = "MD5 differs";
    if (!why)
        return;
    CheckStreamResult *r = s->r;
    if (s->mismatches == 0) {
        r->first_diff = index;
        snprintf(r->expected_md5, sizeof r->expected_md5, "%s",
                 index < e->count ? e->refs[index].md5 : "");
        snprintf(r->got_md5, sizeof r->got_md5, "%s", p->nv12_md5);
    }
    if (s->mismatches++ < CHECK_SHOWN_MISMATCHES) {
        if (index < e->count)
            fprintf(stderr, "zendral-check: %s: picture %u: %s: %u %s, expected %u %s\n", r->name,
                    index, why, p->nv12_size, p->nv12_md5, e->refs[index].size, e->refs[index].md5);
        else
            fprintf(stderr, "zendral-check: %s: picture %u: %s\n", r->name, index, why);
    }
}

static int check_png(CheckSession *s, uint32_t index, const SharedFrameHeader *fh,
                     const uint8_t *bgr, uint32_t stride) {
    char path[CHECK_PATH_SIZE], why[512];
    snprintf(path, sizeof path, "%s/%spicture-%06u.png", s->o->png_dir, s->in->png_prefix, index);
    if (check_write_png(path, bgr, fh->Width, fh->Height, stride, why, sizeof why) == 0)
        return CHECK_EXIT_OK;
    fprintf(stderr, "zendral-check: --png: %s\n", why);
    check_fail(s, CHECK_VERDICT_ERROR, "--png: %.400s", why);
    return CHECK_EXIT_USAGE;
}

// One converted and hashed picture, in index order (the pipeline's `done`).
// A non-zero return ends the session with that code.
static int check_picture_done(void *ctx, uint32_t index, const SharedFrameHeader *fh,
                              const uint8_t *planes, const CheckPicture *result, const uint8_t *bgr,
                              uint32_t stride) {
    CheckSession *s = (CheckSession *)ctx;
    CheckStreamResult *r = s->r;
    if (check_grow(s) != 0) {
        check_fail(s, CHECK_VERDICT_ERROR, "%s", "realloc: out of memory for the picture list");
        return CHECK_EXIT_FAULT;
    }
    CheckPicture *p = &r->pictures[index];
    *p = *result;
    r->picture_count = index + 1;
    if (index > 0 && (fh->Width != r->pictures[0].width || fh->Height != r->pictures[0].height))
        s->size_changed = 1;
    s->interlaced += fh->Interlaced != 0;
    if (s->o->list_pictures)
        printf("%u %u %u %u %u %s %s\n", index, fh->Width, fh->Height, fh->Pitch, fh->Interlaced,
               p->nv12_md5, p->bgr_md5);
    if (s->in->expect->whole_md5[0])
        check_fluster_md5_add_nv12(&s->whole, planes, fh->Pitch,
                                   planes + (size_t)fh->Height * fh->Pitch, fh->Pitch, fh->Width,
                                   fh->Height);
    const uint32_t before = s->mismatches;
    check_expected(s, p, index);
    if (before == 0 && s->mismatches > 0)
        check_keep_image(&r->got_image, fh, planes);
    if (check_wants_png(s->o, index))
        return check_png(s, index, fh, bgr, stride);
    return CHECK_EXIT_OK;
}

// One answered request: the picture is copied out of the block at once, so
// the next request can go out while it is converted. Returns CHECK_EXIT_OK
// or a failure code.
static int check_picture(CheckSession *s, uint32_t wait_us) {
    const SharedFrameHeader fh = SharedView->FrameHeader;
    const uint32_t index = s->submitted;
    int code = check_header(s, &fh, index);
    if (code != CHECK_EXIT_OK)
        return code;
    int r = check_pipeline_submit(s->pipeline, index, &fh, SharedView->PictureArea, wait_us);
    if (r == CHECK_PIPELINE_FAILED) {
        fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, check_pipeline_error());
        check_fail(s, CHECK_VERDICT_ERROR, "%.400s", check_pipeline_error());
        return CHECK_EXIT_FAULT;
    }
    if (r == CHECK_PIPELINE_REFUSED) {
        // Only an odd size's last chroma row can be missing here.
        char text[200];
        snprintf(text, sizeof text,
                 "protocol fault: picture %u (%ux%u, Pitch %u) leaves no room for its last "
                 "chroma row",
                 index, fh.Width, fh.Height, fh.Pitch);
        fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
        check_fail(s, CHECK_VERDICT_ERROR, "%s", text);
        return CHECK_EXIT_FAULT;
    }
    s->submitted++;
    return r;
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
    return PollResetAck(PLAT_NO_HANDLE, CHECK_STOP_WAIT_MS / RESET_ACK_POLL_MS) == RESET_ACK_CLEARED
               ? ended
               : 0;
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
        if (plat_monotonic_ns() - since >= (uint64_t)s->o->timeout_ms * 1000000u) {
            char text[200];
            snprintf(text, sizeof text,
                     "time-out: %u pictures came, but no unit was answered (no QorDone) within "
                     "%u ms; the server stopped answering units",
                     s->submitted, s->o->timeout_ms);
            fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
            check_fail(s, CHECK_VERDICT_TIMEOUT, "%s", text);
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
        fprintf(stderr, "zendral-check: %s: the feeder did not stop within %u ms\n", s->r->name,
                CHECK_STOP_WAIT_MS);
        check_fail(s, CHECK_VERDICT_TIMEOUT, "%s", "the feeder did not stop");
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
    fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
    check_fail(s, CHECK_VERDICT_TIMEOUT, "%s", text);
    return CHECK_EXIT_TIMEOUT;
}

// Time-outs and the end of the stream, looked at on every step of the loop.
static int check_clock(CheckSession *s, uint64_t now, int answered) {
    const uint64_t limit = (uint64_t)s->o->timeout_ms * 1000000u;
    const uint64_t pending = check_timing_pending_since();
    if (pending != 0 && now > pending && now - pending >= limit)
        return check_timeout(s,
                             "time-out: no answer (QorDone) to a command for %u ms, after %u "
                             "pictures; the server stopped answering units",
                             s->o->timeout_ms, s->submitted);
    if (answered)
        return CHECK_EXIT_OK;
    if (s->fed_at == 0 && plat_wait_one(s->feeder, 0) == 0)
        s->fed_at = now;
    if (s->fed_at != 0) {
        // EndOfStream's QorDone comes after the last picture's QorAvailable,
        // so one more poll step finds any picture still signalled; a server
        // that answers EndOfStream at once needs the idle rule.
        const uint64_t since = s->asked_at > s->fed_at ? s->asked_at : s->fed_at;
        const uint64_t grace = s->o->idle_rule ? (uint64_t)s->o->idle_timeout_ms * 1000000u
                                               : (uint64_t)CHECK_END_GRACE_MS * 1000000u;
        return now - since >= grace ? CHECK_LOOP_END : CHECK_EXIT_OK;
    }
    if (now - s->asked_at >= limit)
        return check_timeout(s,
                             "time-out: no picture for %u ms while the stream was still being "
                             "fed (after %u pictures); the server stopped answering",
                             s->o->timeout_ms, s->submitted);
    return CHECK_EXIT_OK;
}

// The picture loop: one request at a time until the stream ends, a
// failure, or --stop-after.
static int check_loop(CheckSession *s) {
    for (;;) {
        int32_t w = plat_wait_one(QorAvailable, CHECK_POLL_MS);
        int code = check_messages(s);
        if (code == CHECK_EXIT_OK && LinkBroken())
            code = check_broken(s);
        if (code == CHECK_EXIT_OK)
            code = check_disturbed(s);
        const uint64_t now = plat_monotonic_ns();
        if (code == CHECK_EXIT_OK)
            code = check_clock(s, now, w == 0);
        if (code != CHECK_EXIT_OK)
            return code;
        if (w == PLAT_WAIT_FAILED) {
            fprintf(stderr, "zendral-check: wait for QorAvailable: %s\n", plat_last_error());
            check_fail(s, CHECK_VERDICT_ERROR, "wait for QorAvailable: %.400s", plat_last_error());
            return CHECK_EXIT_FAULT;
        }
        if (w != 0)
            continue;
        code = check_picture(s, (uint32_t)((now - s->asked_at) / 1000u));
        if (code != CHECK_EXIT_OK)
            return code;
        if (s->in->progress)
            s->in->progress(s->in->progress_ctx, s->submitted);
        if (s->o->stop_after != 0 && s->submitted == s->o->stop_after)
            return check_reset(s);
        s->asked_at = plat_monotonic_ns();
        plat_event_set(QorRequested);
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
            fprintf(stderr, "zendral-check: %s: %s\n", s->r->name, text);
            check_fail(s, CHECK_VERDICT_ERROR, "%s", text);
            return CHECK_EXIT_FAULT;
        }
    }
}

// The whole-output MD5 of a suite vector. CHECK_EXIT_OK or CHECK_EXIT_FAULT.
static int check_whole_output(CheckSession *s) {
    CheckStreamResult *r = s->r;
    const CheckExpect *e = s->in->expect;
    if (s->stopped) {
        snprintf(r->reason, sizeof r->reason,
                 "stopped after %u pictures: the whole output's MD5 was not compared",
                 r->picture_count);
        return CHECK_EXIT_OK;
    }
    check_fluster_md5_end(&s->whole, r->got_md5);
    snprintf(r->expected_md5, sizeof r->expected_md5, "%s", e->whole_md5);
    if (strcmp(r->got_md5, e->whole_md5) == 0)
        return CHECK_EXIT_OK;
    char text[CHECK_REASON_SIZE];
    snprintf(text, sizeof text,
             "the whole output's MD5 (yuv420p, %u pictures) is %s, the suite has %s",
             r->picture_count, r->got_md5, e->whole_md5);
    fprintf(stderr, "zendral-check: %s: %s\n", r->name, text);
    check_fail(s, CHECK_VERDICT_FAIL, "%s", text);
    return CHECK_EXIT_FAULT;
}

// Differing pictures, and fewer pictures than expected, as one reason.
static int check_differences(CheckSession *s) {
    CheckStreamResult *r = s->r;
    const CheckExpect *e = s->in->expect;
    const int short_run = !s->stopped && e->count > 0 && r->picture_count < e->count;
    if (s->mismatches == 0 && !short_run)
        return CHECK_EXIT_OK;
    const char *what = e->path[0] ? e->path : e->source;
    char text[CHECK_REASON_SIZE], tail[128] = "";
    if (short_run) {
        fprintf(stderr, "zendral-check: %s: %u pictures, expected %u\n", r->name, r->picture_count,
                e->count);
        snprintf(tail, sizeof tail, "%u pictures, %u expected", r->picture_count, e->count);
        if (s->mismatches == 0) {
            r->first_diff = r->picture_count;
            snprintf(r->expected_md5, sizeof r->expected_md5, "%s", e->refs[r->picture_count].md5);
        }
    }
    if (s->mismatches > 0)
        snprintf(text, sizeof text,
                 "%u of %u pictures differ from %.300s; the first is picture %lld%s%s",
                 s->mismatches, r->picture_count, what, (long long)r->first_diff,
                 short_run ? "; " : "", tail);
    else
        snprintf(text, sizeof text, "%s from %.300s: picture %lld is missing", tail, what,
                 (long long)r->first_diff);
    check_fail(s, CHECK_VERDICT_FAIL, "%s", text);
    return CHECK_EXIT_FAULT;
}

// What only the whole stream shows: too few pictures, none at all, or a
// whole-output hash that differs.
static int check_counts(CheckSession *s, int code) {
    if (code != CHECK_EXIT_OK)
        return code;
    if (!s->stopped && s->r->picture_count == 0) {
        fprintf(stderr, "zendral-check: %s: no picture came for the whole stream\n", s->r->name);
        check_fail(s, CHECK_VERDICT_ERROR, "%s", "no picture came for the whole stream");
        return CHECK_EXIT_FAULT;
    }
    if (s->in->expect->whole_md5[0] && check_whole_output(s) != CHECK_EXIT_OK)
        return CHECK_EXIT_FAULT;
    return check_differences(s);
}

// The stream's own summary line below its picture lines.
static void check_detail_line(const CheckSession *s, int code) {
    const CheckStreamResult *r = s->r;
    printf("# %u pictures", r->picture_count);
    if (r->picture_count > 0)
        printf(", %ux%u%s, %u interlaced", r->pictures[0].width, r->pictures[0].height,
               s->size_changed ? " and other sizes" : "", s->interlaced);
    if (s->in->expect->count > 0)
        printf(", %s %s", r->first_diff >= 0 ? "DIFFERENT FROM" : "all equal to",
               s->in->expect->path[0] ? s->in->expect->path : s->in->expect->source);
    if (s->stopped && code == CHECK_EXIT_OK)
        printf("; stopped after %u pictures, reset acknowledged\n", r->picture_count);
    else if ((code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT) && s->fed_at != 0 &&
             s->o->idle_rule)
        printf("; stream ended (EndOfStream answered, then no picture for %u ms)\n",
               s->o->idle_timeout_ms);
    else if ((code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT) && s->fed_at != 0)
        printf("; stream ended (EndOfStream answered after the last picture)\n");
    else if (code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT)
        printf("; stopped\n");
    else
        printf("; failed\n");
}

// Timing figures of the finished session.
static void check_figures(CheckSession *s, int feeder_ended) {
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

// Starts the feeder for the stream. CHECK_EXIT_OK or a failure code.
static int check_start(CheckSession *s) {
    char why[256];
    if (check_timing_begin(why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: %s\n", why);
        check_fail(s, CHECK_VERDICT_ERROR, "%s", why);
        return CHECK_EXIT_FAULT;
    }
    StreamKind = s->in->stream->kind;
    snprintf(StreamFileName, sizeof StreamFileName, "%s", s->in->stream->path);
    s->feeder = plat_thread_start(FeederThread, NULL);
    if (s->feeder == PLAT_NO_HANDLE) {
        fprintf(stderr, "zendral-check: feeder thread: %s\n", plat_last_error());
        check_fail(s, CHECK_VERDICT_ERROR, "feeder thread: %.400s", plat_last_error());
        return CHECK_EXIT_FAULT;
    }
    return CHECK_EXIT_OK;
}

int check_session_run(const CheckSessionIn *in, CheckStreamResult *r, CheckLinkState *link) {
    CheckSession s;
    memset(&s, 0, sizeof s);
    s.in = in;
    s.o = in->options;
    s.r = r;
    s.own_pid = plat_process_id();
    s.messages = headless_message_count();
    s.started_at = plat_monotonic_ns();
    r->kind = in->stream->kind;
    r->verdict = CHECK_VERDICT_PASS;
    r->expectation = in->expect->source;
    r->expected_count = in->expect->count;
    r->first_diff = -1;
    *link = CHECK_LINK_CLEAN;
    if (s.o->list_pictures) {
        printf("# zendral-check %s (%s)\n", in->stream->path, check_kind_name(r->kind));
        printf("# index width height pitch interlaced nv12-md5 bgr-md5\n");
    }
    check_fluster_md5_begin(&s.whole);
    s.pipeline = check_pipeline_start(check_pipeline_default_workers(), check_picture_done, &s);
    if (!s.pipeline) {
        fprintf(stderr, "zendral-check: %s\n", check_pipeline_error());
        check_fail(&s, CHECK_VERDICT_ERROR, "%.400s", check_pipeline_error());
        return CHECK_EXIT_FAULT;
    }
    int code = check_start(&s);
    if (code != CHECK_EXIT_OK) {
        check_pipeline_finish(s.pipeline);
        return code;
    }
    code = check_await_ack(&s);
    if (code == CHECK_EXIT_OK) {
        // An answer that no request of this session asked for.
        plat_wait_one(QorAvailable, 0);
        s.asked_at = plat_monotonic_ns();
        plat_event_set(QorRequested);
        code = check_loop(&s);
        if (code == CHECK_LOOP_END)
            code = CHECK_EXIT_OK;
    }
    // The pictures still in the pipeline are delivered (and compared) first.
    const int delivered = check_pipeline_finish(s.pipeline);
    if (code == CHECK_EXIT_OK && delivered != 0)
        code = delivered;
    code = check_counts(&s, code);
    if (s.o->list_pictures)
        check_detail_line(&s, code);
    *link = check_finish(&s, code);
    check_figures(&s, *link == CHECK_LINK_CLEAN || s.fed_at != 0);
    return code;
}

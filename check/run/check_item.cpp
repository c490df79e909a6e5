// zendral-check: one item of the run, as the serial run, -j's workers and
// parent and --merge all handle it: its session (with the whole-output
// location and --retries), then the gates, --compare-run and its line.
#include "check/run/check_state.h"
#include "check/run/check_worker.h"

#include "check/expect/check_locate.h"
#include "check/report/check_file_name.h"
#include "check/report/check_png.h"
#include "check/report/check_report.h"
#include "check/session/check_timing.h"
#include "platform/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void check_not_run(CheckRunState *st, uint32_t first, const char *why) {
    for (uint32_t i = first; i < st->run.stream_count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS)
            continue; // skipped, or its own error already
        r->verdict = CHECK_VERDICT_ERROR;
        r->code = CHECK_EXIT_FAULT;
        check_set_text(&r->reason, "not run: %s", why);
        check_report_stream(stdout, st->o->list_pictures ? "# " : "", r);
    }
}

// The stream is done: it goes to --save, its waits join the run's, and its
// picture list is let go, so the run's memory does not grow with its
// pictures (the HTML report keeps the Interlaced word it shows).
static void check_save_and_drop_pictures(CheckRunState *st, uint32_t i) {
    CheckStreamResult *r = &st->run.streams[i];
    if (st->saved_out && !st->saved_out[i]) {
        check_save_stream(&st->save, r);
        st->saved_out[i] = 1;
    }
    if (r->pictures && r->first_diff >= 0 && (uint64_t)r->first_diff < r->picture_count)
        r->diff_interlaced = r->pictures[r->first_diff].interlaced;
    if (r->pictures && r->first_changed >= 0 && (uint64_t)r->first_changed < r->picture_count) {
        r->changed_interlaced = r->pictures[r->first_changed].interlaced;
        memcpy(r->changed_now_md5, r->pictures[r->first_changed].nv12_md5, 33);
    }
    for (uint32_t j = 0; r->pictures && j < r->picture_count; j++)
        check_timing_count(&st->waits, &r->pictures[j].wait_us, 1);
    free(r->pictures);
    r->pictures = NULL;
}

int check_stream_done(CheckRunState *st, uint32_t i, int code) {
    const char *prefix = st->o->list_pictures ? "# " : "";
    CheckStreamResult *r = &st->run.streams[i];
    if (r->verdict == CHECK_VERDICT_SKIP) {
        check_gates_skipped(&st->gates, r);
        if (!st->o->quiet)
            check_report_stream(stdout, prefix, r);
        check_save_and_drop_pictures(st, i);
        return CHECK_EXIT_OK;
    }
    code = check_gates_stream(&st->gates, &st->saved, &st->expects[i], r,
                              code == CHECK_EXIT_USAGE ? CHECK_EXIT_FAULT : code);
    if (st->o->compare_run_path)
        st->changed += (uint32_t)check_gates_compare(&st->gates, st->o->compare_run_path,
                                                     &st->saved, r, stdout, prefix);
    // --quiet still names a listed stream that now passes: it is to come
    // off the list.
    check_report_outcome(r);
    if (!st->o->quiet || r->verdict != CHECK_VERDICT_PASS || r->gate == CHECK_GATE_NOW_PASSING)
        check_report_stream(stdout, prefix, r);
    check_save_and_drop_pictures(st, i);
    return code;
}

// A result about to be run again: what the earlier run left is dropped.
static void check_clear_result(CheckStreamResult *r) {
    free(r->pictures);
    free(r->got_image.nv12);
    free(r->expected_image.nv12);
    free(r->changed_image.nv12);
    r->pictures = NULL;
    r->picture_count = 0;
    memset(&r->got_image, 0, sizeof r->got_image);
    memset(&r->expected_image, 0, sizeof r->expected_image);
    memset(&r->changed_image, 0, sizeof r->changed_image);
    r->reason[0] = '\0';
    r->expected_md5[0] = r->got_md5[0] = '\0';
    r->first_diff = -1;
}

// Where a stream's --png pictures go: <dir>/<prefix>picture-NNNNNN.png.
typedef struct CheckPngPlace {
    const char *dir;
    const char *prefix;
    CheckStreamResult *r; // counts the pictures not written
} CheckPngPlace;

// The session's PNG writer. A picture not written is said here, once, and
// counted in the stream's result: the run's exit 2, not the server's fault.
static void check_png_picture(void *ctx, uint32_t index, const uint8_t *bgr, uint32_t width,
                              uint32_t height, uint32_t stride) {
    const CheckPngPlace *place = (const CheckPngPlace *)ctx;
    std::string path;
    check_set_text(&path, "%s/%spicture-%06u.png", place->dir, place->prefix, index);
    char why[CHECK_PATH_SIZE + CHECK_REASON_SIZE]; // may name the temporary beside it
    if (check_write_png(path.c_str(), bgr, width, height, stride, why, sizeof why) == 0)
        return;
    check_print_stderr("--png: %s not written: %s\n", path.c_str(), why);
    place->r->unwritten++;
}

// The session's notes, on stderr.
static void check_note_stderr(void *ctx, const char *text) {
    (void)ctx;
    check_print_stderr("%s\n", text);
}

// The picture lines' hooks: the report's, on stdout.
static void check_picture_line(void *ctx, uint32_t index, const CheckPicture *p) {
    (void)ctx;
    check_report_picture(stdout, index, p);
}

static void check_pictures_end(void *ctx, const CheckStreamResult *r, const CheckSessionEnd *end) {
    (void)ctx;
    check_report_pictures_end(stdout, r, end);
}

// A session of the item again, for locating its differing whole output.
typedef struct CheckAgain {
    const CheckSessionIn *first; // the item's first session
    CheckLinkState *link;
    int worker;    // 1: a -j worker, which says when a session begins
    uint32_t item; // the item's number
} CheckAgain;

static int check_session_again(void *ctx, const CheckExpect *expect, uint32_t stop_after,
                               CheckStreamResult *out) {
    const CheckAgain *again = (const CheckAgain *)ctx;
    CheckStreamWork work = *again->first->work;
    if (stop_after > 0)
        work.stop_after = stop_after;
    work.png_count = 0;
    work.list_pictures = 0;
    CheckSessionIn in;
    memset(&in, 0, sizeof in);
    in.work = &work;
    in.stream = again->first->stream;
    in.expect = expect;
    if (again->worker)
        check_worker_session_begins(again->item);
    return check_session_run(&in, out, again->link);
}

// One session of item i, with the location of a differing whole output.
static int check_run_once(CheckRunState *st, uint32_t i, CheckLinkState *link) {
    CheckStreamResult *r = &st->run.streams[i];
    // A name from a suite file goes into a path only as a safe file name.
    char png_prefix[CHECK_FILE_NAME_SIZE + 1] = "";
    if (st->plan.whole_count > 1 && st->plan.work.png_count > 0) {
        check_file_name_unique(&st->png_names, r->name.c_str(), png_prefix);
        strcat(png_prefix, "-");
    }
    CheckPngPlace place = {st->plan.paths.png_dir, png_prefix, r};
    CheckSessionIn in;
    memset(&in, 0, sizeof in);
    in.work = &st->plan.work;
    in.stream = &st->plan.items[i].input;
    in.expect = &st->expects[i];
    in.png = check_png_picture;
    in.png_ctx = &place;
    // --quiet: the outcome's one line, not the notes that led to it.
    in.note = st->o->quiet ? NULL : check_note_stderr;
    in.progress = check_progress_update;
    if (in.work->list_pictures) {
        in.picture = check_picture_line;
        in.ended = check_pictures_end;
    }
    *link = CHECK_LINK_CLEAN;
    if (st->o->worker)
        check_worker_session_begins(i);
    if (in.work->list_pictures)
        check_report_pictures_head(stdout, in.stream->path, in.stream->kind);
    int code = check_session_run(&in, r, link);
    if (code == CHECK_EXIT_FAULT && *link == CHECK_LINK_CLEAN) {
        CheckAgain again = {&in, link, st->o->worker, i};
        const int located =
            check_locate_whole_output(in.stream, in.expect, r, check_session_again, &again);
        if (located != CHECK_EXIT_OK)
            code = located;
    }
    return code == CHECK_EXIT_USAGE ? CHECK_EXIT_FAULT : code;
}

int check_run_item(CheckRunState *st, uint32_t i, CheckLinkState *link) {
    CheckStreamResult *r = &st->run.streams[i];
    // A -j worker runs an item once: its parent runs it again (--retries),
    // on a server started again where the last one was lost.
    const uint32_t retries = st->o->worker ? 0 : st->o->retries;
    std::string first;
    for (uint32_t attempt = 0;; attempt++) {
        r->code = check_run_once(st, i, link);
        r->retries = attempt;
        if (attempt == 0)
            first = r->reason;
        if (r->verdict != CHECK_VERDICT_TIMEOUT || attempt >= retries ||
            *link != CHECK_LINK_CLEAN) {
            if (attempt > 0)
                check_note_retries(r, attempt, first.c_str());
            return r->code;
        }
        check_print_stderr("%s: timed out; run again (%u of %u)\n", r->name.c_str(), attempt + 1,
                           retries);
        check_clear_result(r);
    }
}

void check_note_retries(CheckStreamResult *r, uint32_t retries, const char *first) {
    check_add_text(&r->reason, "%sretried %u time%s; first run: %s", r->reason[0] ? "; " : "",
                   retries, retries == 1 ? "" : "s", first);
    r->retries = retries;
}

// Run figures from the streams' own where the pictures' waits and the units
// are another process's (-j, --merge): counts added, the median of the
// medians, the largest 99th percentile and maximum. `units`: 1 for the
// unit timing, 0 for the picture timing.
static void check_totals_of_streams(CheckRunResult *run, int units) {
    CheckTiming *out = units ? &run->unit_timing : &run->picture_timing;
    uint32_t *medians = (uint32_t *)malloc((run->stream_count + 1) * sizeof *medians);
    uint32_t n = 0;
    memset(out, 0, sizeof *out);
    for (uint32_t i = 0; i < run->stream_count; i++) {
        const CheckTiming *t =
            units ? &run->streams[i].unit_timing : &run->streams[i].picture_timing;
        if (t->count == 0)
            continue;
        out->count += t->count;
        out->p99_us = t->p99_us > out->p99_us ? t->p99_us : out->p99_us;
        out->max_us = t->max_us > out->max_us ? t->max_us : out->max_us;
        if (medians)
            medians[n++] = t->median_us;
    }
    CheckTiming of_medians;
    check_timing_summarise(medians, medians ? n : 0, &of_medians);
    out->median_us = of_medians.median_us;
    free(medians);
}

void check_totals(CheckRunState *st, int elsewhere) {
    CheckRunResult *run = &st->run;
    run->seconds = (double)(plat_monotonic_ns() - st->started_at) / 1e9;
    uint32_t total = 0;
    for (uint32_t i = 0; i < run->stream_count; i++)
        total += run->streams[i].picture_count;
    run->picture_count = total;
    run->pictures_per_second = run->seconds > 0 ? total / run->seconds : 0;
    if (elsewhere) {
        check_totals_of_streams(run, 1);
        check_totals_of_streams(run, 0);
        return;
    }
    // The streams' pictures are let go as each is done; their waits stay.
    check_timing_counted(&st->waits, &run->picture_timing);
    check_timing_run_units(&run->unit_timing);
}

// zendral-check --merge RUN...: runs written by --save (one per shard, on
// as many machines) reported as the one run of the whole suite: every
// stream in its place, the reports and the exit code as that run's. A
// stream of the whole run that no file holds is an error, never a pass.
#include "check/run/check_state.h"

#include "check/report/check_report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The streams of every file, in the order read. 0, or a CHECK_EXIT_* code
// with the message printed.
static int check_merge_read(const CheckOptions *o, CheckSavedRun *runs, uint32_t *total,
                            uint32_t *count, char *suite_name) {
    for (uint32_t f = 0; f < o->stream_count; f++) {
        char why[CHECK_REASON_SIZE];
        const char *path = o->streams[f].path;
        if (check_save_read(path, &runs[f], why, sizeof why) != 0) {
            fprintf(stderr, "zendral-check: --merge: %s\n", why);
            return CHECK_EXIT_USAGE;
        }
        const CheckSavedRun *run = &runs[f];
        if (!run->detailed && run->stream_count > 0) {
            fprintf(stderr,
                    "zendral-check: --merge: %s has no detail lines (an older zendral-check "
                    "wrote it); run it again with this one's --save\n",
                    path);
            return CHECK_EXIT_USAGE;
        }
        if (f > 0 && run->head.whole_count != *total) {
            fprintf(stderr,
                    "zendral-check: --merge: %s is a part of a run of %u streams, %s of %u: not "
                    "the same run\n",
                    path, run->head.whole_count, o->streams[0].path, *total);
            return CHECK_EXIT_USAGE;
        }
        // Each file is within the bounds; together they must be too, as
        // the merged run is one run.
        if (run->stream_count > CHECK_SAVE_MAX_STREAMS - *count) {
            fprintf(stderr,
                    "zendral-check: --merge: the files up to %s hold more than %u streams, the "
                    "most a run may hold\n",
                    path, CHECK_SAVE_MAX_STREAMS);
            return CHECK_EXIT_USAGE;
        }
        *total = run->head.whole_count;
        *count += run->stream_count;
        if (f == 0)
            snprintf(suite_name, CHECK_NAME_SIZE, "%s", run->head.suite_name);
    }
    return CHECK_EXIT_OK;
}

// Puts every stream in its place of the whole run; places no file filled
// become errors. 0, or CHECK_EXIT_USAGE for a place filled twice.
static int check_merge_place(const CheckOptions *o, CheckSavedRun *runs, CheckRunResult *out) {
    for (uint32_t f = 0; f < o->stream_count; f++)
        for (uint32_t i = 0; i < runs[f].stream_count; i++) {
            CheckStreamResult *r = &runs[f].streams[i];
            if (r->run_index >= out->stream_count || out->streams[r->run_index].name[0]) {
                fprintf(stderr,
                        "zendral-check: --merge: %s: stream %s is number %u of the run, which "
                        "%s\n",
                        o->streams[f].path, r->name, r->run_index + 1,
                        r->run_index >= out->stream_count ? "has fewer" : "another file holds too");
                return CHECK_EXIT_USAGE;
            }
            out->streams[r->run_index] = *r;
            r->pictures = NULL; // now the merged run's
            r->path = NULL;
        }
    for (uint32_t i = 0; i < out->stream_count; i++) {
        CheckStreamResult *r = &out->streams[i];
        if (r->name[0])
            continue;
        snprintf(r->name, sizeof r->name, "(stream %u of %u)", i + 1, out->stream_count);
        r->verdict = CHECK_VERDICT_ERROR;
        r->code = CHECK_EXIT_FAULT;
        r->first_diff = -1;
        r->run_index = i;
        r->expectation = "none";
        snprintf(r->reason, sizeof r->reason,
                 "not run: no file given to --merge holds it (a shard's run is missing)");
    }
    return CHECK_EXIT_OK;
}

// Prints every stream and adds up the run. Returns the run's exit code.
static int check_merge_report(CheckRunState *st) {
    int code = CHECK_EXIT_OK;
    double seconds = 0;
    for (uint32_t i = 0; i < st->run.stream_count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        // A stored code says which error an error was, never more: a
        // "fail" saved with code 0 still fails the run.
        r->code = check_exit_of_stream(r->verdict, r->code);
        code = check_worse(code, check_stream_done(st, i, r->code));
        seconds += r->seconds;
    }
    check_totals(st, 1);
    st->run.seconds = seconds; // the streams' own time, summed over the machines
    st->run.pictures_per_second = seconds > 0 ? st->run.picture_count / seconds : 0;
    return code;
}

// Every stream's expectation as the gates see it: its source only.
static int check_merge_expects(CheckRunState *st) {
    st->expects = (CheckExpect *)calloc(st->run.stream_count + 1, sizeof *st->expects);
    if (!st->expects)
        return CHECK_EXIT_USAGE;
    for (uint32_t i = 0; i < st->run.stream_count; i++)
        st->expects[i].source =
            st->run.streams[i].expectation ? st->run.streams[i].expectation : "none";
    return CHECK_EXIT_OK;
}

int check_merge_run(const CheckOptions *o) {
    CheckSavedRun *runs = (CheckSavedRun *)calloc(o->stream_count + 1, sizeof *runs);
    CheckRunState st;
    memset(&st, 0, sizeof st);
    st.o = o;
    uint32_t total = 0, count = 0;
    int code =
        runs ? check_merge_read(o, runs, &total, &count, st.run.suite_name) : CHECK_EXIT_USAGE;
    if (code == CHECK_EXIT_OK) {
        st.run.stream_count = st.run.whole_count = total > count ? total : count;
        st.plan.count = st.run.stream_count;
        st.run.streams =
            (CheckStreamResult *)calloc(st.run.stream_count + 1, sizeof *st.run.streams);
        code = st.run.streams ? check_merge_place(o, runs, &st.run) : CHECK_EXIT_USAGE;
    }
    if (code == CHECK_EXIT_OK)
        code = check_merge_expects(&st);
    if (code == CHECK_EXIT_OK)
        code = check_load_saved(&st);
    if (code == CHECK_EXIT_OK)
        code = check_after_run(&st, check_merge_report(&st));
    for (uint32_t f = 0; runs && f < o->stream_count; f++)
        check_save_free(&runs[f]);
    free(runs);
    check_outputs_abandon(&st.outputs);
    check_state_free(&st);
    return code;
}

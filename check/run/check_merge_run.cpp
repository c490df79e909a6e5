// zendral-check --merge RUN...: runs written by --save (one per shard, on
// as many machines) reported as the one run of the whole suite: every
// stream in its place (check/stored/check_merge.cpp), the reports and the
// exit code as that run's.
#include "check/run/check_state.h"

#include "check/report/check_report.h"
#include "check/stored/check_merge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

// Prints every stream and adds up the run. Returns the run's exit code.
static int check_merge_report(CheckRunState *st) {
    int code = CHECK_EXIT_OK;
    double seconds = 0;
    for (uint32_t i = 0; i < st->run.stream_count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        // A stored code says which error an error was, never more: a
        // "fail" saved with code 0 still fails the run.
        r->code = check_exit_of_stream(r->verdict, r->code);
        // Its run said each file it could not write and ended with exit 2;
        // the merged run says it once and ends so too (check_after_run).
        if (r->unwritten > 0)
            check_print_stderr("--merge: %s: %u --png picture%s not written in its run\n",
                               r->name.c_str(), r->unwritten,
                               r->unwritten == 1 ? " was" : "s were");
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
    // The saved runs hold strings: made with new, not calloc.
    CheckSavedRun *runs = new (std::nothrow) CheckSavedRun[o->stream_count + 1]();
    CheckRunState st = CheckRunState();
    st.o = o;
    st.plan.paths = check_plan_report_paths(o); // the reports; no picture is taken
    uint32_t total = 0, count = 0;
    int code = runs ? check_merge_read(o->streams, o->stream_count, runs, &total, &count,
                                       &st.run.suite_name)
                    : CHECK_EXIT_USAGE;
    if (code == CHECK_EXIT_OK) {
        st.run.stream_count = st.run.whole_count = total > count ? total : count;
        st.plan.count = st.run.stream_count;
        st.run.streams = check_streams_new(st.run.stream_count + 1);
        code = st.run.streams ? check_merge_place(o->streams, o->stream_count, runs, &st.run)
                              : CHECK_EXIT_USAGE;
    }
    if (code == CHECK_EXIT_OK)
        code = check_merge_expects(&st);
    if (code == CHECK_EXIT_OK)
        code = check_load_saved(&st);
    if (code == CHECK_EXIT_OK)
        code = check_after_run(&st, check_merge_report(&st));
    for (uint32_t f = 0; runs && f < o->stream_count; f++)
        check_save_free(&runs[f]);
    delete[] runs;
    check_outputs_abandon(&st.outputs);
    check_state_free(&st);
    return code;
}

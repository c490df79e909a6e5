// zendral-check: the run. Checks every stream and its expectation before
// anything is sent, looks at the server's objects, connects once, then runs
// the streams' sessions in order and reports.
#include "check/check.h"

#include "display/colour_tables.h"
#include "link/server_link.h"
#include "platform/kernel.h"
#include "check/check_args.h"
#include "check/expect/check_expect.h"
#include "check/expect/check_locate.h"
#include "check/expect/check_gate.h"
#include "check/session/check_probe.h"
#include "check/report/check_file_name.h"
#include "check/report/check_report.h"
#include "check/report/check_result.h"
#include "check/report/check_outputs.h"
#include "check/expect/check_save.h"
#include "check/session/check_session.h"
#include "check/fluster/check_suite.h"
#include "check/session/check_timing.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Everything the run holds. Main thread only.
typedef struct CheckRunState {
    const CheckOptions *o;
    uint32_t count;         // streams to run
    CheckStreamArg *inputs; // count entries: o->streams
    CheckExpect *expects;   // count entries, owned
    CheckRunResult run;
    CheckSuiteRun suite;      // --fluster-suite's vectors, else empty
    CheckSavedRun saved;      // --compare-run's file, else empty
    uint32_t changed;         // streams that changed since it
    uint64_t started_at;      // monotonic ns
    CheckOutputs outputs;     // the report files, open from before the first stream
    CheckFileNames png_names; // --png's file name prefixes handed out
    CheckGates gates;         // --known-failures and --regressions-only
} CheckRunState;

// The file name part of a path.
static const char *check_base_name(const char *path) {
    const char *base = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    return *base ? base : path;
}

// Every stream gets its file name; a name seen before gets "#<number>".
static void check_names(CheckRunState *st) {
    for (uint32_t i = 0; i < st->count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        snprintf(r->path, sizeof r->path, "%s", st->inputs[i].path);
        snprintf(r->name, sizeof r->name, "%s",
                 st->suite.count ? st->suite.names[i] : check_base_name(st->inputs[i].path));
        for (uint32_t j = 0; j < i; j++)
            if (strcmp(st->run.streams[j].name, r->name) == 0) {
                char name[CHECK_NAME_SIZE];
                snprintf(name, sizeof name, "%.200s#%u", r->name, i + 1);
                memcpy(r->name, name, sizeof name);
                break;
            }
        r->kind = st->inputs[i].kind;
        r->first_diff = -1;
        r->first_changed = -1;
        r->expectation = st->suite.count ? "fluster" : "none";
        if (st->suite.count && st->suite.skipped[i][0]) {
            r->verdict = CHECK_VERDICT_SKIP;
            snprintf(r->reason, sizeof r->reason, "%s", st->suite.skipped[i]);
        } else if (st->suite.count && st->suite.errors[i][0]) {
            r->verdict = CHECK_VERDICT_ERROR; // the vector's own error: the rest still run
            snprintf(r->reason, sizeof r->reason, "%s", st->suite.errors[i]);
        }
    }
}

// Every stream must be readable and its expectation sound before the first
// session starts. CHECK_EXIT_OK or CHECK_EXIT_USAGE (message printed).
static int check_preflight(CheckRunState *st) {
    char why[CHECK_REASON_SIZE];
    for (uint32_t i = 0; i < st->count; i++) {
        const char *path = st->inputs[i].path;
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS)
            continue; // decided before it runs
        FILE *f = plat_file_open_read(path);
        if (!f && st->suite.count) {
            r->verdict = CHECK_VERDICT_ERROR;
            snprintf(r->reason, sizeof r->reason, "input %.300s: %.180s", path, plat_last_error());
            continue;
        }
        if (!f) {
            check_say("stream %s: %s\n", path, plat_last_error());
            return CHECK_EXIT_USAGE;
        }
        fclose(f);
        CheckExpect *e = &st->expects[i];
        if (st->suite.count) {
            e->source = "fluster";
            snprintf(e->path, sizeof e->path, "%s", st->o->suite_path);
            snprintf(e->whole_md5, sizeof e->whole_md5, "%s", st->suite.results[i]);
        } else if (check_expect_for_stream(st->o, path, st->inputs[i].kind, e, why, sizeof why) !=
                   0) {
            check_say("expectation of %s: %s\n", path, why);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}

// --fluster-suite: the vectors become the run's streams.
static int check_load_suite(CheckRunState *st) {
    if (!st->o->suite_path)
        return CHECK_EXIT_OK;
    char why[CHECK_REASON_SIZE];
    if (check_suite_load(st->o, &st->suite, why, sizeof why) != 0) {
        check_say("--fluster-suite: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    st->count = st->suite.count;
    st->inputs = st->suite.inputs;
    snprintf(st->run.suite_name, sizeof st->run.suite_name, "%s", st->suite.name);
    return CHECK_EXIT_OK;
}

static int check_allocate(CheckRunState *st) {
    st->run.stream_count = st->count;
    st->run.streams =
        (CheckStreamResult *)calloc(st->count ? st->count : 1, sizeof *st->run.streams);
    st->expects = (CheckExpect *)calloc(st->count ? st->count : 1, sizeof *st->expects);
    if (!st->run.streams || !st->expects) {
        check_say("calloc: out of memory for %u streams\n", st->count);
        return CHECK_EXIT_USAGE;
    }
    for (uint32_t i = 0; i < st->count; i++)
        st->expects[i].source = "none";
    return CHECK_EXIT_OK;
}

static void check_free(CheckRunState *st) {
    for (uint32_t i = 0; st->expects && i < st->count; i++)
        check_expect_free(&st->expects[i]);
    free(st->expects);
    for (uint32_t i = 0; st->run.streams && i < st->count; i++) {
        free(st->run.streams[i].pictures);
        free(st->run.streams[i].got_image.nv12);
        free(st->run.streams[i].expected_image.nv12);
        free(st->run.streams[i].changed_image.nv12);
    }
    free(st->run.streams);
    check_suite_free(&st->suite);
    check_save_free(&st->saved);
    check_gates_free(&st->gates);
    check_file_names_free(&st->png_names);
}

static int check_worse(int a, int b);

// 1 when no stream was compared: all skipped or not checked, or none there.
static int check_nothing_checked(const CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++)
        if (check_verdict_counts_as_checked(run->streams[i].verdict))
            return 0;
    return 1;
}

// --compare-run's file is read before anything runs; then every file the
// run writes is made, so a bad path ends it before the first stream. The
// --save file is made without cutting it: it may be --compare-run's too.
static int check_load_saved(CheckRunState *st) {
    char why[CHECK_REASON_SIZE];
    if (st->o->compare_run_path &&
        check_save_read(st->o->compare_run_path, &st->saved, why, sizeof why) != 0) {
        check_say("--compare-run: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    check_gates_attach_saved(&st->saved, &st->run, st->expects);
    if (check_gates_load(st->o, &st->gates, why, sizeof why) != 0) {
        check_say("--known-failures: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    if (st->o->save_path) {
        FILE *f = fopen(st->o->save_path, "ab");
        if (!f) {
            check_say("--save: fopen(%s): %s\n", st->o->save_path, strerror(errno));
            return CHECK_EXIT_USAGE;
        }
        fclose(f);
    }
    return st->o->probe_only ? CHECK_EXIT_OK : check_outputs_open(st->o, &st->outputs);
}

// 1 when some stream is left to run (not skipped, not an error already).
static int check_any_to_run(const CheckRunState *st) {
    for (uint32_t i = 0; i < st->count; i++)
        if (st->run.streams[i].verdict == CHECK_VERDICT_PASS)
            return 1;
    return 0;
}

// After the run: --compare-run, then --save and the report files. Returns
// the run's exit code, made worse by a change or a file not written.
static int check_after_run(CheckRunState *st, int code) {
    const CheckOptions *o = st->o;
    const char *prefix = o->list_pictures ? "# " : "";
    if (o->compare_run_path) {
        check_save_compare_end(o->compare_run_path, &st->saved, &st->run, st->changed, stdout,
                               prefix);
    }
    check_gates_end(&st->gates, o, stdout, prefix);
    code = check_gates_run_code(&st->gates, code, st->changed);
    char why[CHECK_REASON_SIZE];
    if (o->save_path && check_save_write(o->save_path, &st->run, why, sizeof why) != 0) {
        check_say("--save: %s\n", why);
        code = code == CHECK_EXIT_OK ? CHECK_EXIT_USAGE : code;
    }
    check_report_summary(stdout, prefix, &st->run);
    const int written = check_outputs_write(o, &st->outputs, &st->run);
    if (code == CHECK_EXIT_OK && written == CHECK_EXIT_OK && check_nothing_checked(&st->run)) {
        fprintf(stderr,
                "zendral-check: nothing was checked: %u stream%s, none compared with an "
                "expectation\n",
                st->run.stream_count, st->run.stream_count == 1 ? "" : "s");
        return CHECK_EXIT_UNCHECKED;
    }
    return code == CHECK_EXIT_OK ? written : code;
}

// --probe, and the look before the first stream. Returns CHECK_EXIT_OK when
// the objects are as the protocol needs them.
static int check_server_objects(CheckRunState *st) {
    CheckProbe probe;
    check_probe_run(&probe);
    if (st->o->probe_only) {
        check_probe_print(&probe, stdout, "");
        fflush(stdout);
        return !probe.block_present ? CHECK_EXIT_NO_SERVER
               : probe.faults       ? CHECK_EXIT_FAULT
                                    : CHECK_EXIT_OK;
    }
    if (!probe.block_present || probe.block_size < SHARED_BLOCK_SIZE)
        return CHECK_EXIT_OK; // connecting says why
    if (probe.faults == 0)
        return CHECK_EXIT_OK;
    check_probe_print(&probe, stderr, "zendral-check: server: ");
    check_probe_first_fault(&probe, st->run.server_fault, sizeof st->run.server_fault);
    return CHECK_EXIT_FAULT;
}

static int check_connect(void) {
    int32_t connected = ConnectToServer();
    if (connected == LINK_CONNECTED)
        return CHECK_EXIT_OK;
    const char *text = ConnectFailureText(connected);
    check_say("no server: %s\n",
              text ? text : "its block could not be mapped (is it shorter than 13,828,120 bytes?)");
    return CHECK_EXIT_NO_SERVER;
}

// Marks the streams from `first` on as not run, with the reason.
static void check_not_run(CheckRunState *st, uint32_t first, const char *why) {
    for (uint32_t i = first; i < st->count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS)
            continue; // skipped, or its own error already
        r->verdict = CHECK_VERDICT_ERROR;
        snprintf(r->reason, sizeof r->reason, "not run: %.480s", why);
        check_report_stream(stdout, st->o->list_pictures ? "# " : "", r);
    }
}

// Marks the streams still to run as not run, without a line each (the
// message said why), for the report files.
static void check_mark_not_run(CheckRunState *st, const char *why) {
    for (uint32_t i = 0; i < st->count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict == CHECK_VERDICT_PASS) {
            r->verdict = CHECK_VERDICT_ERROR;
            snprintf(r->reason, sizeof r->reason, "not run: %.480s", why);
        }
    }
}

// The worse of two exit codes: a disturbed or broken link over a time-out
// over a failure.
static int check_worse(int a, int b) {
    static const int rank[] = {0, 1, 0, 4, 2, 3, 5}; // by CHECK_EXIT_* code
    const int ra = a >= 0 && a <= 6 ? rank[a] : 1, rb = b >= 0 && b <= 6 ? rank[b] : 1;
    return rb > ra ? b : a;
}

// Runs the sessions in order. Returns the run's exit code.
static int check_sessions(CheckRunState *st) {
    const char *prefix = st->o->list_pictures ? "# " : "";
    int result = CHECK_EXIT_OK;
    for (uint32_t i = 0; i < st->count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS) { // skipped, or its input is missing
            if (!st->o->quiet || r->verdict != CHECK_VERDICT_SKIP)
                check_report_stream(stdout, prefix, r);
            if (r->verdict == CHECK_VERDICT_ERROR)
                result =
                    check_worse(result, check_gates_stream(&st->gates, &st->saved, &st->expects[i],
                                                           r, CHECK_EXIT_FAULT));
            continue;
        }
        // A name from a suite file goes into a path only as a safe file name.
        char png_prefix[CHECK_FILE_NAME_SIZE + 1] = "";
        if (st->count > 1 && st->o->png_count > 0) {
            check_file_name_unique(&st->png_names, r->name, png_prefix);
            strcat(png_prefix, "-");
        }
        CheckSessionIn in = {st->o,      &st->inputs[i],        &st->expects[i],
                             png_prefix, check_progress_update, NULL};
        check_progress_begin(i + 1, st->count);
        CheckLinkState link = CHECK_LINK_CLEAN;
        int code = check_session_run(&in, r, &link);
        if (code == CHECK_EXIT_FAULT && link == CHECK_LINK_CLEAN) {
            const int again = check_locate_whole_output(&in, r, &link);
            if (again != CHECK_EXIT_OK)
                code = again;
        }
        check_progress_clear();
        code = check_gates_stream(&st->gates, &st->saved, &st->expects[i], r, code);
        if (st->o->compare_run_path)
            st->changed += (uint32_t)check_gates_compare(&st->gates, st->o->compare_run_path,
                                                         &st->saved, r, stdout, prefix);
        if (!st->o->quiet || r->verdict != CHECK_VERDICT_PASS)
            check_report_stream(stdout, prefix, r);
        result = check_worse(result, code == CHECK_EXIT_USAGE ? CHECK_EXIT_FAULT : code);
        if (link == CHECK_LINK_UNUSABLE) {
            check_not_run(st, i + 1,
                          code == CHECK_EXIT_DISTURBED ? "another client uses the server"
                          : code == CHECK_EXIT_BROKEN  ? "the link to the server broke"
                                                       : "the server stopped answering");
            return result;
        }
    }
    return result;
}

// Figures of the whole run.
static void check_totals(CheckRunState *st) {
    CheckRunResult *run = &st->run;
    run->seconds = (double)(plat_monotonic_ns() - st->started_at) / 1e9;
    uint32_t total = 0;
    for (uint32_t i = 0; i < run->stream_count; i++)
        total += run->streams[i].picture_count;
    run->picture_count = total;
    run->pictures_per_second = run->seconds > 0 ? total / run->seconds : 0;
    uint32_t *waits = (uint32_t *)malloc((total ? total : 1) * sizeof *waits);
    if (waits) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < run->stream_count; i++)
            for (uint32_t j = 0; j < run->streams[i].picture_count; j++)
                waits[n++] = run->streams[i].pictures[j].wait_us;
        check_timing_summarise(waits, n, &run->picture_timing);
        free(waits);
    }
    check_timing_run_units(&run->unit_timing);
}

// Connects, runs every stream, disconnects. Returns the run's exit code.
static int check_connected_run(CheckRunState *st) {
    if (!st->o->probe_only && !check_any_to_run(st))
        return check_sessions(st); // nothing to send: no server needed
    int code = check_server_objects(st);
    if (st->o->probe_only)
        return code;
    if (code != CHECK_EXIT_OK) {
        check_not_run(st, 0, st->run.server_fault);
        return code;
    }
    BuildColourTables();
    // The same 3.1 s limit as the client's, looked at every millisecond: a
    // session's reset costs the server's answer, not a 100 ms pause.
    ResetAckStepMs = 1;
    if ((code = check_connect()) != CHECK_EXIT_OK) {
        check_mark_not_run(st, "no server");
        return code;
    }
    // An answer left over from an earlier client that stopped waiting for it.
    plat_wait_one(QorAvailable, 0);
    code = check_sessions(st);
    DisconnectFromServer();
    return code;
}

int check_run(const CheckOptions *o) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ); // line-buffered where the C library has it
    CheckRunState st;
    memset(&st, 0, sizeof st);
    st.o = o;
    st.count = o->stream_count;
    st.inputs = o->streams;
    st.started_at = plat_monotonic_ns();
    const char *value = NULL;
    const char *problem = plat_current_session_problem(&value);
    if (problem) {
        check_say("KOBJ_SESSION \"%.64s\" is not a valid session name: %s\n", value ? value : "",
                  problem);
        return CHECK_EXIT_USAGE;
    }
    int code = check_load_suite(&st);
    if (code == CHECK_EXIT_OK)
        code = check_allocate(&st);
    if (code == CHECK_EXIT_OK) {
        check_names(&st);
        code = check_preflight(&st);
    }
    if (code == CHECK_EXIT_OK)
        code = check_load_saved(&st);
    if (code == CHECK_EXIT_OK) {
        code = check_connected_run(&st);
        if (code == CHECK_EXIT_NO_SERVER) {
            // The report files still say that nothing ran, and why.
            check_totals(&st);
            check_outputs_write(o, &st.outputs, &st.run);
        } else if (!o->probe_only) {
            check_totals(&st);
            code = check_after_run(&st, code);
        }
    }
    check_outputs_abandon(&st.outputs);
    check_free(&st);
    return code;
}

// zendral-check: the run. Builds the plan (streams, suites, selection,
// shard), checks every stream and its expectation before anything is sent,
// looks at the server's objects, connects once, then runs the streams'
// sessions in order and reports; -j hands the sessions to workers on
// servers of their own, --merge reads saved runs instead.
#include "check/check.h"

#include "link/server_link.h"
#include "platform/kernel.h"
#include "check/expect/check_expect.h"
#include "check/gate/check_gate.h"
#include "check/session/check_probe.h"
#include "check/report/check_report.h"
#include "check/model/check_result.h"
#include "check/report/check_outputs.h"
#include "check/stored/check_save.h"
#include "check/run/check_state.h"
#include "check/run/check_worker.h"
#include "check/session/check_session.h"
#include "check/session/check_session_claim.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// How often a -j worker looks for its server's objects, in ms.
#define CHECK_WORKER_LOOK_MS 5u

// Every result gets its item's name, path and kind; a suite's skipped
// vector its reason, a vector whose input is missing its error.
static void check_names(CheckRunState *st) {
    for (uint32_t i = 0; i < st->plan.count; i++) {
        const CheckPlanItem *it = &st->plan.items[i];
        CheckStreamResult *r = &st->run.streams[i];
        check_result_set_path(r, it->input.path);
        r->name = it->name;
        r->kind = it->input.kind;
        r->first_diff = -1;
        r->first_changed = -1;
        r->run_index = it->run_index;
        r->expectation = it->suite >= 0 ? "fluster" : "none";
        const char *error =
            it->suite >= 0 ? st->plan.suites[it->suite].errors[it->vector].c_str() : "";
        if (it->skipped[0]) {
            r->verdict = CHECK_VERDICT_SKIP;
            r->reason = it->skipped;
        } else if (error[0]) {
            r->verdict = CHECK_VERDICT_ERROR; // the vector's own error: the rest still run
            r->code = CHECK_EXIT_FAULT;
            check_set_text(&r->reason, "%s", error);
        }
    }
}

// --list: an input that would run but cannot be read becomes its item's
// error, so the list says "missing" where the run would fail on it.
static void check_list_inputs(CheckRunState *st) {
    for (uint32_t i = 0; i < st->plan.count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS || st->plan.items[i].skipped[0])
            continue;
        const char *path = st->plan.items[i].input.path;
        FILE *f = plat_file_open_read(path);
        if (f) {
            fclose(f);
            continue;
        }
        r->verdict = CHECK_VERDICT_ERROR;
        check_set_text(&r->reason, "%s", plat_last_error()); // names the path
    }
}

// Every stream must be readable and its expectation sound before the first
// session starts. CHECK_EXIT_OK or CHECK_EXIT_USAGE (message printed).
static int check_preflight(CheckRunState *st) {
    char why[CHECK_REASON_SIZE];
    const CheckExpectAsk ask = check_plan_expect_ask(st->o);
    for (uint32_t i = 0; i < st->plan.count; i++) {
        const CheckPlanItem *it = &st->plan.items[i];
        const char *path = it->input.path;
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS)
            continue; // decided before it runs
        if (check_session_path_fits(path, why, sizeof why) != 0) {
            // Refused before it is opened: a cut path could open another file.
            if (it->suite < 0) {
                check_print_stderr("stream %s: %s\n", path, why);
                return CHECK_EXIT_USAGE;
            }
            r->verdict = CHECK_VERDICT_ERROR;
            r->code = CHECK_EXIT_FAULT;
            check_set_text(&r->reason, "input %s: %s", path, why);
            continue;
        }
        FILE *f = plat_file_open_read(path);
        if (!f && it->suite >= 0) {
            r->verdict = CHECK_VERDICT_ERROR;
            r->code = CHECK_EXIT_FAULT;
            check_set_text(&r->reason, "input %s: %s", path, plat_last_error());
            continue;
        }
        if (!f) {
            check_print_stderr("stream %s: %s\n", path, plat_last_error());
            return CHECK_EXIT_USAGE;
        }
        fclose(f);
        CheckExpect *e = &st->expects[i];
        if (it->suite >= 0) {
            e->source = "fluster";
            check_expect_set_path(e, st->o->suite_paths[it->suite]);
            snprintf(e->whole_md5, sizeof e->whole_md5, "%s",
                     st->plan.suites[it->suite].results[it->vector]);
        } else if (check_expect_for_stream(&ask, path, it->input.kind, e, why, sizeof why) != 0) {
            check_print_stderr("expectation of %s: %s\n", path, why);
            return CHECK_EXIT_USAGE;
        }
    }
    return CHECK_EXIT_OK;
}

// The plan: streams, suites, selection and shard.
static int check_load_plan(CheckRunState *st) {
    char why[CHECK_REASON_SIZE];
    const int built = check_plan_build(st->o, &st->plan, why, sizeof why);
    if (built > 0) {
        // An empty selection is not a command-line error: the job ran, and
        // checked nothing.
        fprintf(stderr, "zendral-check: nothing was checked: %s\n", why);
        return CHECK_EXIT_UNCHECKED;
    }
    if (built != 0) {
        check_print_stderr("%s\n", why);
        return CHECK_EXIT_USAGE;
    }
    st->run.suite_name = st->plan.suite_name;
    st->run.whole_count = st->plan.whole_count;
    return CHECK_EXIT_OK;
}

static int check_allocate(CheckRunState *st) {
    const uint32_t count = st->plan.count;
    st->run.stream_count = count;
    st->run.streams = check_streams_new(count);
    st->expects = (CheckExpect *)calloc(count ? count : 1, sizeof *st->expects);
    if (!st->run.streams || !st->expects) {
        check_print_stderr("out of memory for %u streams\n", count);
        return CHECK_EXIT_USAGE;
    }
    for (uint32_t i = 0; i < count; i++)
        st->expects[i].source = "none";
    return CHECK_EXIT_OK;
}

void check_state_free(CheckRunState *st) {
    for (uint32_t i = 0; st->expects && i < st->plan.count; i++)
        check_expect_free(&st->expects[i]);
    free(st->expects);
    for (uint32_t i = 0; st->run.streams && i < st->run.stream_count; i++) {
        free(st->run.streams[i].pictures);
        free(st->run.streams[i].path);
        free(st->run.streams[i].got_image.nv12);
        free(st->run.streams[i].expected_image.nv12);
        free(st->run.streams[i].changed_image.nv12);
    }
    check_streams_free(st->run.streams);
    check_plan_free(&st->plan);
    check_save_free(&st->saved);
    check_gates_free(&st->gates);
    check_file_names_free(&st->png_names);
    check_save_abandon(&st->save);
    free(st->saved_out);
    check_timing_counts_free(&st->waits);
}

// 1 when no stream was compared: all skipped or not checked, or none there.
static int check_nothing_checked(const CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++)
        if (check_verdict_counts_as_checked(run->streams[i].verdict))
            return 0;
    return 1;
}

int check_load_saved(CheckRunState *st) {
    char why[CHECK_REASON_SIZE];
    if (st->o->compare_run_path &&
        check_save_read(st->o->compare_run_path, &st->saved, why, sizeof why) != 0) {
        check_print_stderr("--compare-run: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    check_gates_attach_saved(&st->saved, &st->run, st->expects);
    const CheckGateAsk gate_ask = check_plan_gate_ask(st->o);
    if (check_gates_load(&gate_ask, &st->gates, why, sizeof why) != 0) {
        check_print_stderr("--known-failures: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    if (st->o->save_path) {
        st->saved_out = (uint8_t *)calloc(st->run.stream_count + 1, 1);
        if (!st->saved_out ||
            check_save_open(&st->save, st->o->save_path, &st->run, why, sizeof why) != 0) {
            check_print_stderr("--save: %s\n", st->saved_out ? why : "calloc: out of memory");
            return CHECK_EXIT_USAGE;
        }
    }
    // --probe and --list write no report: their files are left as they are.
    if (st->o->probe_only || st->o->list_only)
        return CHECK_EXIT_OK;
    // --png's folder must be one before a picture is taken.
    const char *png_dir = st->plan.paths.png_dir;
    if (png_dir && plat_dir_out_check(png_dir, 0) != PLAT_OK) {
        check_print_stderr("--png-dir: %s\n", plat_last_error());
        return CHECK_EXIT_USAGE;
    }
    return check_outputs_open(&st->plan.paths, &st->outputs);
}

// The reference decoder's form of each failed stream's first differing
// picture, for the HTML report, which decodes nothing itself.
static void check_reference_images(CheckRunResult *run) {
    for (uint32_t i = 0; i < run->stream_count; i++) {
        CheckStreamResult *r = &run->streams[i];
        if (r->verdict == CHECK_VERDICT_FAIL && r->first_diff >= 0 && r->expectation &&
            strcmp(r->expectation, "reference") == 0 && !r->expected_image.nv12)
            check_expect_reference_image(check_result_path(r), r->kind, (uint32_t)r->first_diff,
                                         &r->expected_image);
    }
}

// Writes every report file the run opened.
static int check_write_reports(CheckRunState *st) {
    if (st->outputs.files[CHECK_OUTPUT_HTML].file)
        check_reference_images(&st->run);
    return check_outputs_write(&st->outputs, &st->run);
}

// 1 when some stream is left to run (not skipped, not an error already).
static int check_any_to_run(const CheckRunState *st) {
    for (uint32_t i = 0; i < st->plan.count; i++)
        if (st->run.streams[i].verdict == CHECK_VERDICT_PASS)
            return 1;
    return 0;
}

int check_after_run(CheckRunState *st, int code) {
    const CheckOptions *o = st->o;
    const char *prefix = o->list_pictures ? "# " : "";
    if (o->compare_run_path)
        st->changed += check_save_compare_end(o->compare_run_path, &st->saved, &st->run,
                                              (const char *const *)st->plan.left_out,
                                              st->plan.left_out_count, st->changed, stdout, prefix);
    check_gates_left_out(&st->gates, (const char *const *)st->plan.left_out,
                         st->plan.left_out_count, st->plan.left_out_by_vector);
    const CheckGateAsk gate_ask = check_plan_gate_ask(o);
    check_gates_end(&st->gates, &gate_ask, stdout, prefix);
    code = check_gates_run_code(&st->gates, code, st->changed);
    code = check_exit_with_unwritten(code, &st->run);
    char why[CHECK_REASON_SIZE];
    // The streams that were never done here (not run) go last.
    for (uint32_t i = 0; o->save_path && i < st->run.stream_count; i++)
        if (!st->saved_out[i])
            check_save_stream(&st->save, &st->run.streams[i]);
    if (o->save_path && check_save_close(&st->save, why, sizeof why) != 0) {
        check_print_stderr("--save: %s\n", why);
        code = check_worse(code, CHECK_EXIT_USAGE);
    }
    check_report_summary(stdout, prefix, &st->run);
    const int written = check_write_reports(st);
    if (code == CHECK_EXIT_OK && written == CHECK_EXIT_OK && check_nothing_checked(&st->run)) {
        fprintf(stderr,
                "zendral-check: nothing was checked: %u stream%s, none compared with an "
                "expectation\n",
                st->run.stream_count, st->run.stream_count == 1 ? "" : "s");
        return CHECK_EXIT_UNCHECKED;
    }
    return check_worse(code, written);
}

// --probe, and the look before the first stream. Returns CHECK_EXIT_OK when
// the objects are as the protocol needs them.
static int check_server_objects(CheckRunState *st) {
    CheckProbe probe;
    check_probe_run(&probe);
    char text[CHECK_REASON_SIZE];
    check_probe_summary(&probe, text, sizeof text);
    st->run.server_probe = text;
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
    check_probe_first_fault(&probe, text, sizeof text);
    st->run.server_fault = text;
    return CHECK_EXIT_FAULT;
}

static int check_connect(void) {
    int32_t connected = ConnectToServer();
    if (connected == LINK_CONNECTED)
        return CHECK_EXIT_OK;
    const char *text = ConnectFailureText(connected);
    // Which session was looked in: a server started in another one is not seen.
    const char *session = getenv("KOBJ_SESSION");
    check_print_stderr(
        "no server: %s (looked in %s%.64s%s)\n",
        text ? text : "its block could not be mapped (is it shorter than 13,828,120 bytes?)",
        session ? "KOBJ_SESSION \"" : "the default session, KOBJ_SESSION not set",
        session ? session : "", session ? "\"" : "");
    return CHECK_EXIT_NO_SERVER;
}

// Marks the streams still to run as not run, without a line each (the
// message said why), for the report files.
static void check_mark_not_run(CheckRunState *st, const char *why) {
    for (uint32_t i = 0; i < st->plan.count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict == CHECK_VERDICT_PASS) {
            r->verdict = CHECK_VERDICT_ERROR;
            r->code = CHECK_EXIT_FAULT;
            check_set_text(&r->reason, "not run: %s", why);
        }
    }
}

// Runs the sessions in order. Returns the run's exit code.
static int check_sessions(CheckRunState *st) {
    int result = CHECK_EXIT_OK;
    for (uint32_t i = 0; i < st->plan.count; i++) {
        CheckStreamResult *r = &st->run.streams[i];
        if (r->verdict != CHECK_VERDICT_PASS) { // skipped, or its input is missing
            result = check_worse(result, check_stream_done(st, i, CHECK_EXIT_FAULT));
            continue;
        }
        check_progress_begin(i + 1, st->plan.count);
        CheckLinkState link = CHECK_LINK_CLEAN;
        int code = check_run_item(st, i, &link);
        check_progress_clear();
        code = check_stream_done(st, i, code);
        result = check_worse(result, code);
        if (link == CHECK_LINK_UNUSABLE) {
            check_not_run(st, i + 1,
                          code == CHECK_EXIT_DISTURBED ? "another client uses the server"
                          : code == CHECK_EXIT_BROKEN  ? "the link to the server broke"
                                                       : "the server stopped answering");
            return result;
        }
        if (st->o->fail_fast && r->verdict != CHECK_VERDICT_PASS) {
            std::string why;
            check_set_text(&why, "--fail-fast after %s", r->name.c_str());
            check_not_run(st, i + 1, why.c_str());
            return result;
        }
    }
    return result;
}

// A -j worker starts beside its new server: it waits (CHECK_WORKER_WAIT_MS
// at most) until the server's block and events are all there.
static void check_await_server(void) {
    const uint64_t until = plat_monotonic_ns() + (uint64_t)CHECK_WORKER_WAIT_MS * 1000000u;
    while (plat_monotonic_ns() < until) {
        CheckProbe probe;
        check_probe_run(&probe);
        if (probe.block_present && probe.faults == 0)
            return;
        plat_sleep_ms(CHECK_WORKER_LOOK_MS);
    }
}

// Connects, runs every stream (or hands them to the worker's loop),
// disconnects. Returns the run's exit code.
static int check_connected_run(CheckRunState *st) {
    if (!st->o->probe_only && !st->o->worker && !check_any_to_run(st))
        return check_sessions(st); // nothing to send: no server needed
    // A -j worker holds the session's mark as a serial run does: neither
    // disturbs the other. Refused, it says so and ends before it looks at
    // the server; its parent names the item's outcome.
    int code = st->o->probe_only ? CHECK_EXIT_OK : check_session_claim();
    if (code != CHECK_EXIT_OK) {
        if (!st->o->worker)
            check_not_run(st, 0, check_session_claim_why());
        return code;
    }
    if (st->o->worker)
        check_await_server();
    code = check_server_objects(st);
    if (st->o->probe_only)
        return code;
    if (code != CHECK_EXIT_OK) {
        check_not_run(st, 0, st->run.server_fault.c_str());
        return code;
    }
    // The same 3.1 s limit as the client's, looked at every millisecond and
    // every 50 us for the first 2 ms: a session's reset costs the server's
    // answer (a few hundred us), not a pause.
    ResetAckStepMs = 1;
    ResetAckFirstUs = 50;
    if ((code = check_connect()) != CHECK_EXIT_OK) {
        check_mark_not_run(st, "no server");
        return code;
    }
    // An answer left over from an earlier client that stopped waiting for it.
    plat_wait_one(QorAvailable, 0);
    code = st->o->worker ? check_worker_run(st) : check_sessions(st);
    check_session_release();
    DisconnectFromServer();
    check_session_unclaim();
    return code;
}

// Everything before the first session: the plan, the results, the
// expectations, --compare-run's file and the report files.
static int check_prepare(CheckRunState *st) {
    int code = check_load_plan(st);
    if (code == CHECK_EXIT_OK)
        code = check_allocate(st);
    if (code != CHECK_EXIT_OK)
        return code;
    check_names(st);
    if (st->o->list_only) {
        check_list_inputs(st);
        return CHECK_EXIT_OK;
    }
    code = check_preflight(st);
    return code == CHECK_EXIT_OK && !st->o->worker ? check_load_saved(st) : code;
}

static int check_run_plan(CheckRunState *st) {
    const CheckOptions *o = st->o;
    int code = check_prepare(st);
    if (code != CHECK_EXIT_OK)
        return code;
    if (o->list_only)
        return check_plan_list(stdout, &st->plan, o, st->run.streams);
    const int parallel = !o->worker && (o->jobs > 1 || o->server_cmd || o->sessions);
    code = parallel ? check_parallel_run(st) : check_connected_run(st);
    // A -j run that could not begin (its message said why) ran nothing:
    // no report may show its streams as passed.
    if (o->worker || o->probe_only || code == CHECK_EXIT_INTERRUPTED ||
        (parallel && code == CHECK_EXIT_USAGE))
        return code;
    check_totals(st, parallel);
    if (code == CHECK_EXIT_NO_SERVER) {
        // The report files still say that nothing ran, and why.
        return check_worse(code, check_write_reports(st));
    }
    return check_after_run(st, code);
}

int check_run_streams(const CheckOptions *o) {
    CheckRunState st = CheckRunState();
    st.o = o;
    st.started_at = plat_monotonic_ns();
    check_run_describe(&st.run, o->argc, o->argv);
    const int code = check_run_plan(&st);
    check_outputs_abandon(&st.outputs);
    check_state_free(&st);
    return code;
}

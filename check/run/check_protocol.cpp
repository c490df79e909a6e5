// zendral-check --protocol: the battery's run.
#include "check/run/check_protocol.h"

#include "check/model/check_exit.h"
#include "check/model/check_result.h"
#include "check/protocol/proto_cases.h"
#include "check/protocol/proto_client.h"
#include "check/report/check_outputs.h"
#include "check/report/check_report.h"
#include "check/run/check_process.h"
#include "check/run/check_state.h"
#include "check/session/check_session_claim.h"
#include "platform/kernel.h"
#include "wire/object_names.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// How long a started server or the other client gets to stand ready, in ms.
#define CHECK_PROTO_READY_MS 10000u

// The run's state; main thread only.
typedef struct CheckProtoRun {
    const CheckOptions *o;
    char session[40];          // the object session of the server in use
    uint32_t servers;          // servers started by --server-cmd so far
    CheckProc server;          // the one --server-cmd started, while it runs
    CheckProc client;          // the other client of a case, while it runs
    PlatHandle ready;          // the event it reports ready on, while it runs
    char dir[CHECK_PATH_SIZE]; // private folder for the processes' output
    ProtoCarry carry;
    int connected_once; // 1 once some case found the server
} CheckProtoRun;

// 1 when the case is chosen: by name (its id or section), and a strict one
// only by its own id or with --strict.
static int check_proto_chosen(const CheckOptions *o, const ProtoCase *pc) {
    if (o->stream_count == 0)
        return !pc->strict || o->strict;
    for (uint32_t i = 0; i < o->stream_count; i++) {
        const char *name = o->streams[i].path;
        if (strcmp(pc->id, name) == 0 || (proto_case_named(pc, name) && (!pc->strict || o->strict)))
            return 1;
    }
    return 0;
}

// Every name must name a case. 0, or -1 after a message.
static int check_proto_names(const CheckOptions *o) {
    for (uint32_t i = 0; i < o->stream_count; i++) {
        int found = 0;
        for (uint32_t k = 0; k < proto_case_count() && !found; k++)
            found = proto_case_named(proto_case_at(k), o->streams[i].path);
        if (!found) {
            check_print_stderr("--protocol: %s names no case; see --protocol --list\n",
                               o->streams[i].path);
            return -1;
        }
    }
    return 0;
}

// Every case the names choose, the strict ones marked (with or without
// --strict, so that they can be seen).
static void check_proto_list(const CheckOptions *o) {
    CheckOptions all = *o;
    all.strict = 1;
    for (uint32_t k = 0; k < proto_case_count(); k++) {
        const ProtoCase *pc = proto_case_at(k);
        if (check_proto_chosen(&all, pc))
            printf("%-10s %-6s %s  [%s]\n", pc->id, pc->strict ? "strict" : "", pc->title,
                   pc->section);
    }
}

// ---- the other client ----------------------------------------------------------

static int check_proto_start_client(void *ctx, const char *role, char *why, size_t why_size) {
    CheckProtoRun *pr = (CheckProtoRun *)ctx;
    char self[CHECK_PATH_SIZE], out[CHECK_PATH_SIZE + 16], err[CHECK_PATH_SIZE + 16];
    if (check_proc_self(self, sizeof self) != 0) {
        snprintf(why, why_size, "this program's path cannot be found");
        return -1;
    }
    // Held until the client is gone, so that its name goes with our close.
    PlatHandle ready = plat_event_create(PROTO_READY_EVENT, 0, 0, NULL);
    pr->ready = ready;
    if (ready == PLAT_NO_HANDLE) {
        snprintf(why, why_size, "event %s: %s", PROTO_READY_EVENT, plat_last_error());
        return -1;
    }
    snprintf(out, sizeof out, "%s/client.out", pr->dir);
    snprintf(err, sizeof err, "%s/client.err", pr->dir);
    char role_copy[64];
    snprintf(role_copy, sizeof role_copy, "%s", role);
    char option[] = "--protocol-client";
    char *argv[] = {self, option, role_copy, NULL};
    int rc = check_proc_start(argv, pr->session, 0, out, err, &pr->client, why, why_size);
    for (uint32_t waited = 0; rc == 0; waited += 10) {
        if (plat_wait_one(ready, 10) == 0)
            break;
        if (check_proc_ended(&pr->client) || waited >= CHECK_PROTO_READY_MS) {
            snprintf(why, why_size, "it %s before it stood ready",
                     pr->client.pid ? "took too long" : "ended");
            rc = -1;
        }
    }
    return rc;
}

static void check_proto_kill_client(void *ctx) {
    CheckProtoRun *pr = (CheckProtoRun *)ctx;
    check_proc_kill(&pr->client);
    plat_close(pr->ready);
    pr->ready = PLAT_NO_HANDLE;
}

// ---- servers of --server-cmd ------------------------------------------------------

// Stops the server of --server-cmd and removes what a server that died
// left in its session: each name opened (a stale file counts as absent and
// is made afresh) and closed again, which removes it.
static void check_proto_end_server(CheckProtoRun *pr) {
    if (pr->servers == 0)
        return;
    check_proc_stop(&pr->server);
    static const char *const events[] = {WIRE_NAME_EXEC,          WIRE_NAME_DONE,
                                         WIRE_NAME_STOP_DECODING, WIRE_NAME_REQUESTED,
                                         WIRE_NAME_AVAILABLE,     PROTO_READY_EVENT};
    for (const char *name : events)
        plat_close(plat_event_create(name, 0, 0, NULL));
    int existed = 0;
    plat_block_close(plat_block_create(WIRE_NAME_SHARED_MEM, SHARED_BLOCK_SIZE, &existed));
    uint32_t holder = 0;
    plat_mark_release(plat_mark_take(WIRE_NAME_SERVER_MARK, &holder));
}

// A fresh server in an object session of its own; 0, or -1 with `why`.
static int check_proto_fresh_server(CheckProtoRun *pr, char *why, size_t why_size) {
    check_proto_end_server(pr);
    char buffer[4096];
    char *words[CHECK_PROC_MAX_ARGS + 1];
    const uint32_t n =
        check_proc_split(pr->o->server_cmd, buffer, sizeof buffer, words, why, why_size);
    if (n == 0)
        return -1;
    words[n] = NULL;
    snprintf(pr->session, sizeof pr->session, "zcp%lu-%u", (unsigned long)plat_process_id(),
             ++pr->servers);
    char out[CHECK_PATH_SIZE + 16], err[CHECK_PATH_SIZE + 16];
    snprintf(out, sizeof out, "%s/server.out", pr->dir);
    snprintf(err, sizeof err, "%s/server.err", pr->dir);
    if (check_proc_start(words, pr->session, 0, out, err, &pr->server, why, why_size) != 0)
        return -1;
    plat_set_object_session(pr->session);
    pr->carry.outstanding = 0;
    for (uint32_t waited = 0; waited < CHECK_PROTO_READY_MS; waited += 5) {
        ProtoLink probe;
        char seen[200];
        if (proto_connect(&probe, seen, sizeof seen) == 0) {
            proto_disconnect(&probe);
            return 0;
        }
        if (strstr(seen, "cannot be mapped whole"))
            return 0; // a short block: the case says so
        if (check_proc_ended(&pr->server)) {
            snprintf(why, why_size, "the server ended at once (exit %d)", pr->server.exit_code);
            return -1;
        }
        plat_sleep_ms(5);
    }
    snprintf(why, why_size, "the server made no objects within %u ms", CHECK_PROTO_READY_MS);
    return -1;
}

// ---- one case ------------------------------------------------------------------------

static void check_proto_result(CheckStreamResult *r, ProtoVerdict v, const ProtoCtx *c) {
    r->verdict = v == PROTO_PASS ? CHECK_VERDICT_PASS
                 : v == PROTO_NA ? CHECK_VERDICT_SKIP
                                 : CHECK_VERDICT_FAIL;
    r->code = v == PROTO_FAIL ? CHECK_EXIT_FAULT : CHECK_EXIT_OK;
    r->picture_count = c->pictures;
    if (c->sample)
        r->kind = c->sample->kind; // the stream the case played last
    check_set_text(&r->reason, "%s", v == PROTO_PASS ? "" : c->seen);
    if (v == PROTO_PASS && !getenv("ZENDRAL_PROTOCOL_TRACE"))
        return;
    const size_t size = PROTO_RING_SLOTS * (PROTO_RING_TEXT + 24);
    r->evidence = (char *)malloc(size);
    if (r->evidence)
        proto_evidence(&c->link, r->evidence, size);
}

// A case that could not reach its server.
static void check_proto_unreached(CheckStreamResult *r, const char *why, int code) {
    r->verdict = CHECK_VERDICT_ERROR;
    r->code = code;
    check_set_text(&r->reason, "%s", why);
}

static void check_proto_case(CheckProtoRun *pr, const ProtoCase *pc, CheckStreamResult *r) {
    static ProtoCtx c; // 48 KB of evidence and state: not on the stack
    memset(&c, 0, sizeof c);
    char why[CHECK_REASON_SIZE];
    const uint64_t start = plat_monotonic_ns();
    if (pr->o->server_cmd && check_proto_fresh_server(pr, why, sizeof why) != 0) {
        check_proto_unreached(r, why, CHECK_EXIT_NO_SERVER);
        return;
    }
    if (proto_connect(&c.link, why, sizeof why) != 0) {
        const int none = strncmp(why, "no server", 9) == 0;
        check_proto_unreached(r, why, none ? CHECK_EXIT_NO_SERVER : CHECK_EXIT_FAULT);
        if (!none)
            r->verdict = CHECK_VERDICT_FAIL; // the objects are there, and wrong
        return;
    }
    const ProtoHost host = {check_proto_start_client, check_proto_kill_client, pr};
    c.host = &host;
    c.carry = &pr->carry;
    c.strict = pr->o->strict;
    c.pid = plat_process_id();
    c.command = PROTO_NO_COMMAND;
    if (!pr->connected_once || pr->o->server_cmd)
        plat_wait_one(c.link.events[PROTO_AVAILABLE], 0); // a left-over answer of someone else
    pr->connected_once = 1;
    ProtoVerdict v = pc->run(&c);
    if (c.failed)
        v = PROTO_FAIL;
    check_proto_kill_client(pr);
    // A case that stopped in the middle ends with a reset request, as the
    // client's Reset does (with --server-cmd its server simply goes); the
    // next case begins with a ResetStream of its own.
    if (!pr->o->server_cmd && c.command != PROTO_NO_COMMAND)
        pc_await_ack(&c, PROTO_ACK_LIMIT_MS);
    r->seconds = (double)(plat_monotonic_ns() - start) / 1e9;
    check_proto_result(r, v, &c);
    proto_disconnect(&c.link);
}

// ---- the run ---------------------------------------------------------------------------

// The results of the chosen cases, run in the table's order. Returns the
// run's exit code.
static int check_proto_cases(CheckProtoRun *pr, CheckRunResult *run) {
    int code = CHECK_EXIT_OK, decided = 0, reached = 0;
    char objects_wrong[CHECK_REASON_SIZE] = "";
    for (uint32_t i = 0; i < run->stream_count; i++) {
        CheckStreamResult *r = &run->streams[i];
        const ProtoCase *pc = proto_case_at(r->run_index);
        if (!pr->o->quiet)
            check_progress_begin(i + 1, run->stream_count);
        if (check_proc_interrupted())
            snprintf(objects_wrong, sizeof objects_wrong, "not run: interrupted");
        if (objects_wrong[0])
            check_proto_unreached(r, objects_wrong, CHECK_EXIT_FAULT);
        else
            check_proto_case(pr, pc, r);
        // A stop that came during the case took its server: no verdict.
        if (check_proc_interrupted() && !objects_wrong[0]) {
            free(r->evidence);
            r->evidence = NULL;
            check_proto_unreached(r, "not run to its end: interrupted", CHECK_EXIT_FAULT);
        }
        check_progress_clear();
        // Every other case stands on the objects: wrong ones make their
        // verdicts meaningless.
        if (strncmp(pc->id, "objects/", 8) == 0 && r->verdict != CHECK_VERDICT_PASS)
            snprintf(objects_wrong, sizeof objects_wrong,
                     "not run: the server's objects are not as the protocol needs (%s)", pc->id);
        if (!pr->o->quiet || r->verdict != CHECK_VERDICT_PASS)
            check_report_stream(stdout, "", r);
        if (r->evidence && (r->verdict == CHECK_VERDICT_FAIL || getenv("ZENDRAL_PROTOCOL_TRACE")))
            check_report_evidence(stdout, r);
        decided += r->verdict == CHECK_VERDICT_PASS || r->verdict == CHECK_VERDICT_FAIL;
        reached += r->code != CHECK_EXIT_NO_SERVER;
        code = check_worse(code, r->code);
    }
    check_proto_end_server(pr);
    if (check_proc_interrupted())
        return CHECK_EXIT_INTERRUPTED;
    return proto_run_exit(code, run->stream_count, (uint32_t)decided, (uint32_t)reached);
}

// The run's results: one per chosen case, named by its id.
static int check_proto_results(const CheckOptions *o, CheckRunResult *run) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < proto_case_count(); k++)
        n += check_proto_chosen(o, proto_case_at(k));
    run->streams = check_streams_new(n);
    if (!run->streams)
        return -1;
    for (uint32_t k = 0; k < proto_case_count(); k++) {
        const ProtoCase *pc = proto_case_at(k);
        if (!check_proto_chosen(o, pc))
            continue;
        CheckStreamResult *r = &run->streams[run->stream_count++];
        r->name = pc->id;
        r->kind = CHECK_KIND_NONE;
        r->expectation = "protocol";
        r->first_diff = r->first_changed = -1;
        r->run_index = k; // the case's row
    }
    run->suite_name = "zendral-protocol";
    run->untimed = 1;
    run->whole_count = run->stream_count;
    return 0;
}

static void check_proto_free(CheckRunResult *run) {
    for (uint32_t i = 0; run->streams && i < run->stream_count; i++)
        free(run->streams[i].evidence);
    check_streams_free(run->streams);
}

static int check_proto_begin(CheckProtoRun *pr) {
    char why[CHECK_REASON_SIZE];
    const char *env = getenv("KOBJ_SESSION");
    snprintf(pr->session, sizeof pr->session, "%s",
             pr->o->sessions ? pr->o->sessions
             : env && env[0] ? env
                             : "0");
    if (pr->o->sessions)
        plat_set_object_session(pr->session);
    if (check_proc_temp_dir(pr->dir, sizeof pr->dir, why, sizeof why) != 0) {
        check_print_stderr("--protocol: %s\n", why);
        return CHECK_EXIT_USAGE;
    }
    return pr->o->server_cmd ? CHECK_EXIT_OK : check_session_claim();
}

int check_protocol_run(const CheckOptions *o) {
    if (check_proto_names(o) != 0)
        return CHECK_EXIT_USAGE;
    if (o->list_only) {
        check_proto_list(o);
        return CHECK_EXIT_OK;
    }
    static CheckProtoRun pr;
    memset(&pr, 0, sizeof pr);
    pr.o = o;
    for (uint32_t i = 0; i < PROTO_SAMPLE_COUNT; i++)
        pr.carry.decodes[i] = -1;
    CheckRunResult run = CheckRunResult();
    check_run_describe(&run, o->argc, o->argv);
    CheckOutputs outs;
    memset(&outs, 0, sizeof outs);
    const CheckReportPaths where = {{o->junit_path, o->summary_path, o->html_dir}, NULL};
    int code =
        check_proto_results(o, &run) != 0 ? CHECK_EXIT_USAGE : check_outputs_open(&where, &outs);
    if (code == CHECK_EXIT_OK)
        code = check_proto_begin(&pr);
    if (code == CHECK_EXIT_OK) {
        // Servers and the other client go with zendral-check however it
        // ends: the watcher after a kill, a signal's handler otherwise.
        char why[CHECK_REASON_SIZE];
        if (check_proc_watch_begin(why, sizeof why) != 0)
            check_print_stderr("warning: --protocol: no watcher (%s): should zendral-check be "
                               "killed, what it started would run on\n",
                               why);
        check_proc_catch_interrupt();
        const uint64_t start = plat_monotonic_ns();
        code = check_proto_cases(&pr, &run);
        check_proc_watch_end();
        run.seconds = (double)(plat_monotonic_ns() - start) / 1e9;
        check_report_cases_summary(stdout, &run);
        // A report not written outranks a failed case: the file CI reads
        // is missing.
        code = check_worse(code, check_outputs_write(&outs, &run));
        if (!o->server_cmd)
            check_session_unclaim();
    }
    check_outputs_abandon(&outs);
    if (pr.dir[0])
        check_proc_remove_dir(pr.dir);
    check_proto_free(&run);
    return code;
}

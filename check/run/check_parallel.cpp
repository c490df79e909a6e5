// zendral-check -j N: N jobs, each a server (--server-cmd, started here in an
// object session of its own, or one of --sessions) and a worker: this
// program again with --worker in the server's session. A thread per job
// hands its worker the next item, reads what the worker printed and its
// result file, and marks the item done; the main thread prints the items in
// run order as they are done, so the terminal, the reports and the exit
// code are a serial run's. A worker or server that ends during an item
// makes the item an error (or runs it again under --retries); both are
// started again and the run goes on.
#include "check/run/check_state.h"

#include "check/report/check_report.h"
#include "check/run/check_images.h"
#include "check/run/check_plan_cost.h"
#include "check/run/check_process.h"
#include "check/run/check_worker.h"
#include "platform/kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The wait step of the main thread, in ms: how soon Ctrl-C is seen.
#define CHECK_PAR_POLL_MS 50u
// Starts of a job's server in a row whose worker found no server before
// the job ends (a server killed at once is started again once).
#define CHECK_PAR_MISSED_STARTS 2u
// Longest line read from a worker, in bytes.
#define CHECK_PAR_LINE 8192u
// How long a worker may take beyond the vector's limit to answer, in ms:
// its own end of a session that ran out of time (the reset poll, the
// result file). A worker silent longer is stopped or hung, and killed.
#define CHECK_PAR_GRACE_MS 10000u
// Niceness steps a job's server and worker go down by once the job takes
// a stream cheaper than the run's end (check_cost_lowered_from). Such a
// job still gets a share of a core within tens of ms, far inside the time
// limits (seconds).
#define CHECK_PAR_FILLER_NICE 10

typedef struct CheckParallel CheckParallel;

// One job: a server and its worker. Owned by its thread once started.
typedef struct CheckJob {
    CheckParallel *par;
    uint32_t number;     // 0-based
    char session[40];    // the server's KOBJ_SESSION
    uint32_t generation; // starts of its server so far
    CheckProc server, worker;
    char err_path[CHECK_PATH_SIZE]; // the worker's stderr
    long long err_read;             // bytes of it passed on
    int gone;                       // 1: its server cannot be started again (--sessions)
    int gone_code;                  // the code of the items it leaves: no server, another run
    uint32_t missed;                // worker starts in a row that found no server
    int answered;                   // 1 once its worker answered an item (its server is up)
    int lowered;                    // 1 once it took filler: its processes run lowered
    PlatHandle thread;
} CheckJob;

// What a worker printed for one item. Written by a job thread before the
// item is marked done, read by the main thread after.
typedef struct CheckSlot {
    int done;
    char *out, *err; // malloc'd text, or NULL
    size_t out_len, err_len;
} CheckSlot;

struct CheckParallel {
    CheckRunState *st;
    CheckJob *jobs;
    uint32_t job_count;
    CheckSlot *slots;      // plan.count
    PlatLock *lock;        // guards next, stop and the slots' done
    uint32_t next;         // the next place in `order` to hand out
    uint32_t *order;       // plan.count items in the order they start: the costliest first
    uint32_t lowered_from; // the first place in `order` whose job runs lowered
    PlatHandle ordered;    // manual-reset: `order` is filled (the jobs start their servers before)
    int stop;              // 1: hand out no more
    PlatHandle done;       // private, auto-reset: an item is done
    char dir[CHECK_PATH_SIZE];
    char self[CHECK_PATH_SIZE];
    char words_buffer[CHECK_PATH_SIZE];
    char *words[CHECK_PROC_MAX_ARGS + 1]; // --server-cmd split
    char **worker_argv;                   // self --worker and the run's own arguments
};

// Appends n bytes to a malloc'd text. 0, or -1 when memory runs out.
static int check_par_append(char **text, size_t *len, const char *bytes, size_t n) {
    char *grown = (char *)realloc(*text, *len + n + 1);
    if (!grown)
        return -1;
    memcpy(grown + *len, bytes, n);
    *len += n;
    grown[*len] = '\0';
    *text = grown;
    return 0;
}

// The worker's stderr from where the last item left it to `upto`.
static void check_par_take_err(CheckJob *job, long long upto, CheckSlot *slot) {
    FILE *f = fopen(job->err_path, "rb");
    if (!f)
        return;
    if (fseek(f, (long)job->err_read, SEEK_SET) == 0) {
        char buffer[4096];
        while (upto < 0 || job->err_read < upto) {
            size_t want = sizeof buffer;
            if (upto >= 0 && (long long)want > upto - job->err_read)
                want = (size_t)(upto - job->err_read);
            const size_t n = fread(buffer, 1, want, f);
            if (n == 0)
                break;
            check_par_append(&slot->err, &slot->err_len, buffer, n);
            job->err_read += (long long)n;
        }
    }
    fclose(f);
}

// The job's server (one of --server-cmd: the user's own servers of
// --sessions are not ours to change) and its worker run lowered.
static void check_par_lower(CheckJob *job) {
    check_proc_lower(&job->server, CHECK_PAR_FILLER_NICE);
    check_proc_lower(&job->worker, CHECK_PAR_FILLER_NICE);
}

// Starts the job's server (with --server-cmd), then its worker. A server
// started again keeps the job's session: it takes over what a server that
// was killed left there, and removes it when it is stopped at the end.
// 0, or -1 with a message in `why`.
static int check_par_start_job(CheckJob *job, char *why, size_t why_size) {
    CheckParallel *par = job->par;
    const CheckOptions *o = par->st->o;
    if (o->server_cmd) {
        snprintf(job->session, sizeof job->session, "zc%u-%u", plat_process_id() % 1000000u,
                 job->number + 1);
        job->generation++;
        char log[CHECK_PATH_SIZE];
        snprintf(log, sizeof log, "%.4000s/server-%u.log", par->dir, job->number + 1);
        if (check_proc_start(par->words, job->session, 0, log, log, &job->server, why, why_size) !=
            0)
            return -1;
    }
    job->answered = 0;
    snprintf(job->err_path, sizeof job->err_path, "%.4000s/worker-%u-%u.err", par->dir,
             job->number + 1, job->generation);
    remove(job->err_path);
    job->err_read = 0;
    if (check_proc_start(par->worker_argv, job->session, 1, NULL, job->err_path, &job->worker, why,
                         why_size) != 0)
        return -1;
    if (job->lowered)
        check_par_lower(job); // started again: as low as before
    return 0;
}

// Stops the job's worker and server; what a server killed with SIGKILL
// left in the job's session goes too (the session is the run's own).
static void check_par_stop_job(CheckJob *job) {
    const int ours = job->server.group != 0;
    check_proc_stop(&job->worker);
    check_proc_stop(&job->server);
    if (ours)
        plat_session_remove_objects(job->session);
}

// The item's result, read back from the worker's file into the run.
static int check_par_take_result(CheckParallel *par, uint32_t item, const char *path) {
    CheckSavedRun saved;
    char why[CHECK_REASON_SIZE] = "";
    if (check_save_read(path, &saved, why, sizeof why) != 0 || saved.stream_count != 1) {
        if (saved.stream_count != 1 && why[0] == '\0')
            snprintf(why, sizeof why, "%.400s holds no single stream", path);
        CheckStreamResult *r = &par->st->run.streams[item];
        r->verdict = CHECK_VERDICT_ERROR;
        r->code = CHECK_EXIT_INTERNAL;
        check_set_text(&r->reason, "zendral-check's own fault: the worker's result: %s", why);
        return -1;
    }
    CheckStreamResult *r = &par->st->run.streams[item];
    CheckStreamResult *got = &saved.streams[0];
    got->expectation = got->expectation ? got->expectation : r->expectation;
    free(r->pictures);
    free(r->path);
    *r = *got;
    got->path = NULL;
    got->pictures = NULL; // now the run's
    check_save_free(&saved);
    remove(path);
    char images[CHECK_PATH_SIZE + 8];
    snprintf(images, sizeof images, "%s.images", path);
    if (check_images_read(images, r) != 0)
        check_add_text(&r->reason, "%s(its pictures could not be read back)",
                       r->reason[0] ? " " : "");
    remove(images);
    return 0;
}

// The item is an error: its worker (or server) ended, or could not start.
static void check_par_lost(CheckParallel *par, uint32_t item, int code, const char *why) {
    CheckStreamResult *r = &par->st->run.streams[item];
    free(r->pictures);
    r->pictures = NULL;
    r->picture_count = 0;
    r->verdict = CHECK_VERDICT_ERROR;
    r->code = code;
    check_set_text(&r->reason, "%s", why);
}

// The item's deadline from now: the vector's limit and the grace, and
// `first_ms` more for a worker that still waits for its new server.
static uint64_t check_par_deadline(const CheckParallel *par, uint32_t first_ms) {
    const uint64_t ms = (uint64_t)par->st->o->vector_timeout_ms + CHECK_PAR_GRACE_MS + first_ms;
    return plat_monotonic_ns() + ms * 1000000u;
}

// Reads the worker's answer to `item`, holding it to the vector's limit
// from each session's begin. 0 with the result in the run, -1 when the
// worker ended first (its exit code kept), -2 when it gave no answer in
// time.
static int check_par_answer(CheckJob *job, uint32_t item, const char *path, CheckSlot *slot,
                            int *unusable, uint32_t first_ms) {
    char *line = (char *)malloc(CHECK_PAR_LINE);
    const size_t mark = strlen(CHECK_WORKER_MARK), begin = strlen(CHECK_WORKER_BEGIN);
    uint64_t until = check_par_deadline(job->par, first_ms);
    int result = line ? -1 : -2;
    while (line) {
        const uint64_t now = plat_monotonic_ns();
        const int got = now >= until ? -1
                                     : check_proc_read_line(&job->worker, line, CHECK_PAR_LINE,
                                                            (uint32_t)((until - now) / 1000000u));
        if (got <= 0) {
            result = got < 0 ? -2 : -1;
            break;
        }
        if (strncmp(line, CHECK_WORKER_BEGIN, begin) == 0) {
            until = check_par_deadline(job->par, 0);
            continue;
        }
        if (strncmp(line, CHECK_WORKER_MARK, mark) != 0) {
            check_par_append(&slot->out, &slot->out_len, line, strlen(line));
            continue;
        }
        unsigned answered = 0, unwritten = 0;
        int link = 0;
        long long err = 0;
        if (sscanf(line + mark, "%u %d %lld %u", &answered, &link, &err, &unwritten) == 4 &&
            answered == item) {
            check_par_take_err(job, err, slot);
            *unusable = link != 0;
            // The result replaces the item's, and with it the files an
            // earlier attempt (--retries) could not write: they still count.
            // The mark's count is the one taken (the file holds the same,
            // unless it could not be read).
            CheckStreamResult *r = &job->par->st->run.streams[item];
            const uint32_t before = r->unwritten;
            check_par_take_result(job->par, item, path); // a bad file makes the item an error
            r->unwritten = before + unwritten;
            result = 0;
        }
        break;
    }
    free(line);
    return result;
}

// Why the worker (or its server) left the item unanswered, as the item's
// code and reason; whether the job can go on is set in the job. A worker
// that found its session taken or no server says so; a server that ended
// is the server's doing; any other end of the worker is zendral-check's
// own fault.
static int check_par_why_lost(CheckJob *job, int answer, int server_ended, long worker_pid,
                              char *why, size_t why_size) {
    CheckParallel *par = job->par;
    const int exit_code = job->worker.exit_code;
    if (answer == -2) {
        snprintf(why, why_size,
                 "zendral-check's own fault, not the server's: its worker (process %ld) gave no "
                 "answer in the vector's limit (--vector-timeout %u s) and %u s more: it was "
                 "stopped or hung, and was killed; the job's server is started again",
                 worker_pid, par->st->o->vector_timeout_ms / 1000u, CHECK_PAR_GRACE_MS / 1000u);
        return CHECK_EXIT_INTERNAL;
    }
    if (exit_code == CHECK_EXIT_DISTURBED) {
        // Another zendral-check run or the client holds the session (the
        // worker's message names it): nothing was sent to its server.
        job->gone = 1;
        job->gone_code = CHECK_EXIT_DISTURBED;
        snprintf(why, why_size,
                 "not run: another program uses the server of session %s (see the message "
                 "above); this job ends",
                 job->session);
        return CHECK_EXIT_DISTURBED;
    }
    if (exit_code == CHECK_EXIT_NO_SERVER) {
        // Its server never comes up (or is gone for good): after the
        // second such start the job ends, the other jobs run the rest.
        job->gone = ++job->missed >= CHECK_PAR_MISSED_STARTS || par->st->o->sessions;
        snprintf(why, why_size,
                 "not run: no server in session %s (the worker found none within 10 s); %s",
                 job->session, job->gone ? "this job ends" : "it is started again");
        return CHECK_EXIT_NO_SERVER;
    }
    if (server_ended) {
        snprintf(why, why_size,
                 "the server ended during the stream (the worker's exit code %d); the job's "
                 "server is started again",
                 exit_code);
        return CHECK_EXIT_BROKEN;
    }
    char how[48];
    if (exit_code < 0)
        snprintf(how, sizeof how, "was killed by signal %d", -exit_code);
    else
        snprintf(how, sizeof how, "ended with exit code %d", exit_code);
    snprintf(why, why_size,
             "zendral-check's own fault, not the server's: its worker (process %ld) %s during "
             "the stream; the job's server and worker are started again",
             worker_pid, how);
    return CHECK_EXIT_INTERNAL;
}

// One run of the item on the job's worker, which is started first when
// none runs. 0 when the worker answered (*unusable: it ended its link), -1
// when it or its server ended first or could not start (the item an error).
static int check_par_attempt(CheckJob *job, uint32_t item, CheckSlot *slot, int *unusable) {
    CheckParallel *par = job->par;
    char why[CHECK_REASON_SIZE];
    *unusable = 0;
    if (check_proc_interrupted()) {
        check_par_lost(par, item, CHECK_EXIT_BROKEN, "not run: interrupted");
        return -1;
    }
    if (job->worker.pid == 0 && check_par_start_job(job, why, sizeof why) != 0) {
        check_par_stop_job(job);
        check_par_lost(par, item, job->gone ? CHECK_EXIT_NO_SERVER : CHECK_EXIT_BROKEN, why);
        return -1;
    }
    const uint32_t first_ms = job->answered ? 0 : CHECK_WORKER_WAIT_MS; // it waits for its server
    char path[CHECK_PATH_SIZE];
    snprintf(path, sizeof path, "%.4000s/result-%u.txt", par->dir, item);
    fprintf(job->worker.to, "%u %s\n", item, path);
    fflush(job->worker.to);
    const long worker_pid = job->worker.pid;
    const int answer = check_par_answer(job, item, path, slot, unusable, first_ms);
    if (answer == 0) {
        job->missed = 0;
        job->answered = 1;
        return 0;
    }
    const int server_ended = job->server.pid != 0 && check_proc_ended(&job->server);
    if (answer == -2)
        check_proc_kill(&job->worker);
    else
        check_proc_stop(&job->worker);
    check_par_take_err(job, -1, slot);
    const int code = check_par_why_lost(job, answer, server_ended, worker_pid, why, sizeof why);
    check_par_lost(par, item, code, why);
    return -1;
}

// Whether the attempt's outcome is one --retries runs again: a time-out, or
// a server or worker that ended.
static int check_par_retry(const CheckStreamResult *r, int lost) {
    return lost || r->verdict == CHECK_VERDICT_TIMEOUT || r->code == CHECK_EXIT_BROKEN;
}

// Runs the item on the job, again under --retries; the job's server and
// worker are started again after one ended.
static void check_par_item(CheckJob *job, uint32_t item, CheckSlot *slot) {
    CheckParallel *par = job->par;
    CheckStreamResult *r = &par->st->run.streams[item];
    std::string first;
    uint32_t attempt = 0;
    for (;; attempt++) {
        int unusable = 0;
        const int lost = check_par_attempt(job, item, slot, &unusable) != 0;
        if (attempt == 0)
            first = r->reason;
        if (unusable || lost) {
            check_par_stop_job(job);
            job->gone |= par->st->o->sessions != NULL; // the user's server: not ours to start
        }
        if (!check_par_retry(r, lost) || attempt >= par->st->o->retries || job->gone ||
            check_proc_interrupted())
            break;
        free(slot->out);
        free(slot->err);
        slot->out = slot->err = NULL;
        slot->out_len = slot->err_len = 0;
    }
    if (attempt > 0)
        check_note_retries(r, attempt, first.c_str());
}

// The next item to run, or -1 when none is left (or the run stops);
// *filler: 1 when it comes after the run's costliest (the job then runs
// lowered).
static int64_t check_par_next(CheckParallel *par, int *filler) {
    int64_t item = -1;
    plat_lock_acquire(par->lock);
    while (!par->stop && par->next < par->st->plan.count) {
        const uint32_t at = par->next++, i = par->order[at];
        if (par->slots[i].done)
            continue; // decided before the run: printed by the main thread in its turn
        item = i;
        *filler = at >= par->lowered_from;
        break;
    }
    plat_lock_release(par->lock);
    return item;
}

static void check_par_job_thread(void *arg) {
    CheckJob *job = (CheckJob *)arg;
    CheckParallel *par = job->par;
    // Every job's server and worker start at once, while the main thread
    // orders the items; one that fails is started again at its first item,
    // which then says why.
    char why[CHECK_REASON_SIZE];
    if (!check_proc_interrupted() && check_par_start_job(job, why, sizeof why) != 0)
        check_par_stop_job(job);
    plat_wait_one(par->ordered, PLAT_INFINITE);
    for (;;) {
        int filler = 0;
        const int64_t item = check_par_next(par, &filler);
        if (item < 0)
            break;
        if (filler && !job->lowered) {
            job->lowered = 1; // for good: an unprivileged process cannot raise it again
            check_par_lower(job);
        }
        check_par_item(job, (uint32_t)item, &par->slots[item]);
        plat_lock_acquire(par->lock);
        par->slots[item].done = 1;
        plat_lock_release(par->lock);
        plat_event_set(par->done);
        if (job->gone)
            break;
    }
    check_par_stop_job(job);
    plat_event_set(par->done);
}

// Passes on what the worker printed for item i, then prints its line as the
// serial run does.
static int check_par_print(CheckParallel *par, uint32_t i) {
    CheckSlot *slot = &par->slots[i];
    if (slot->out)
        fwrite(slot->out, 1, slot->out_len, stdout);
    fflush(stdout);
    if (slot->err)
        fwrite(slot->err, 1, slot->err_len, stderr);
    fflush(stderr);
    return check_stream_done(par->st, i, par->st->run.streams[i].code);
}

// Stops handing out items and waits until every job thread has ended.
static void check_par_join(CheckParallel *par) {
    plat_lock_acquire(par->lock);
    par->stop = 1;
    plat_lock_release(par->lock);
    for (uint32_t j = 0; j < par->job_count; j++)
        if (par->jobs[j].thread != PLAT_NO_HANDLE) {
            plat_wait_one(par->jobs[j].thread, PLAT_INFINITE);
            plat_close(par->jobs[j].thread);
            par->jobs[j].thread = PLAT_NO_HANDLE;
        }
}

// Items from `first` on are not run: what a run left in them is dropped.
static void check_par_not_run(CheckParallel *par, uint32_t first, const char *why) {
    check_par_join(par);
    for (uint32_t i = first; i < par->st->plan.count; i++) {
        CheckStreamResult *r = &par->st->run.streams[i];
        free(r->pictures);
        r->pictures = NULL;
        r->picture_count = 0;
    }
    check_not_run(par->st, first, why);
}

// 1 while some job thread runs.
static int check_par_running(const CheckParallel *par) {
    for (uint32_t j = 0; j < par->job_count; j++)
        if (par->jobs[j].thread != PLAT_NO_HANDLE && plat_wait_one(par->jobs[j].thread, 0) != 0)
            return 1;
    return 0;
}

// What the items left when every job has ended give the run: another run
// in every job's session, else no server.
static int check_par_gone_code(const CheckParallel *par) {
    for (uint32_t j = 0; j < par->job_count; j++)
        if (par->jobs[j].gone_code != CHECK_EXIT_DISTURBED)
            return CHECK_EXIT_NO_SERVER;
    return CHECK_EXIT_DISTURBED;
}

// Prints the items in run order as they are done. Returns the run's code.
static int check_par_collect(CheckParallel *par) {
    CheckRunState *st = par->st;
    int result = CHECK_EXIT_OK;
    for (uint32_t i = 0; i < st->plan.count;) {
        CheckStreamResult *r = &st->run.streams[i];
        plat_lock_acquire(par->lock);
        const int done = par->slots[i].done;
        plat_lock_release(par->lock);
        if (!done) {
            if (check_proc_interrupted())
                return -1;
            if (!check_par_running(par)) {
                const int code = check_par_gone_code(par);
                check_par_not_run(par, i,
                                  code == CHECK_EXIT_DISTURBED
                                      ? "another program uses every job's server (see the "
                                        "messages above)"
                                      : "no job has a server left (see the messages above)");
                return check_worse(result, code);
            }
            plat_wait_one(par->done, CHECK_PAR_POLL_MS);
            continue;
        }
        result = check_worse(result, check_par_print(par, i));
        i++;
        if (st->o->fail_fast && r->verdict != CHECK_VERDICT_PASS &&
            r->verdict != CHECK_VERDICT_SKIP && i < st->plan.count) {
            std::string why;
            check_set_text(&why, "--fail-fast after %s", r->name.c_str());
            check_par_not_run(par, i, why.c_str());
            break;
        }
    }
    return result;
}

// A name --sessions gives twice: two jobs would share one server, and
// each would disturb the other's streams. 0, or -1 with a message.
static int check_par_sessions_apart(const char *list, char *why, size_t why_size) {
    for (const char *a = list; *a; a += strcspn(a, ",") + (a[strcspn(a, ",")] == ',')) {
        const size_t n = strcspn(a, ",");
        for (const char *b = a + n + (a[n] == ','); *b;
             b += strcspn(b, ",") + (b[strcspn(b, ",")] == ','))
            if (strcspn(b, ",") == n && strncmp(a, b, n) == 0) {
                snprintf(why, why_size,
                         "--sessions names \"%.*s\" twice: each job needs a server of its own",
                         (int)(n < 40 ? n : 40), a);
                return -1;
            }
    }
    return 0;
}

// The jobs' sessions: --sessions' names, or new ones per server start.
static int check_par_sessions(CheckParallel *par, char *why, size_t why_size) {
    const CheckOptions *o = par->st->o;
    if (!o->sessions)
        return 0;
    if (check_par_sessions_apart(o->sessions, why, why_size) != 0)
        return -1;
    const char *c = o->sessions;
    for (uint32_t j = 0; j < par->job_count; j++) {
        const size_t n = strcspn(c, ",");
        snprintf(par->jobs[j].session, sizeof par->jobs[j].session, "%.*s", (int)(n < 39 ? n : 39),
                 c);
        const char *problem = plat_object_session_problem(par->jobs[j].session);
        if (problem || n > 32) {
            snprintf(why, why_size, "--sessions: \"%.40s\" is not a valid session name: %s",
                     par->jobs[j].session, problem ? problem : "it is longer than 32 characters");
            return -1;
        }
        c += n + (c[n] == ',');
        if (!*c && j + 1 < par->job_count) {
            snprintf(why, why_size, "-j %u needs %u sessions; --sessions names %u", par->job_count,
                     par->job_count, j + 1);
            return -1;
        }
    }
    return 0;
}

// The items' start order, the costliest first (the items decided before
// the run cost nothing); the jobs wait for it. Filled under the lock the
// jobs read it under.
static void check_par_order(CheckParallel *par) {
    const CheckPlan *plan = &par->st->plan;
    plat_lock_acquire(par->lock);
    uint64_t *costs = (uint64_t *)calloc(plan->count + 1, sizeof *costs);
    for (uint32_t i = 0; costs && i < plan->count; i++)
        if (!par->slots[i].done)
            costs[i] = check_cost_of_file(plan->items[i].input.path, plan->items[i].input.kind);
    if (!costs || check_cost_order(costs, plan->count, par->order) != 0)
        for (uint32_t i = 0; i < plan->count; i++)
            par->order[i] = i;
    par->lowered_from =
        costs ? check_cost_lowered_from(costs, par->order, plan->count, par->job_count)
              : plan->count;
    free(costs);
    plat_lock_release(par->lock);
    plat_event_set(par->ordered);
}

// Everything but the jobs' threads. 0, or -1 with a message.
static int check_par_setup(CheckParallel *par, char *why, size_t why_size) {
    const CheckOptions *o = par->st->o;
    if (o->server_cmd && check_proc_split(o->server_cmd, par->words_buffer,
                                          sizeof par->words_buffer, par->words, why, why_size) == 0)
        return -1;
    if (check_proc_self(par->self, sizeof par->self) != 0)
        snprintf(par->self, sizeof par->self, "%s", o->argv[0]);
    par->worker_argv = (char **)calloc((size_t)o->argc + 2, sizeof *par->worker_argv);
    par->jobs = (CheckJob *)calloc(par->job_count, sizeof *par->jobs);
    par->slots = (CheckSlot *)calloc(par->st->plan.count + 1, sizeof *par->slots);
    par->lock = plat_lock_create();
    par->done = plat_event_create(NULL, 0, 0, NULL);
    par->ordered = plat_event_create(NULL, 1, 0, NULL);
    par->order = (uint32_t *)calloc(par->st->plan.count + 1, sizeof *par->order);
    if (!par->worker_argv || !par->jobs || !par->slots || !par->lock ||
        par->done == PLAT_NO_HANDLE || par->ordered == PLAT_NO_HANDLE || !par->order) {
        snprintf(why, why_size, "out of memory or events for %u jobs", par->job_count);
        return -1;
    }
    par->worker_argv[0] = par->self;
    par->worker_argv[1] = (char *)"--worker";
    for (int a = 1; a < o->argc; a++)
        par->worker_argv[a + 1] = o->argv[a];
    for (uint32_t i = 0; i < par->st->plan.count; i++)
        par->slots[i].done = par->st->run.streams[i].verdict != CHECK_VERDICT_PASS;
    for (uint32_t j = 0; j < par->job_count; j++) {
        par->jobs[j].par = par;
        par->jobs[j].number = j;
        par->jobs[j].thread = PLAT_NO_HANDLE;
        par->jobs[j].gone_code = CHECK_EXIT_NO_SERVER;
    }
    if (check_par_sessions(par, why, why_size) != 0)
        return -1;
    return check_proc_temp_dir(par->dir, sizeof par->dir, why, why_size);
}

static void check_par_free(CheckParallel *par) {
    for (uint32_t i = 0; par->slots && i <= par->st->plan.count; i++) {
        free(par->slots[i].out);
        free(par->slots[i].err);
    }
    free(par->slots);
    free(par->order);
    plat_close(par->ordered);
    free(par->jobs);
    free(par->worker_argv);
    if (par->lock)
        plat_lock_destroy(par->lock);
    plat_close(par->done);
    if (par->dir[0])
        check_proc_remove_dir(par->dir);
}

int check_parallel_run(CheckRunState *st) {
    CheckParallel par;
    memset(&par, 0, sizeof par);
    par.st = st;
    par.done = PLAT_NO_HANDLE;
    par.ordered = PLAT_NO_HANDLE;
    par.job_count = st->o->jobs ? st->o->jobs : 1;
    if (par.job_count > st->plan.count && st->plan.count > 0)
        par.job_count = st->plan.count; // no server without a stream to run
    char why[CHECK_REASON_SIZE];
    int code = CHECK_EXIT_OK;
    if (check_par_setup(&par, why, sizeof why) != 0) {
        fprintf(stderr, "zendral-check: -j: %s\n", why);
        code = CHECK_EXIT_USAGE;
    } else {
        // Before the job threads: the watcher is forked from this thread.
        if (check_proc_watch_begin(why, sizeof why) != 0)
            fprintf(stderr,
                    "zendral-check: warning: -j: no watcher (%s): should zendral-check be "
                    "killed, what it started would run on\n",
                    why);
        check_proc_catch_interrupt();
        for (uint32_t j = 0; j < par.job_count; j++)
            par.jobs[j].thread = plat_thread_start(check_par_job_thread, &par.jobs[j]);
        check_par_order(&par);
        code = check_par_collect(&par);
        check_par_join(&par);
        check_proc_watch_end();
        if (code < 0) {
            fprintf(stderr, "zendral-check: interrupted: every server and worker was stopped\n");
            code = CHECK_EXIT_INTERRUPTED;
        }
    }
    check_par_free(&par);
    return code;
}

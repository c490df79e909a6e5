// zendral-check: the state of one run, shared by the serial run
// (check_run.cpp), -j's parent (check_parallel.cpp) and its workers
// (check_worker.cpp). Main thread only, unless a function says otherwise.
#ifndef ZENDRAL_CHECK_RUN_CHECK_STATE_H
#define ZENDRAL_CHECK_RUN_CHECK_STATE_H

#include "check/check.h"
#include "check/expect/check_expect.h"
#include "check/gate/check_gate.h"
#include "check/model/check_precedence.h"
#include "check/stored/check_save.h"
#include "check/report/check_file_name.h"
#include "check/report/check_outputs.h"
#include "check/model/check_result.h"
#include "check/run/check_plan.h"
#include "check/session/check_session.h"
#include "check/session/check_timing.h"

#include <stdint.h>

typedef struct CheckRunState {
    const CheckOptions *o;
    CheckPlan plan;           // the streams and vectors this process runs
    CheckExpect *expects;     // plan.count entries, owned
    CheckRunResult run;       // plan.count streams
    CheckSavedRun saved;      // --compare-run's file, else empty
    uint32_t changed;         // streams that changed since it
    uint64_t started_at;      // monotonic ns
    CheckOutputs outputs;     // the report files, open from before the first stream
    CheckFileNames png_names; // --png's file name prefixes handed out
    CheckGates gates;         // --known-failures and --regressions-only
    CheckSaveFile save;       // --save's file, written stream by stream
    uint8_t *saved_out;       // run.stream_count flags: 1 once the stream is in --save's file
    CheckTimingCounts waits;  // every picture's wait (us) of the streams done here
} CheckRunState;

// Runs item i on the connected server (a differing whole output located),
// again while it times out and --retries allows. Returns its exit code
// (also in its result's `code`); *link says whether the link may be used
// again.
int check_run_item(CheckRunState *st, uint32_t i, CheckLinkState *link);

// Adds "retried N times; first run: ..." to the reason.
void check_note_retries(CheckStreamResult *r, uint32_t retries, const char *first);

// After item i ran (here or elsewhere) with `code`: --known-failures and
// --regressions-only, --compare-run's changes, and its line on stdout.
// Returns the item's code for the run.
int check_stream_done(CheckRunState *st, uint32_t i, int code);

// Marks the streams from `first` on that are still to run as not run,
// with the reason, and prints their lines.
void check_not_run(CheckRunState *st, uint32_t first, const char *why);

// -j: runs every item on servers of their own (check_parallel.cpp).
// Returns the run's exit code.
int check_parallel_run(CheckRunState *st);

// --worker: runs the items whose numbers come on stdin against the
// connected server (check_worker.cpp). Returns the exit code.
int check_worker_run(CheckRunState *st);

// --merge: the runs named on the command line as one (check_merge_run.cpp).
int check_merge_run(const CheckOptions *o);

// The streams and suites of the command line, serially or with -j
// (check_run.cpp). Returns the exit code.
int check_run_streams(const CheckOptions *o);

// Frees what the state holds (not the report files: check_outputs_abandon).
void check_state_free(CheckRunState *st);

// --compare-run's file and --known-failures are read before anything
// runs; then every file the run writes is made, so a bad path ends it
// before the first stream. CHECK_EXIT_OK or CHECK_EXIT_USAGE.
int check_load_saved(CheckRunState *st);

// After the run: --compare-run's end, --save and the report files. Returns
// the run's exit code, made worse by a change or a file not written.
int check_after_run(CheckRunState *st, int code);

// Figures of the whole run from its streams; `elsewhere`: the sessions ran
// in other processes (-j, --merge), so the timing comes from the streams'.
void check_totals(CheckRunState *st, int elsewhere);

#endif

// zendral-check: the run's plan. The streams of the command line, then the
// vectors of every --fluster-suite in the order given, each with its name
// and expectation; --vector keeps the matching ones, --skip-vector marks
// matches skipped, --shard K/N keeps every N-th from the K-th on. Every
// process of a run (a -j worker too) builds the same plan from the same
// command line.
#ifndef ZENDRAL_CHECK_RUN_CHECK_PLAN_H
#define ZENDRAL_CHECK_RUN_CHECK_PLAN_H

#include "check/check.h"
#include "check/run/check_suite.h"
#include "check/model/check_result.h"
#include "check/gate/check_gate.h"
#include "check/report/check_outputs.h"
#include "check/session/check_session.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// One stream or vector of the run.
typedef struct CheckPlanItem {
    CheckStreamArg input;
    std::string name;    // unique in the whole run ("#<number>" added)
    int32_t suite;       // index into CheckPlan.suites, or -1 for a stream
    uint32_t vector;     // index in its suite
    std::string skipped; // why it does not run, or ""
    uint32_t run_index;  // place in the whole run (before --shard)
} CheckPlanItem;

typedef struct CheckPlan {
    uint32_t count;       // items this process runs (this shard's)
    CheckPlanItem *items; // owned (new[]: the items hold strings)
    uint32_t whole_count; // items of the whole run, all shards
    uint32_t suite_count;
    CheckSuiteRun *suites;       // suite_count entries
    std::string suite_name;      // the suites' names joined by "+", or ""
    uint32_t left_out_count;     // items of the command line --vector or --shard left out
    char **left_out;             // their names; owned
    uint32_t left_out_by_vector; // the first of them, which --vector left out (then --shard)
    CheckStreamWork work;        // what each stream's session does (check_plan_work)
    CheckReportPaths paths;      // where the run's files go (check_plan_report_paths)
} CheckPlan;

// Loads the suites and builds the plan. Returns 0; -1 with a message in
// `why` (a suite that cannot be read); 1 with a message in `why` when the
// selection (--vector) keeps nothing to check.
int check_plan_build(const CheckOptions *o, CheckPlan *plan, char *why, size_t why_size);

void check_plan_free(CheckPlan *plan);

// What the options ask of every stream's session: its time limits, which
// hashes and conversions, which pictures as PNG files.
CheckStreamWork check_plan_work(const CheckOptions *o);

// What the options say of each stream's expectation.
CheckExpectAsk check_plan_expect_ask(const CheckOptions *o);

// What the options ask of the gates.
CheckGateAsk check_plan_gate_ask(const CheckOptions *o);

// Where the run's files go: the report files (--junit, --summary, --html)
// for the outputs table, and --png's folder (NULL without --png, and for
// --merge, which takes no picture): the writers see no option.
CheckReportPaths check_plan_report_paths(const CheckOptions *o);

// --list: one line per item of this shard: run, skip or missing (its
// result an error: the input cannot be read), kind, expectation, name, the
// reason a skipped or missing one does not run; then a footer with the
// items to run, skipped and missing apart. `results` holds one result per
// item. Returns CHECK_EXIT_OK, or CHECK_EXIT_USAGE when an input is missing.
int check_plan_list(FILE *out, const CheckPlan *plan, const CheckOptions *o,
                    const CheckStreamResult *results);

// Whether `name` matches the shell pattern `glob`: * any text, ? one
// character, [abc] [a-z] [!abc] one of a set; no special meaning for / or
// a leading dot. 1 or 0.
int check_glob_match(const char *glob, const char *name);

#endif

// zendral-check's gates: what may fail without failing the run.
//
// --known-failures FILE: one stream or vector name per line (blank lines
// and lines starting with '#' are left out). A listed one that fails or
// errs on its own is a "known failure" and leaves the exit code alone (a
// time-out, a broken link or a stream that never ran still count); a
// listed one that passes is reported as "now passing". The names cost
// their own bytes and an offset each, and are looked up by binary search.
// --regressions-only (with --compare-run): a stream fails the run only when
// it got worse than in the saved run: a worse verdict (pass, then fail,
// then error or time-out), a picture that matched the expectation there
// and does not now, or, without a picture expectation, any changed picture
// (nothing tells better from worse). A new stream that fails is worse too.
#ifndef ZENDRAL_CHECK_GATE_CHECK_GATE_H
#define ZENDRAL_CHECK_GATE_CHECK_GATE_H

#include "check/expect/check_expect.h"
#include "check/model/check_exit.h"
#include "check/model/check_precedence.h"
#include "check/model/check_result.h"
#include "check/stored/check_save.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Largest --known-failures file read, in bytes.
#define CHECK_GATE_MAX_FILE (16u * 1024u * 1024u)
// Names no stream has that the end of the run lists; the rest are counted.
#define CHECK_GATE_NAMES_SHOWN 10u

// What became of a listed name in this run.
typedef enum CheckKnownState {
    CHECK_KNOWN_ABSENT = 0,  // no stream of the run has the name
    CHECK_KNOWN_RAN = 1,     // a stream of that name ran
    CHECK_KNOWN_SKIPPED = 2, // a stream of that name was skipped (--skip-vector, say)
    CHECK_KNOWN_VECTOR = 3,  // --vector left it out
    CHECK_KNOWN_SHARD = 4,   // --shard left it to another shard
} CheckKnownState;
#define CHECK_KNOWN_STATES 5u

// The gates of one run. Main thread only.
typedef struct CheckGates {
    uint32_t known_count; // distinct listed names
    char *known_text;     // the file's text, each name cut out in place and NUL-ended; owned
    uint32_t *known_at;   // known_count offsets into known_text, sorted by name; owned
    uint8_t *known_state; // known_count CheckKnownState values; owned
    int regressions_only; // 1: --regressions-only
    uint32_t regressions; // streams worse than in the saved run
    uint32_t now_passing; // listed streams that passed
} CheckGates;

// What the command line asks of the gates.
typedef struct CheckGateAsk {
    const char *known_failures_path; // --known-failures FILE, or NULL
    int regressions_only;            // 1: --regressions-only
    const char *compare_run_path;    // --compare-run FILE, or NULL
} CheckGateAsk;

// Reads --known-failures' file. Returns 0, or -1 with a message that names
// the file (and the line) in `why`.
int check_gates_load(const CheckGateAsk *o, CheckGates *g, char *why, size_t why_size);

// Hands each stream's expectation its saved stream (by name), so the
// session keeps the first picture that changed since.
void check_gates_attach_saved(const CheckSavedRun *saved, const CheckRunResult *run,
                              CheckExpect *expects);

// One stream after its session (before --compare-run marks its changes),
// ended with `code`: sets r->gate. Returns the code it adds to the run's
// (CHECK_EXIT_OK for a known failure, or a failure no worse than before;
// only a stream that ran and failed on its own is let through,
// check_gate_may_pass).
int check_gates_stream(CheckGates *g, const CheckSavedRun *saved, const CheckExpect *e,
                       CheckStreamResult *r, int code);

// A skipped stream: its name, when listed, is no name the run lacks.
void check_gates_skipped(CheckGates *g, const CheckStreamResult *r);

// The listed names the selection left out: `left_out` holds `count`
// names, the first `by_vector` of them left out by --vector, the rest by
// --shard.
void check_gates_left_out(CheckGates *g, const char *const *left_out, uint32_t count,
                          uint32_t by_vector);

// The index of `name` among the listed names, or -1.
int64_t check_gates_find(const CheckGates *g, const char *name);

// --compare-run's look at one stream (check_save_compare_stream), which
// under --regressions-only leaves a stream that got no worse as it was.
// Returns 1 when the stream changed.
int check_gates_compare(const CheckGates *g, const char *path, const CheckSavedRun *saved,
                        CheckStreamResult *r, FILE *out, const char *prefix);

// The run's code after --compare-run found `changed` streams changed.
int check_gates_run_code(const CheckGates *g, int code, uint32_t changed);

// After the run: the listed streams that now pass (take them off the
// list), the listed names the run lacks in one line (how many each of
// --vector, --skip-vector and --shard left out) and, by name, those no
// stream has; and the regression count.
void check_gates_end(const CheckGates *g, const CheckGateAsk *o, FILE *out, const char *prefix);

void check_gates_free(CheckGates *g);

#endif

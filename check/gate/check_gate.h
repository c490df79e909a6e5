// zendral-check's gates: what may fail without failing the run.
//
// --known-failures FILE: one stream or vector name per line (blank lines
// and lines starting with '#' are left out). A listed one that fails or
// errs is a "known failure" and leaves the exit code alone; a listed one
// that passes is reported as "now passing".
// --regressions-only (with --compare-run): a stream fails the run only when
// it got worse than in the saved run: a worse verdict (pass, then fail,
// then error or time-out), a picture that matched the expectation there
// and does not now, or, without a picture expectation, any changed picture
// (nothing tells better from worse). A new stream that fails is worse too.
#ifndef ZENDRAL_CHECK_GATE_CHECK_GATE_H
#define ZENDRAL_CHECK_GATE_CHECK_GATE_H

#include "check/check.h"
#include "check/expect/check_expect.h"
#include "check/stored/check_save.h"
#include "check/model/check_result.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Largest --known-failures file read, in bytes.
#define CHECK_GATE_MAX_FILE (16u * 1024u * 1024u)

// The gates of one run. Main thread only.
typedef struct CheckGates {
    uint32_t known_count;
    char (*known)[CHECK_NAME_SIZE]; // the listed names, owned
    uint8_t *known_seen;            // known_count flags: 1 once a stream of that name ran
    int regressions_only;           // 1: --regressions-only
    uint32_t regressions;           // streams worse than in the saved run
} CheckGates;

// Reads --known-failures' file. Returns 0, or -1 with a message that names
// the file (and the line) in `why`.
int check_gates_load(const CheckOptions *o, CheckGates *g, char *why, size_t why_size);

// Hands each stream's expectation its saved stream (by name), so the
// session keeps the first picture that changed since.
void check_gates_attach_saved(const CheckSavedRun *saved, const CheckRunResult *run,
                              CheckExpect *expects);

// One stream after its session (before --compare-run marks its changes),
// ended with `code`: sets r->gate. Returns the code it adds to the run's
// (CHECK_EXIT_OK for a known failure, or a failure no worse than before).
int check_gates_stream(CheckGates *g, const CheckSavedRun *saved, const CheckExpect *e,
                       CheckStreamResult *r, int code);

// --compare-run's look at one stream (check_save_compare_stream), which
// under --regressions-only leaves a stream that got no worse as it was.
// Returns 1 when the stream changed.
int check_gates_compare(const CheckGates *g, const char *path, const CheckSavedRun *saved,
                        CheckStreamResult *r, FILE *out, const char *prefix);

// The run's code after --compare-run found `changed` streams changed.
int check_gates_run_code(const CheckGates *g, int code, uint32_t changed);

// After the run: the listed names no stream had, and the regression count.
void check_gates_end(const CheckGates *g, const CheckOptions *o, FILE *out, const char *prefix);

void check_gates_free(CheckGates *g);

#endif

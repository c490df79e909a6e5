// zendral-check: which exit code wins when several apply, and the code a
// stream's verdict gives the run. Pure functions of their arguments, any
// thread.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_PRECEDENCE_H
#define ZENDRAL_CHECK_MODEL_CHECK_PRECEDENCE_H

#include "check/model/check_exit.h"
#include "check/model/check_result.h"

#include <stdint.h>

// One row of the precedence: an exit code and why it outranks the rows
// below it.
typedef struct CheckExitRank {
    int code;         // a CHECK_EXIT_* code
    const char *what; // its meaning in the exit-code table of the manual
} CheckExitRank;

// The precedence, the code that wins first: interrupted, zendral-check's
// own fault, a usage error or a report not written, a broken link, no
// server, another client, a time-out, a stream that failed, nothing
// checked, all passed. CHECK_EXIT_RANK_COUNT rows.
extern const CheckExitRank CheckExitPrecedence[];
#define CHECK_EXIT_RANK_COUNT 10u

// The place of `code` in the precedence: 0 for the code that wins over
// every other, CHECK_EXIT_RANK_COUNT - 1 for CHECK_EXIT_OK. A code that is
// not in the table ranks as CHECK_EXIT_INTERNAL.
uint32_t check_exit_rank(int code);

// The code that wins of `a` and `b` (`a` when they rank alike). A code
// that is not in the table is CHECK_EXIT_INTERNAL: something of ours went
// wrong where it came from.
int check_worse(int a, int b);

// The run's code once the files its streams wrote are counted: a file
// zendral-check could not write while the run went on (a --png picture:
// the disk filled, the folder went or became read-only) is its own or its
// environment's trouble, never the server's, and gives CHECK_EXIT_USAGE
// over any stream's code, as a report not written does. The streams keep
// their verdicts.
int check_exit_with_unwritten(int code, const CheckRunResult *run);

// The code a stream adds to the run, from its verdict; `stored` (the code
// it was saved with, or its session's) only says which error an error is.
// A pass, skip or "not checked" is CHECK_EXIT_OK, a failure
// CHECK_EXIT_FAULT, a time-out CHECK_EXIT_TIMEOUT whatever `stored` says;
// an error keeps a `stored` code that names an error (no server, time-out,
// another client, a broken link, zendral-check's own fault), else it is
// CHECK_EXIT_FAULT.
int check_exit_of_stream(CheckVerdict verdict, int stored);

// 1 when a gate (--known-failures, --regressions-only) may let the stream
// through: it ran and failed on its own, a failure, or an error of its own
// whose code is CHECK_EXIT_FAULT. A time-out, a broken link, another
// client, a missing server, our own fault and a stream that never ran (a
// shard's file missing, the run ended before it) say something about the
// run, and always count.
int check_gate_may_pass(const CheckStreamResult *r, int code);

// 1 when the stream never ran: its reason begins "not run: " (the run
// ended before it, --fail-fast, a shard's file missing at --merge).
int check_result_not_run(const CheckStreamResult *r);

#endif

// zendral-check: how long the server takes. The feeder thread reports each
// command it sends through FeederCommandHook; this module keeps the times,
// lets the picture loop see a command left unanswered, and turns the lists
// of durations into median, 99th percentile and maximum.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_TIMING_H
#define ZENDRAL_CHECK_SESSION_CHECK_TIMING_H

#include "platform/kernel.h"
#include "check/model/check_result.h"

#include <stdint.h>

// Prepares for a new session: forgets the last one's times and installs the
// hook. Call before the feeder thread starts. Returns 0, or -1 with a
// message naming the failed call in `why`.
int check_timing_begin(char *why, size_t why_size);

// Signalled (auto-reset) once the session's reset request was answered (or
// the client's poll gave up) and ClientProcessId holds our process id.
PlatHandle check_timing_ack_event(void);

// The monotonic time (ns) at which the command now waiting for QorDone was
// sent, or 0 when none waits. Any thread.
uint64_t check_timing_pending_since(void);
// Units and EndOfStream answered by QorDone so far in this session.
uint32_t check_timing_answered(void);
// The DecodeUnit commands sent so far in this session.
uint32_t check_timing_units_sent(void);

// QorExec to QorDone of every unit answered. Only once the feeder thread
// has ended.
void check_timing_units(CheckTiming *out);

// The same over every session since the program started.
void check_timing_run_units(CheckTiming *out);

// Median, 99th percentile (nearest rank) and maximum of `count` durations
// in microseconds; sorts `values`.
void check_timing_summarise(uint32_t *values, uint32_t count, CheckTiming *out);

// Durations of a whole run, counted so that the same three figures come
// out exact in bounded memory: one count per microsecond below
// CHECK_TIMING_EXACT_US (256 KB), the rarer longer ones kept one by one.
#define CHECK_TIMING_EXACT_US 65536u
typedef struct CheckTimingCounts {
    uint32_t *counts;  // CHECK_TIMING_EXACT_US entries once a value came, else NULL
    uint32_t *long_us; // the values of CHECK_TIMING_EXACT_US and more
    uint32_t long_count, long_capacity;
    uint32_t count; // values counted
} CheckTimingCounts;

// Counts `n` more durations. Out of memory: the figures cover fewer.
void check_timing_count(CheckTimingCounts *c, const uint32_t *values, uint32_t n);
// check_timing_summarise's figures of every value counted.
void check_timing_counted(CheckTimingCounts *c, CheckTiming *out);
void check_timing_counts_free(CheckTimingCounts *c);

#endif

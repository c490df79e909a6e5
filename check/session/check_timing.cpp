// zendral-check: how long the server takes to answer units.
#include "check/session/check_timing.h"

#include "link/feeder.h"
#include "wire/shared_block.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The session's timing, reset by check_timing_begin() on the main thread
// before each feeder thread starts.
// QorExec time (ns) of the command waiting for QorDone, 0 when none; feeder
// writes, main thread reads.
static std::atomic<uint64_t> TimingPendingSince;
// Commands answered by QorDone; feeder writes, main thread reads.
static std::atomic<uint32_t> TimingAnswered;
// DecodeUnit commands sent; feeder writes, main thread reads.
static std::atomic<uint32_t> TimingUnitsSent;
// Durations of the answered units in microseconds; feeder thread only while
// it runs, main thread after it ended.
static uint32_t *TimingUnitUs;
static uint32_t TimingUnitCount, TimingUnitCapacity;
// Durations of every unit of the run, in microseconds; main thread only.
static CheckTimingCounts TimingRun;

static int check_timing_order(const void *a, const void *b);
// Unnamed auto-reset event: the reset was answered. Made once.
static PlatHandle TimingAckEvent;

static void check_timing_hook(uint32_t command, int answered) {
    const uint64_t now = plat_monotonic_ns();
    if (command == ResetStream) {
        if (answered)
            plat_event_set(TimingAckEvent);
        return;
    }
    if (!answered) {
        TimingPendingSince.store(now);
        if (command == DecodeUnit)
            TimingUnitsSent.fetch_add(1);
        return;
    }
    const uint64_t since = TimingPendingSince.exchange(0);
    TimingAnswered.fetch_add(1);
    if (command != DecodeUnit || since == 0)
        return;
    if (TimingUnitCount == TimingUnitCapacity) {
        uint32_t capacity = TimingUnitCapacity ? TimingUnitCapacity * 2 : 4096;
        uint32_t *grown = (uint32_t *)realloc(TimingUnitUs, capacity * sizeof *grown);
        if (!grown)
            return; // the figure covers fewer units; the session goes on
        TimingUnitUs = grown;
        TimingUnitCapacity = capacity;
    }
    const uint64_t us = (now - since) / 1000u;
    TimingUnitUs[TimingUnitCount++] = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)us;
}

int check_timing_begin(char *why, size_t why_size) {
    if (TimingAckEvent == PLAT_NO_HANDLE) {
        TimingAckEvent = plat_event_create(NULL, 0, 0, NULL);
        if (TimingAckEvent == PLAT_NO_HANDLE) {
            snprintf(why, why_size, "%s", plat_last_error());
            return -1;
        }
    }
    plat_event_reset(TimingAckEvent);
    TimingPendingSince.store(0);
    TimingAnswered.store(0);
    TimingUnitsSent.store(0);
    TimingUnitCount = 0;
    FeederCommandHook = check_timing_hook;
    return 0;
}

PlatHandle check_timing_ack_event(void) {
    return TimingAckEvent;
}

uint64_t check_timing_pending_since(void) {
    return TimingPendingSince.load();
}

uint32_t check_timing_answered(void) {
    return TimingAnswered.load();
}

uint32_t check_timing_units_sent(void) {
    return TimingUnitsSent.load();
}

// Adds the session's durations to the run's. Out of memory: the run's
// figure covers fewer units.
static void check_timing_keep(void) {
    check_timing_count(&TimingRun, TimingUnitUs, TimingUnitCount);
}

void check_timing_units(CheckTiming *out) {
    check_timing_keep();
    check_timing_summarise(TimingUnitUs, TimingUnitCount, out);
}

void check_timing_run_units(CheckTiming *out) {
    check_timing_counted(&TimingRun, out);
}

void check_timing_count(CheckTimingCounts *c, const uint32_t *values, uint32_t n) {
    if (n > 0 && !c->counts &&
        !(c->counts = (uint32_t *)calloc(CHECK_TIMING_EXACT_US, sizeof *c->counts)))
        return;
    for (uint32_t i = 0; i < n; i++) {
        if (values[i] < CHECK_TIMING_EXACT_US) {
            c->counts[values[i]]++;
            c->count++;
            continue;
        }
        if (c->long_count == c->long_capacity) {
            const uint32_t grown = c->long_capacity ? 2 * c->long_capacity : 64;
            uint32_t *more = (uint32_t *)realloc(c->long_us, grown * sizeof *more);
            if (!more)
                continue;
            c->long_us = more;
            c->long_capacity = grown;
        }
        c->long_us[c->long_count++] = values[i];
        c->count++;
    }
}

// The value at `index` (0 first) of all counted, in order; the long ones
// sorted.
static uint32_t check_timing_at(const CheckTimingCounts *c, uint64_t index) {
    uint64_t seen = 0;
    for (uint32_t v = 0; v < CHECK_TIMING_EXACT_US; v++) {
        seen += c->counts[v];
        if (seen > index)
            return v;
    }
    return c->long_us[index - seen];
}

void check_timing_counted(CheckTimingCounts *c, CheckTiming *out) {
    memset(out, 0, sizeof *out);
    if (c->count == 0 || !c->counts)
        return;
    if (c->long_count > 1)
        qsort(c->long_us, c->long_count, sizeof *c->long_us, check_timing_order);
    const uint32_t count = c->count;
    out->count = count;
    out->median_us = check_timing_at(c, (count - 1) / 2);
    out->p99_us = check_timing_at(c, ((uint64_t)count * 99 + 99) / 100 - 1);
    out->max_us = check_timing_at(c, count - 1);
}

void check_timing_counts_free(CheckTimingCounts *c) {
    free(c->counts);
    free(c->long_us);
    memset(c, 0, sizeof *c);
}

static int check_timing_order(const void *a, const void *b) {
    const uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : x > y;
}

void check_timing_summarise(uint32_t *values, uint32_t count, CheckTiming *out) {
    memset(out, 0, sizeof *out);
    if (count == 0 || values == NULL)
        return;
    qsort(values, count, sizeof *values, check_timing_order);
    out->count = count;
    out->median_us = values[(count - 1) / 2];
    // Nearest rank: the smallest value with at least 99 % of them at or below it.
    const uint64_t rank = ((uint64_t)count * 99 + 99) / 100;
    out->p99_us = values[rank - 1];
    out->max_us = values[count - 1];
}

// zendral-check: a check of the server's objects themselves, before any
// stream and as its own mode (--probe): the block's size, the five events
// present, QorStopDecoding manual-reset and the other four auto-reset.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_PROBE_H
#define ZENDRAL_CHECK_SESSION_CHECK_PROBE_H

#include <stdint.h>
#include <stdio.h>

#define CHECK_PROBE_EVENTS 5u

typedef struct CheckProbeEvent {
    const char *name;    // "QorExec", ...
    int expected_manual; // what the protocol needs
    int present;         // 1 when the server had made it
    int manual;          // its reset mode, -1 when it cannot be told
    char error[160];     // why it could not be opened or asked, or ""
} CheckProbeEvent;

typedef struct CheckProbe {
    int block_present;   // 1 when the server had made the block
    uint64_t block_size; // its size in bytes, 0 when unknown
    char block_error[160];
    CheckProbeEvent events[CHECK_PROBE_EVENTS];
    uint32_t faults; // findings that break the protocol
} CheckProbe;

// Looks at the objects without leaving any behind: an object the server has
// not made is made and removed again at once. Call before ConnectToServer.
void check_probe_run(CheckProbe *p);

// One line per object in plain words, each with `prefix`.
void check_probe_print(const CheckProbe *p, FILE *out, const char *prefix);

// One line on the objects for the reports: the block's size and the five
// events as the protocol needs them, or the first fault.
void check_probe_summary(const CheckProbe *p, char *out, size_t size);

// The first fault as one line for the reports, or "" when there is none.
void check_probe_first_fault(const CheckProbe *p, char *out, size_t size);

#endif

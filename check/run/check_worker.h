// zendral-check -j: what a worker and its parent say to each other
// (check_worker.cpp, check_parallel.cpp).
#ifndef ZENDRAL_CHECK_RUN_CHECK_WORKER_H
#define ZENDRAL_CHECK_RUN_CHECK_WORKER_H

#include <stdint.h>

// First word of a worker's answer line; no stream's output starts so (it
// begins with the ASCII record separator).
#define CHECK_WORKER_MARK "\x1ezendral-check-worker-done"
// A line "CHECK_WORKER_BEGIN <item number>" goes out as each session of an
// item begins (its run, a run again to locate a difference, a retry): the
// parent holds the worker to the vector's limit from there.
#define CHECK_WORKER_BEGIN "\x1ezendral-check-worker-session"

// How long a worker waits for its new server's objects before its first
// item, in ms.
#define CHECK_WORKER_WAIT_MS 10000u

// Says that a session of item i begins (a worker only). Main thread.
void check_worker_session_begins(uint32_t i);

#endif

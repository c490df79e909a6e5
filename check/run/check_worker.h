// zendral-check -j: what a worker and its parent say to each other
// (check_worker.cpp, check_parallel.cpp).
#ifndef ZENDRAL_CHECK_RUN_CHECK_WORKER_H
#define ZENDRAL_CHECK_RUN_CHECK_WORKER_H

// First word of a worker's answer line; no stream's output starts so (it
// begins with the ASCII record separator).
#define CHECK_WORKER_MARK "\x1ezendral-check-worker-done"

#endif

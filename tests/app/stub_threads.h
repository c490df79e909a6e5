// Stand-in worker threads: counted, and running until their stop event,
// so that a test decides when a session "runs".
#ifndef ZENDRAL_TESTS_APP_STUB_THREADS_H
#define ZENDRAL_TESTS_APP_STUB_THREADS_H

#include "platform/kernel.h"

#include <stdint.h>

typedef struct StubThreadPlan {
    int fail_feeder;  // refuse to start the feeder thread
    int fail_display; // refuse to start the display thread
    // The feeder ignores its stop and sleeps this long instead (0: obeys).
    uint32_t deaf_feeder_ms;
} StubThreadPlan;

// Puts the stand-ins in SessionThreadStart with this plan and zeroes the
// counters.
void stub_threads_install(const StubThreadPlan &plan);
uint32_t stub_feeder_starts(void);
uint32_t stub_display_starts(void);
// 1 if StepEvent was signalled since the last look (consumes it).
int stub_step_signalled(void);

#endif

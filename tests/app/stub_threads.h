// Stand-in worker threads: counted, and running until their stop event,
// so that a test decides when a session "runs".
#ifndef ZENDRAL_TESTS_APP_STUB_THREADS_H
#define ZENDRAL_TESTS_APP_STUB_THREADS_H

#include "platform/kernel.h"

#include <stdint.h>

typedef struct StubThreadPlan {
    int fail_feeder;  // refuse to start the feeder thread
    int fail_display; // refuse to start the display thread
    // The feeder ignores its stop and runs until stub_release_deaf_feeder.
    int deaf_feeder;
} StubThreadPlan;

// Puts the stand-ins in SessionThreadStart with this plan and zeroes the
// counters.
void stub_threads_install(const StubThreadPlan &plan);
uint32_t stub_feeder_starts(void);
uint32_t stub_display_starts(void);
// Lets a deaf feeder end.
void stub_release_deaf_feeder(void);
// 1 if StepEvent was signalled since the last look (consumes it).
int stub_step_signalled(void);

#endif

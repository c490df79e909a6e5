#include "tests/app/stub_threads.h"

#include "app/session.h"
#include "display/display_thread.h"
#include "link/feeder.h"
#include "link/server_link.h"

#include <atomic>

static StubThreadPlan g_plan;
static std::atomic<uint32_t> g_feeder_starts, g_display_starts;
// Manual-reset: a deaf feeder may end.
static PlatHandle g_release_deaf;

static void stub_wait_for(PlatHandle stop) {
    PlatHandle set[1] = {stop};
    plat_wait_any(1, set, PLAT_INFINITE);
}

static void stub_feeder(void *arg) {
    (void)arg;
    // Read on the new thread, so the plan must be in place before a session starts.
    if (g_plan.deaf_feeder)
        stub_wait_for(g_release_deaf);
    else
        stub_wait_for(FeederStopEvent);
}

static void stub_display(void *arg) {
    (void)arg;
    stub_wait_for(DisplayStopEvent);
}

static PlatHandle stub_start(PlatThreadEntry entry, void *arg) {
    if (entry == FeederThread) {
        // Counted before the plan is consulted, so a refused start counts too.
        g_feeder_starts++;
        return g_plan.fail_feeder ? PLAT_NO_HANDLE : plat_thread_start(stub_feeder, arg);
    }
    if (entry == DisplayThread) {
        g_display_starts++;
        return g_plan.fail_display ? PLAT_NO_HANDLE : plat_thread_start(stub_display, arg);
    }
    return plat_thread_start(entry, arg);
}

void stub_threads_install(const StubThreadPlan &plan) {
    g_plan = plan;
    if (g_release_deaf == PLAT_NO_HANDLE)
        g_release_deaf = plat_event_create(NULL, 1, 0, NULL);
    // The event is kept between installs; left set by an earlier release, it would end the next
    // deaf feeder at once.
    plat_event_reset(g_release_deaf);
    g_feeder_starts = 0;
    g_display_starts = 0;
    SessionThreadStart = stub_start;
}

uint32_t stub_feeder_starts(void) {
    return g_feeder_starts;
}

uint32_t stub_display_starts(void) {
    return g_display_starts;
}

void stub_release_deaf_feeder(void) {
    plat_event_set(g_release_deaf);
}

int stub_step_signalled(void) {
    // Zero timeout: polls without blocking.
    return plat_wait_one(StepEvent, 0) == 0;
}

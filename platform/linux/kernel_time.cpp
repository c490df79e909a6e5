// Sleep, process id and the monotonic clock.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

void plat_sleep_ms(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000u);
    ts.tv_nsec = (long)(ms % 1000u) * 1000000L;
    // Sleep the whole time even when signals arrive.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t plat_process_id(void) {
    return (uint32_t)getpid();
}

uint64_t plat_monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

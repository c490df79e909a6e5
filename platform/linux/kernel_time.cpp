// Sleep, process id and the monotonic clock.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

static void ktime_sleep_ns(uint64_t ns) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000u);
    ts.tv_nsec = (long)(ns % 1000000000u);
    // Sleep the whole time even when signals arrive.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void plat_sleep_ms(uint32_t ms) {
    ktime_sleep_ns((uint64_t)ms * 1000000u);
}

void plat_sleep_us(uint32_t us) {
    ktime_sleep_ns((uint64_t)us * 1000u);
}

uint32_t plat_process_id(void) {
    return (uint32_t)getpid();
}

uint64_t plat_monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

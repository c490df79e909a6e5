// Sleep, process id and the monotonic clock.
#include "platform/win32/kernel_internal.h"

void plat_sleep_ms(uint32_t ms) {
    Sleep(ms);
}

uint32_t plat_process_id(void) {
    return (uint32_t)GetCurrentProcessId();
}

uint64_t plat_monotonic_ns(void) {
    static LARGE_INTEGER freq; // counts per second; fixed at boot
    if (freq.QuadPart == 0)
        QueryPerformanceFrequency(&freq);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t f = (uint64_t)freq.QuadPart, c = (uint64_t)now.QuadPart;
    // Split so that count * 1e9 cannot overflow.
    return c / f * 1000000000u + c % f * 1000000000u / f;
}

// Sleep, process id and the monotonic clock.
#include "platform/win32/kernel_internal.h"

// Older headers lack it; systems before Windows 10 1803 refuse it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// 1 once the system refused a high-resolution timer: none is asked again.
static volatile LONG KtimeNoFineTimer;

HANDLE ktime_fine_timer(uint32_t us) {
    if (KtimeNoFineTimer)
        return NULL;
    HANDLE timer =
        CreateWaitableTimerExW(NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == NULL) {
        InterlockedExchange(&KtimeNoFineTimer, 1);
        return NULL;
    }
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)us * 10; // relative, in 100 ns units
    if (!SetWaitableTimer(timer, &due, 0, NULL, NULL, FALSE)) {
        CloseHandle(timer);
        return NULL;
    }
    return timer;
}

void plat_sleep_ms(uint32_t ms) {
    Sleep(ms);
}

void plat_sleep_us(uint32_t us) {
    if (us >= 1000u) {
        Sleep(us / 1000u + (us % 1000u != 0));
        return;
    }
    HANDLE timer = us != 0 ? ktime_fine_timer(us) : NULL;
    if (timer == NULL) {
        SwitchToThread(); // the finest pause left: give up the rest of the slice
        return;
    }
    WaitForSingleObject(timer, 1); // the timer ends it; 1 ms bounds a lost one
    CloseHandle(timer);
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

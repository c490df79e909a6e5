// Waits on any or all of several handles with WaitForSingleObject and
// WaitForMultipleObjects. The system already reports the lowest signalled
// index of a wait-any and consumes only that handle.
#include "platform/win32/kernel_internal.h"

struct KwaitSet {
    uint32_t count;                        // handles as the caller listed them
    Kobj *objs[PLAT_MAX_WAIT_HANDLES];     // one reference each
    DWORD unique;                          // distinct kernel handles in `handles`
    HANDLE handles[PLAT_MAX_WAIT_HANDLES]; // what the system waits on
    uint32_t first[PLAT_MAX_WAIT_HANDLES]; // caller's index of each distinct handle
};

static_assert(PLAT_MAX_WAIT_HANDLES <= MAXIMUM_WAIT_OBJECTS, "one system wait covers a list");

static void kwait_release(KwaitSet *set) {
    kwait_drop(set->objs, &set->count);
}

// Lists the kernel handles of the objects taken into the set. The system
// refuses a list that names one handle twice, so repeats are folded into
// their first place, which is also the index a wait-any reports.
static void kwait_fold(KwaitSet *set) {
    set->unique = 0;
    for (uint32_t i = 0; i < set->count; i++) {
        Kobj *obj = set->objs[i];
        DWORD j = 0;
        while (j < set->unique && set->handles[j] != obj->handle)
            j++;
        if (j == set->unique) {
            set->handles[set->unique] = obj->handle;
            set->first[set->unique] = i;
            set->unique++;
        }
    }
}

// Takes a reference on every handle's object; PLAT_ERROR when one is bad.
static int kwait_resolve(KwaitSet *set, uint32_t count, const PlatHandle *handles,
                         const char *call) {
    if (kwait_take(count, handles, call, set->objs, &set->count) != PLAT_OK)
        return PLAT_ERROR;
    kwait_fold(set);
    return PLAT_OK;
}

// Maps a system wait result to ours.
static int32_t kwait_result(const KwaitSet *set, DWORD r, const char *call) {
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + set->unique)
        return (int32_t)set->first[r - WAIT_OBJECT_0];
    if (r == WAIT_TIMEOUT)
        return PLAT_WAIT_TIMEOUT;
    if (r == WAIT_FAILED)
        kerr_win(call, "", GetLastError());
    else
        kerr_set("%s: unexpected wait result 0x%08lx", call, (unsigned long)r);
    return PLAT_WAIT_FAILED;
}

int32_t plat_wait_any(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    KwaitSet set;
    if (kwait_resolve(&set, count, handles, "plat_wait_any") != PLAT_OK)
        return PLAT_WAIT_FAILED;
    DWORD r = set.unique == 1 ? WaitForSingleObject(set.handles[0], timeout_ms)
                              : WaitForMultipleObjects(set.unique, set.handles, FALSE, timeout_ms);
    int32_t result =
        kwait_result(&set, r, set.unique == 1 ? "WaitForSingleObject" : "WaitForMultipleObjects");
    kwait_release(&set);
    return result;
}

// A wait-any under a millisecond: the handles and a high-resolution timer,
// whose firing is the time-out; without one, a look and a yield.
static int32_t kwait_any_fine(KwaitSet *set, uint32_t timeout_us) {
    HANDLE timer = set->unique < MAXIMUM_WAIT_OBJECTS ? ktime_fine_timer(timeout_us) : NULL;
    if (timer == NULL) {
        DWORD r = WaitForMultipleObjects(set->unique, set->handles, FALSE, 0);
        if (r == WAIT_TIMEOUT)
            SwitchToThread();
        return kwait_result(set, r, "WaitForMultipleObjects");
    }
    set->handles[set->unique] = timer;
    // 1 ms bounds the wait should the timer be lost.
    DWORD r = WaitForMultipleObjects(set->unique + 1, set->handles, FALSE, 1);
    CloseHandle(timer);
    if (r == WAIT_OBJECT_0 + set->unique)
        r = WAIT_TIMEOUT;
    return kwait_result(set, r, "WaitForMultipleObjects");
}

int32_t plat_wait_any_us(uint32_t count, const PlatHandle *handles, uint32_t timeout_us) {
    if (timeout_us == 0 || timeout_us >= 1000u)
        return plat_wait_any(count, handles, timeout_us / 1000u + (timeout_us % 1000u != 0));
    KwaitSet set;
    if (kwait_resolve(&set, count, handles, "plat_wait_any_us") != PLAT_OK)
        return PLAT_WAIT_FAILED;
    int32_t result = kwait_any_fine(&set, timeout_us);
    kwait_release(&set);
    return result;
}

int32_t plat_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    KwaitSet set;
    int32_t open = kwait_all_open(count, handles, set.objs, &set.count);
    if (open != KWAIT_ALL_TAKEN)
        return open;
    kwait_fold(&set);
    DWORD r = WaitForMultipleObjects(set.unique, set.handles, TRUE, timeout_ms);
    int32_t result;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + set.unique)
        result = 0;
    else
        result = kwait_result(&set, r, "WaitForMultipleObjects");
    kwait_release(&set);
    return result;
}

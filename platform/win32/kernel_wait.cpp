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

// Takes a reference on every handle's object; PLAT_ERROR when one is bad.
// The system refuses a list that names one handle twice, so repeats are
// folded into their first place, which is also the index a wait-any reports.
static int kwait_resolve(KwaitSet *set, uint32_t count, const PlatHandle *handles,
                         const char *call) {
    set->unique = 0;
    if (kwait_take(count, handles, call, set->objs, &set->count) != PLAT_OK)
        return PLAT_ERROR;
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

int32_t plat_wait_all(uint32_t count, const PlatHandle *handles, uint32_t timeout_ms) {
    if (count == 0)
        return 0;
    KwaitSet set;
    if (kwait_resolve(&set, count, handles, "plat_wait_all") != PLAT_OK ||
        kwait_all_manual(set.objs, &set.count, handles) != PLAT_OK)
        return PLAT_WAIT_FAILED;
    DWORD r = WaitForMultipleObjects(set.unique, set.handles, TRUE, timeout_ms);
    int32_t result;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + set.unique)
        result = 0;
    else
        result = kwait_result(&set, r, "WaitForMultipleObjects");
    kwait_release(&set);
    return result;
}

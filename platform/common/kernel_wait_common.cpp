// What every backend's waits share: the handle list, the refusal of
// auto-reset events in a wait-all and the opening of a wait-all, and a
// wait on one handle.
#include "platform/common/kernel_common.h"

int kwait_take(uint32_t count, const PlatHandle *handles, const char *call, Kobj **objs,
               uint32_t *taken) {
    *taken = 0;
    if (count == 0 || count > PLAT_MAX_WAIT_HANDLES || handles == NULL) {
        kerr_set("%s: %u handles; 1..%d are allowed", call, (unsigned)count, PLAT_MAX_WAIT_HANDLES);
        return PLAT_ERROR;
    }
    for (uint32_t i = 0; i < count; i++) {
        Kobj *obj = khandle_get(handles[i], call);
        if (obj == NULL) {
            kwait_drop(objs, taken);
            return PLAT_ERROR;
        }
        objs[(*taken)++] = obj;
    }
    return PLAT_OK;
}

void kwait_drop(Kobj **objs, uint32_t *taken) {
    for (uint32_t i = 0; i < *taken; i++)
        kobj_release(objs[i]);
    *taken = 0;
}

int kwait_all_manual(Kobj **objs, uint32_t *taken, const PlatHandle *handles) {
    for (uint32_t i = 0; i < *taken; i++) {
        if (!kobj_is_manual(objs[i])) {
            // Taking several auto-reset events at once cannot be made atomic
            // across processes with futexes, and the system would consume
            // them all together; neither backend takes them, so that a
            // caller sees the same on both.
            kerr_set("plat_wait_all(handle 0x%08x): auto-reset events cannot be waited on "
                     "together",
                     (unsigned)handles[i]);
            kwait_drop(objs, taken);
            return PLAT_ERROR;
        }
    }
    return PLAT_OK;
}

int32_t kwait_all_open(uint32_t count, const PlatHandle *handles, Kobj **objs, uint32_t *taken) {
    *taken = 0;
    if (count == 0)
        return 0;
    if (kwait_take(count, handles, "plat_wait_all", objs, taken) != PLAT_OK ||
        kwait_all_manual(objs, taken, handles) != PLAT_OK)
        return PLAT_WAIT_FAILED;
    return KWAIT_ALL_TAKEN;
}

int32_t plat_wait_one(PlatHandle handle, uint32_t timeout_ms) {
    return plat_wait_any(1, &handle, timeout_ms);
}

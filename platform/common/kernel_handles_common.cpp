// The handle table: a handle is (generation << 12) | slot, so a closed or
// made-up handle is recognised instead of reaching freed memory or a kernel
// handle that the system may already have given to another object.
#include "platform/common/kernel_common.h"

#define KHANDLE_SLOT_BITS 12
#define KHANDLE_SLOTS (1u << KHANDLE_SLOT_BITS) // slot 0 is never used
#define KHANDLE_GEN_MASK ((1u << (32 - KHANDLE_SLOT_BITS)) - 1)

struct KhandleSlot {
    uint32_t generation; // bumped on every close; part of the handle
    Kobj *obj;           // NULL when free
};

// Handle table of the process; written under the exclusive lock (create,
// close), read under the shared lock by every call that takes a handle, any
// thread.
static KhandleSlot khandle_slots[KHANDLE_SLOTS];
static uint32_t khandle_next = 1; // where the search for a free slot starts

PlatHandle khandle_add(Kobj *obj) {
    PlatHandle h = PLAT_NO_HANDLE;
    khandle_lock_exclusive();
    for (uint32_t i = 0; i < KHANDLE_SLOTS - 1; i++) {
        uint32_t slot = 1 + (khandle_next - 1 + i) % (KHANDLE_SLOTS - 1);
        if (khandle_slots[slot].obj == NULL) {
            khandle_slots[slot].obj = obj;
            khandle_next = slot + 1;
            h = (khandle_slots[slot].generation << KHANDLE_SLOT_BITS) | slot;
            break;
        }
    }
    khandle_unlock_exclusive();
    if (h == PLAT_NO_HANDLE)
        kerr_set("create handle: all %u handles are in use", KHANDLE_SLOTS - 1);
    return h;
}

// The slot of a live handle, or NULL; call with the lock held.
static KhandleSlot *khandle_find(PlatHandle handle) {
    uint32_t slot = handle & (KHANDLE_SLOTS - 1);
    uint32_t gen = handle >> KHANDLE_SLOT_BITS;
    if (slot == 0 || khandle_slots[slot].obj == NULL || khandle_slots[slot].generation != gen)
        return NULL;
    return &khandle_slots[slot];
}

Kobj *khandle_get(PlatHandle handle, const char *call) {
    Kobj *obj = NULL;
    khandle_lock_shared();
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL) {
        obj = s->obj;
        kobj_retain(obj);
    }
    khandle_unlock_shared();
    if (obj == NULL)
        kerr_set("%s(handle 0x%08x): not an open handle", call, (unsigned)handle);
    return obj;
}

Kobj *khandle_peek(PlatHandle handle, const char *call) {
    khandle_lock_shared();
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL)
        return s->obj;
    khandle_unlock_shared();
    kerr_set("%s(handle 0x%08x): not an open handle", call, (unsigned)handle);
    return NULL;
}

void khandle_unlock(void) {
    khandle_unlock_shared();
}

Kobj *khandle_remove(PlatHandle handle) {
    Kobj *obj = NULL;
    khandle_lock_exclusive();
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL) {
        obj = s->obj;
        s->obj = NULL;
        s->generation = (s->generation + 1) & KHANDLE_GEN_MASK;
    }
    khandle_unlock_exclusive();
    return obj;
}

void plat_close(PlatHandle handle) {
    if (handle == PLAT_NO_HANDLE)
        return;
    kobj_release(khandle_remove(handle));
}

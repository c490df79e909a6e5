// The handle table: a handle is (generation << 12) | slot, so a closed or
// made-up handle is recognised instead of reaching freed memory.
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "platform/linux/kernel_internal.h"

#define KHANDLE_SLOT_BITS 12
#define KHANDLE_SLOTS (1u << KHANDLE_SLOT_BITS) // slot 0 is never used
#define KHANDLE_GEN_MASK ((1u << (32 - KHANDLE_SLOT_BITS)) - 1)

struct KhandleSlot {
    uint32_t generation; // bumped on every close; part of the handle
    Kobj *obj;           // NULL when free
};

// Handle table of the process; written under the write lock (create, close),
// read under the read lock by every call that takes a handle, any thread.
// Writer-preferring: a steady stream of waits and sets must not starve a close.
static pthread_rwlock_t khandle_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
static KhandleSlot khandle_slots[KHANDLE_SLOTS];
static uint32_t khandle_next = 1; // where the search for a free slot starts

PlatHandle khandle_add(Kobj *obj) {
    PlatHandle h = PLAT_NO_HANDLE;
    pthread_rwlock_wrlock(&khandle_lock);
    for (uint32_t i = 0; i < KHANDLE_SLOTS - 1; i++) {
        uint32_t slot = 1 + (khandle_next - 1 + i) % (KHANDLE_SLOTS - 1);
        if (khandle_slots[slot].obj == NULL) {
            khandle_slots[slot].obj = obj;
            khandle_next = slot + 1;
            h = (khandle_slots[slot].generation << KHANDLE_SLOT_BITS) | slot;
            break;
        }
    }
    pthread_rwlock_unlock(&khandle_lock);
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
    pthread_rwlock_rdlock(&khandle_lock);
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL) {
        obj = s->obj;
        obj->refs.fetch_add(1, std::memory_order_relaxed);
    }
    pthread_rwlock_unlock(&khandle_lock);
    if (obj == NULL)
        kerr_set("%s(handle 0x%08x): not an open handle", call, (unsigned)handle);
    return obj;
}

Kobj *khandle_peek(PlatHandle handle, const char *call) {
    pthread_rwlock_rdlock(&khandle_lock);
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL)
        return s->obj;
    pthread_rwlock_unlock(&khandle_lock);
    kerr_set("%s(handle 0x%08x): not an open handle", call, (unsigned)handle);
    return NULL;
}

void khandle_unlock(void) {
    pthread_rwlock_unlock(&khandle_lock);
}

Kobj *khandle_remove(PlatHandle handle) {
    Kobj *obj = NULL;
    pthread_rwlock_wrlock(&khandle_lock);
    KhandleSlot *s = khandle_find(handle);
    if (s != NULL) {
        obj = s->obj;
        s->obj = NULL;
        s->generation = (s->generation + 1) & KHANDLE_GEN_MASK;
    }
    pthread_rwlock_unlock(&khandle_lock);
    return obj;
}

void kobj_release(Kobj *obj) {
    if (obj == NULL || obj->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (obj->shared != NULL)
        munmap(obj->shared, KEVENT_SIZE);
    if (obj->file != NULL) {
        kshm_close(obj->file);
        free(obj->file);
    }
    obj->~Kobj();
    free(obj);
}

void plat_close(PlatHandle handle) {
    if (handle == PLAT_NO_HANDLE)
        return;
    kobj_release(khandle_remove(handle));
}

// The Linux side of the handle table: its lock and the objects behind it.
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "platform/linux/kernel_internal.h"

// Guards the handle table (kernel_handles_common.cpp); any thread.
// Writer-preferring: a steady stream of waits and sets must not starve a close.
static pthread_rwlock_t khandle_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

void khandle_lock_shared(void) {
    pthread_rwlock_rdlock(&khandle_lock);
}

void khandle_unlock_shared(void) {
    pthread_rwlock_unlock(&khandle_lock);
}

void khandle_lock_exclusive(void) {
    pthread_rwlock_wrlock(&khandle_lock);
}

void khandle_unlock_exclusive(void) {
    pthread_rwlock_unlock(&khandle_lock);
}

void kobj_retain(Kobj *obj) {
    obj->refs.fetch_add(1, std::memory_order_relaxed);
}

int kobj_is_manual(const Kobj *obj) {
    return obj->manual;
}

int kobj_is_event(const Kobj *obj) {
    return obj->kind == KOBJ_EVENT;
}

void kobj_release(Kobj *obj) {
    if (obj == NULL || obj->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (obj->shared != NULL) {
        kview_remove(obj->shared);
        munmap(obj->shared, KEVENT_SIZE);
    }
    if (obj->file != NULL) {
        kshm_close(obj->file);
        free(obj->file);
    }
    obj->~Kobj();
    free(obj);
}

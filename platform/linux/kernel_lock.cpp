// Plain mutual exclusion within the process.
#include <pthread.h>
#include <stdlib.h>

#include "platform/linux/kernel_internal.h"

// Wraps a default, non-recursive mutex in a heap object: create it, pair each acquire with a
// release on the same thread, and destroy it once unlocked and out of use.
PlatLock *plat_lock_create(void) {
    PlatLock *lock = (PlatLock *)malloc(sizeof *lock);
    if (lock == NULL) {
        kerr_set("plat_lock_create: out of memory");
        return NULL;
    }
    // pthread calls return the error number instead of setting errno.
    int err = pthread_mutex_init(&lock->mutex, NULL);
    if (err != 0) {
        kerr_sys("pthread_mutex_init", "", err);
        free(lock);
        return NULL;
    }
    return lock;
}

void plat_lock_acquire(PlatLock *lock) {
    pthread_mutex_lock(&lock->mutex);
}

void plat_lock_release(PlatLock *lock) {
    pthread_mutex_unlock(&lock->mutex);
}

void plat_lock_destroy(PlatLock *lock) {
    if (lock == NULL)
        return;
    pthread_mutex_destroy(&lock->mutex);
    free(lock);
}

// Plain mutual exclusion within the process.
#include <stdlib.h>

#include "platform/win32/kernel_internal.h"

struct PlatLock {
    CRITICAL_SECTION section;
};

PlatLock *plat_lock_create(void) {
    PlatLock *lock = (PlatLock *)malloc(sizeof *lock);
    if (lock == NULL) {
        kerr_set("plat_lock_create: out of memory");
        return NULL;
    }
    InitializeCriticalSection(&lock->section);
    return lock;
}

void plat_lock_acquire(PlatLock *lock) {
    EnterCriticalSection(&lock->section);
}

void plat_lock_release(PlatLock *lock) {
    LeaveCriticalSection(&lock->section);
}

void plat_lock_destroy(PlatLock *lock) {
    if (lock == NULL)
        return;
    DeleteCriticalSection(&lock->section);
    free(lock);
}

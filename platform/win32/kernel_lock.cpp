// Plain mutual exclusion within the process: a slim reader/writer lock taken
// exclusively. Unlike a critical section it needs no initialisation call,
// so a static PlatLock works from its first use (PLAT_LOCK_INIT).
#include <stdlib.h>

#include "platform/win32/kernel_internal.h"

static_assert(sizeof(PlatLock) == sizeof(SRWLOCK), "PlatLock holds one SRWLOCK");

static SRWLOCK *klock_srw(PlatLock *lock) {
    return (SRWLOCK *)(void *)&lock->srw;
}

PlatLock *plat_lock_create(void) {
    PlatLock *lock = (PlatLock *)malloc(sizeof *lock);
    if (lock == NULL) {
        kerr_set("plat_lock_create: out of memory");
        return NULL;
    }
    InitializeSRWLock(klock_srw(lock));
    return lock;
}

void plat_lock_acquire(PlatLock *lock) {
    AcquireSRWLockExclusive(klock_srw(lock));
}

void plat_lock_release(PlatLock *lock) {
    ReleaseSRWLockExclusive(klock_srw(lock));
}

void plat_lock_destroy(PlatLock *lock) {
    free(lock); // an SRW lock holds no system resources
}

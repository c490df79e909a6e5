// The Win32 side of the handle table: its lock and the objects behind it.
#include <stdlib.h>

#include "platform/win32/kernel_internal.h"

// Guards the handle table (kernel_handles_common.cpp); any thread.
static SRWLOCK khandle_lock = SRWLOCK_INIT;

// Readers may overlap, but SRW locks are not recursive: a thread holding this one in either mode
// must not take it again.
void khandle_lock_shared(void) {
    AcquireSRWLockShared(&khandle_lock);
}

void khandle_unlock_shared(void) {
    ReleaseSRWLockShared(&khandle_lock);
}

void khandle_lock_exclusive(void) {
    AcquireSRWLockExclusive(&khandle_lock);
}

void khandle_unlock_exclusive(void) {
    ReleaseSRWLockExclusive(&khandle_lock);
}

Kobj *kobj_new(int kind, int manual, HANDLE handle) {
    Kobj *obj = (Kobj *)malloc(sizeof *obj);
    if (obj == NULL) {
        CloseHandle(handle);
        kerr_set("create handle: out of memory");
        return NULL;
    }
    // The creator's reference; plat_thread_start drops it through kobj_release when khandle_add
    // fails.
    obj->refs = 1;
    obj->kind = kind;
    obj->manual = manual;
    obj->handle = handle;
    return obj;
}

// Call only while another reference keeps the count above zero; an increment cannot revive an
// object being freed.
void kobj_retain(Kobj *obj) {
    InterlockedIncrement(&obj->refs);
}

int kobj_is_manual(const Kobj *obj) {
    return obj->manual;
}

int kobj_is_event(const Kobj *obj) {
    return obj->kind == KOBJ_EVENT;
}

void kobj_release(Kobj *obj) {
    // The decrement returns the new count, so with two holders 2 -> 1 returns here and only 1 -> 0
    // goes on to close.
    if (obj == NULL || InterlockedDecrement(&obj->refs) != 0)
        return;
    CloseHandle(obj->handle);
    free(obj);
}

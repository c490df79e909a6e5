// Threads over CreateThread; the system signals a thread handle when the
// thread ends, and it stays signalled.
#include <stdlib.h>

#include "platform/win32/kernel_internal.h"

struct KthreadStart {
    PlatThreadEntry entry;
    void *arg;
};

static DWORD WINAPI kthread_main(LPVOID p) {
    KthreadStart start = *(KthreadStart *)p;
    free(p);
    start.entry(start.arg);
    ExitThread(0);
}

PlatHandle plat_thread_start(PlatThreadEntry entry, void *arg) {
    if (entry == NULL) {
        kerr_set("plat_thread_start: no entry function");
        return PLAT_NO_HANDLE;
    }
    KthreadStart *start = (KthreadStart *)malloc(sizeof *start);
    if (start == NULL) {
        kerr_set("plat_thread_start: out of memory");
        return PLAT_NO_HANDLE;
    }
    start->entry = entry;
    start->arg = arg;
    // Created suspended so that the table has its entry before the thread
    // can end; a full table then stops the thread before it ever runs.
    HANDLE h = CreateThread(NULL, 0, kthread_main, start, CREATE_SUSPENDED, NULL);
    if (h == NULL) {
        kerr_win("CreateThread", "", GetLastError());
        free(start);
        return PLAT_NO_HANDLE;
    }
    Kobj *obj = kobj_new(KOBJ_THREAD, 1, h);
    PlatHandle ph = obj ? khandle_add(obj) : PLAT_NO_HANDLE;
    if (ph == PLAT_NO_HANDLE) {
        if (obj != NULL) {
            TerminateThread(h, 1); // never ran a line of the caller's code
            kobj_release(obj);
        }
        free(start);
        return PLAT_NO_HANDLE;
    }
    ResumeThread(h);
    return ph;
}

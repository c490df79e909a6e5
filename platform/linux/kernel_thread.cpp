// Threads whose handle becomes signalled (and stays so) when they end.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "platform/linux/kernel_internal.h"

struct KthreadStart {
    PlatThreadEntry entry;
    void *arg;
    Kobj *obj; // the thread's own reference
};

// Runs also when the entry leaves through pthread_exit or a cancellation:
// a thread that ends any way at all must signal its handle, or whoever waits
// for it (with no time-out) waits forever.
static void kthread_ended(void *p) {
    Kobj *obj = (Kobj *)p;
    kobj_signal(obj);
    kobj_release(obj); // the handle may have been closed already
}

static void *kthread_main(void *p) {
    KthreadStart start = *(KthreadStart *)p;
    free(p);
    pthread_cleanup_push(kthread_ended, start.obj);
    start.entry(start.arg);
    pthread_cleanup_pop(1);
    return NULL;
}

PlatHandle plat_thread_start(PlatThreadEntry entry, void *arg) {
    if (entry == NULL) {
        kerr_set("plat_thread_start: no entry function");
        return PLAT_NO_HANDLE;
    }
    Kobj *obj = kobj_new_thread();
    KthreadStart *start = (KthreadStart *)malloc(sizeof *start);
    if (obj == NULL || start == NULL) {
        kerr_sys("plat_thread_start", "", ENOMEM);
        kobj_release(obj);
        free(start);
        return PLAT_NO_HANDLE;
    }
    obj->refs.store(2); // the table's and the thread's
    PlatHandle h = khandle_add(obj);
    if (h == PLAT_NO_HANDLE) {
        obj->refs.store(1);
        kobj_release(obj);
        free(start);
        return PLAT_NO_HANDLE;
    }
    start->entry = entry;
    start->arg = arg;
    start->obj = obj;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, kthread_main, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        kerr_sys("pthread_create", "", err);
        free(start);
        kobj_release(obj); // the thread's reference
        plat_close(h);     // the table's
        return PLAT_NO_HANDLE;
    }
    return h;
}

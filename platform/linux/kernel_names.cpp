// Object names: the mapping of a checked name to its Linux shared-memory
// name "/kobj.<euid>.<session>.<Name>".
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Guards the session part of object names (see kernel_names_common.cpp).
static pthread_mutex_t kname_lock = PTHREAD_MUTEX_INITIALIZER;

void kname_lock_acquire(void) {
    pthread_mutex_lock(&kname_lock);
}

void kname_lock_release(void) {
    pthread_mutex_unlock(&kname_lock);
}

int kname_resolve(const char *name, char *shm_name, size_t shm_cap, char *path, size_t path_cap) {
    char session[KNAME_SESSION_MAX + 1];
    if (kname_check(name, "/", "'/'", session) != PLAT_OK)
        return PLAT_ERROR;
    unsigned euid = (unsigned)geteuid();
    int a = snprintf(shm_name, shm_cap, "/kobj.%u.%s.%s", euid, session, name);
    int b = snprintf(path, path_cap, "/dev/shm/kobj.%u.%s.%s", euid, session, name);
    if (a < 0 || (size_t)a >= shm_cap || b < 0 || (size_t)b >= path_cap) {
        kerr_set("object name(%s): too long", name);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// Object names: the session part of a kernel object name.
//
// Names without a namespace prefix live in the desktop session's own
// namespace ("Local\"), where the decoding server finds them. The default
// session ("0") uses the caller's name unchanged, so "QorExec" is the
// kernel's "QorExec"; any other session appends "#<session>", which keeps
// parallel test runs apart on one desktop.
#include <stdio.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

// Guards the session part of object names (see kernel_names_common.cpp).
static SRWLOCK kname_lock = SRWLOCK_INIT;

void kname_lock_acquire(void) {
    AcquireSRWLockExclusive(&kname_lock);
}

void kname_lock_release(void) {
    ReleaseSRWLockExclusive(&kname_lock);
}

int kname_resolve(const char *name, char *out, size_t cap) {
    char session[KNAME_SESSION_MAX + 1];
    // A backslash would pick another namespace ("Global\..."); '/' is
    // refused as on every backend, so one name works everywhere.
    if (kname_check(name, "/\\", "'/', '\\'", session) != PLAT_OK)
        return PLAT_ERROR;
    int len = strcmp(session, "0") == 0 ? snprintf(out, cap, "%s", name)
                                        : snprintf(out, cap, "%s#%s", name, session);
    if (len < 0 || (size_t)len >= cap) {
        kerr_set("object name(%s): too long", name);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// Object names: validation and the session part of a kernel object name.
//
// Names without a namespace prefix live in the desktop session's own
// namespace ("Local\"), where the decoding server finds them. The default
// session ("0") uses the caller's name unchanged, so "QorExec" is the
// kernel's "QorExec"; any other session appends "#<session>", which keeps
// parallel test runs apart on one desktop.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

#define KNAME_SESSION_MAX 32

// Session part of every object name; guarded by kname_lock, resolved once
// from KOBJ_SESSION (or set by plat_set_object_session) by any thread.
static SRWLOCK kname_lock = SRWLOCK_INIT;
static char kname_session[KNAME_SESSION_MAX + 1];
static int kname_session_state; // 0 unresolved, 1 valid, -1 environment value refused

static int kname_session_valid(const char *s) {
    size_t n = strlen(s);
    if (n == 0 || n > KNAME_SESSION_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return 0;
    }
    return 1;
}

// Resolves the session from the environment; call with kname_lock held.
static void kname_session_from_env(void) {
    const char *env = getenv("KOBJ_SESSION");
    if (env == NULL) {
        strcpy(kname_session, "0");
        kname_session_state = 1;
    } else if (kname_session_valid(env)) {
        strcpy(kname_session, env);
        kname_session_state = 1;
    } else {
        kname_session_state = -1;
    }
}

int plat_set_object_session(const char *session) {
    if (session != NULL && !kname_session_valid(session)) {
        kerr_set("plat_set_object_session(%.40s): session must be 1..%d characters of "
                 "[A-Za-z0-9_-]",
                 session, KNAME_SESSION_MAX);
        return PLAT_ERROR;
    }
    AcquireSRWLockExclusive(&kname_lock);
    if (session == NULL) {
        kname_session_from_env();
    } else {
        strcpy(kname_session, session);
        kname_session_state = 1;
    }
    int refused = kname_session_state < 0;
    ReleaseSRWLockExclusive(&kname_lock);
    if (refused) {
        kerr_set("plat_set_object_session: KOBJ_SESSION must be 1..%d characters of "
                 "[A-Za-z0-9_-]",
                 KNAME_SESSION_MAX);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

int kname_resolve(const char *name, char *out, size_t cap) {
    size_t n = name ? strnlen(name, PLAT_MAX_NAME + 1) : 0;
    if (n == 0 || n > PLAT_MAX_NAME) {
        kerr_set("object name: must be 1..%d bytes", PLAT_MAX_NAME);
        return PLAT_ERROR;
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        // A backslash would pick another namespace ("Global\..."); '/' is
        // refused as on every backend, so one name works everywhere.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            kerr_set("object name(%.*s): '/', '\\' and control characters are not allowed", (int)n,
                     name);
            return PLAT_ERROR;
        }
    }
    char session[KNAME_SESSION_MAX + 1];
    AcquireSRWLockExclusive(&kname_lock);
    if (kname_session_state == 0)
        kname_session_from_env();
    int ok = kname_session_state > 0;
    strcpy(session, kname_session);
    ReleaseSRWLockExclusive(&kname_lock);
    if (!ok) {
        kerr_set("object name(%s): KOBJ_SESSION must be 1..%d characters of [A-Za-z0-9_-]", name,
                 KNAME_SESSION_MAX);
        return PLAT_ERROR;
    }
    int len = strcmp(session, "0") == 0 ? snprintf(out, cap, "%s", name)
                                        : snprintf(out, cap, "%s#%s", name, session);
    if (len < 0 || (size_t)len >= cap) {
        kerr_set("object name(%s): too long", name);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

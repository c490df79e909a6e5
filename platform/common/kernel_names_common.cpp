// Object names: the rules every backend shares (name length and characters,
// the session part and its override). Each backend turns a checked name and
// session into its own kernel object name.
#include <stdlib.h>
#include <string.h>

#include "platform/common/kernel_common.h"

// Session part of every object name; guarded by kname_lock_acquire(),
// resolved once from KOBJ_SESSION (or set by plat_set_object_session) by any
// thread.
static char kname_session[KNAME_SESSION_MAX + 1];
static int kname_session_state; // 0 unresolved, 1 valid, -1 environment value refused

const char *plat_object_session_problem(const char *s) {
    if (s == NULL || s[0] == 0)
        return "it is empty; a session name has 1 to 32 characters";
    size_t n = strnlen(s, KNAME_SESSION_MAX + 1);
    if (n > KNAME_SESSION_MAX)
        return "it is longer than 32 characters";
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return "it may hold only the characters A-Z, a-z, 0-9, '_' and '-'";
    }
    return NULL;
}
static_assert(KNAME_SESSION_MAX == 32, "the rule texts above say 32");

static int kname_session_valid(const char *s) {
    return plat_object_session_problem(s) == NULL;
}

// Resolves the session from the environment; call with the names lock held.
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
    kname_lock_acquire();
    if (session == NULL) {
        kname_session_from_env();
    } else {
        strcpy(kname_session, session);
        kname_session_state = 1;
    }
    int refused = kname_session_state < 0;
    kname_lock_release();
    if (refused) {
        kerr_set("plat_set_object_session: KOBJ_SESSION must be 1..%d characters of "
                 "[A-Za-z0-9_-]",
                 KNAME_SESSION_MAX);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

int kname_check(const char *name, const char *refused, const char *refused_text, char *session) {
    size_t n = name ? strnlen(name, PLAT_MAX_NAME + 1) : 0;
    if (n == 0 || n > PLAT_MAX_NAME) {
        kerr_set("object name: must be 1..%d bytes", PLAT_MAX_NAME);
        return PLAT_ERROR;
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7f || strchr(refused, c) != NULL) {
            kerr_set("object name(%.*s): %s and control characters are not allowed", (int)n, name,
                     refused_text);
            return PLAT_ERROR;
        }
    }
    kname_lock_acquire();
    if (kname_session_state == 0)
        kname_session_from_env();
    int ok = kname_session_state > 0;
    strcpy(session, kname_session);
    kname_lock_release();
    if (!ok) {
        const char *value = "";
        const char *rule = plat_current_session_problem(&value);
        // The refused value as printable text: it may hold control bytes.
        char shown[41];
        size_t i = 0;
        for (; value[i] != 0 && i < sizeof shown - 1; i++)
            shown[i] = value[i] >= 0x20 && value[i] < 0x7f ? value[i] : '?';
        shown[i] = 0;
        kerr_set("object name(%s): KOBJ_SESSION \"%s\" is not a valid session name: %s", name,
                 shown, rule ? rule : "it was refused");
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

const char *plat_current_session_problem(const char **value) {
    kname_lock_acquire();
    if (kname_session_state == 0)
        kname_session_from_env();
    int refused = kname_session_state < 0;
    kname_lock_release();
    if (!refused)
        return NULL;
    // Only the environment can hold a refused value: an override is checked
    // before it is taken.
    const char *env = getenv("KOBJ_SESSION");
    if (value != NULL)
        *value = env ? env : "";
    return plat_object_session_problem(env);
}

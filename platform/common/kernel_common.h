// Private to the kernel-object layer, shared by every backend: the error
// slot, the object-name rules and the handle table. Portable code only; what
// each backend must supply (its locks, its object payload) is declared at
// the end.
#ifndef ZENDRAL_PLATFORM_COMMON_KERNEL_COMMON_H
#define ZENDRAL_PLATFORM_COMMON_KERNEL_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel.h"

// ---- errors ---------------------------------------------------------------

// Formats the thread's last-error message (printf style).
void kerr_set(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "call(object): text", where text is the system's description of a failure.
void kerr_call(const char *call, const char *object, const char *text);

// ---- names ----------------------------------------------------------------

// Longest session part of an object name.
#define KNAME_SESSION_MAX 32

// Checks a caller's object name (1..PLAT_MAX_NAME bytes, no control
// characters and none of `refused`, which `refused_text` names in the
// message) and copies the current session (KOBJ_SESSION, or the one set by
// plat_set_object_session) into session[KNAME_SESSION_MAX + 1]. PLAT_ERROR
// (message set) for a bad name or session.
int kname_check(const char *name, const char *refused, const char *refused_text, char *session);

// ---- handle table ---------------------------------------------------------

// The object behind a handle; each backend defines it.
struct Kobj;

// Registers a new object (the table takes over one reference). PLAT_NO_HANDLE
// when the table is full.
PlatHandle khandle_add(Kobj *obj);
// Looks up a live handle and takes a reference on its object; NULL (message
// set, naming `call`) for a bad or closed handle.
Kobj *khandle_get(PlatHandle handle, const char *call);
// Looks up a live handle and returns its object with the table's read lock
// held (so it cannot be freed), for short calls that never block; release
// with khandle_unlock(). NULL (lock not held, message set) for a bad handle.
Kobj *khandle_peek(PlatHandle handle, const char *call);
void khandle_unlock(void);
// Removes the handle from the table; returns its object (still referenced by
// the table's reference) or NULL.
Kobj *khandle_remove(PlatHandle handle);

// ---- supplied by each backend ---------------------------------------------

// The lock around the session part of object names.
void kname_lock_acquire(void);
void kname_lock_release(void);
// The handle table's reader-writer lock: shared for lookups, exclusive for
// create and close.
void khandle_lock_shared(void);
void khandle_unlock_shared(void);
void khandle_lock_exclusive(void);
void khandle_unlock_exclusive(void);
// Takes one more reference on an object; called with the table lock held.
void kobj_retain(Kobj *obj);
// Drops one reference; the last one frees the object.
void kobj_release(Kobj *obj);

#endif

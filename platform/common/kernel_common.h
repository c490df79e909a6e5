// Private to the kernel-object layer, shared by every backend: the error
// slot, the object-name rules and the handle table. Portable code only; what
// each backend must supply (its locks, its object payload) is declared at
// the end.
#ifndef ZENDRAL_PLATFORM_COMMON_KERNEL_COMMON_H
#define ZENDRAL_PLATFORM_COMMON_KERNEL_COMMON_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/kernel.h"

#include <stdio.h>

// ---- errors ---------------------------------------------------------------

// Formats the thread's last-error message (printf style).
void kerr_set(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "call(object): text", where text is the system's description of a failure.
void kerr_call(const char *call, const char *object, const char *text);

// The formatting behind kerr_set() and kerr_call(), for the other error
// slots of the layer (the UI's): a message cut to fit `cap` bytes.
void kerr_vformat(char *out, size_t cap, const char *fmt, va_list ap);
void kerr_format_call(char *out, size_t cap, const char *call, const char *object,
                      const char *text);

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

// ---- waits ----------------------------------------------------------------

// Takes a reference on the object of each of `count` handles into objs[]
// (*taken of them). PLAT_ERROR (message set, naming `call`) for a bad count
// or handle, with what was taken released again.
int kwait_take(uint32_t count, const PlatHandle *handles, const char *call, Kobj **objs,
               uint32_t *taken);
// Releases what kwait_take() took; safe to call again.
void kwait_drop(Kobj **objs, uint32_t *taken);
// PLAT_ERROR (message set, the objects released as by kwait_drop()) when
// one of the objects of a wait-all is an auto-reset event; `handles` are the
// caller's, for the message.
int kwait_all_manual(Kobj **objs, uint32_t *taken, const PlatHandle *handles);
// The opening of every backend's plat_wait_all(): takes the objects of the
// `count` handles (kwait_take()) and refuses auto-reset events among them
// (kwait_all_manual()). KWAIT_ALL_TAKEN with the objects held; otherwise
// nothing is held and the value is the wait's result: 0 for an empty list
// (satisfied at once), PLAT_WAIT_FAILED (message set) for a bad list.
#define KWAIT_ALL_TAKEN 1
int32_t kwait_all_open(uint32_t count, const PlatHandle *handles, Kobj **objs, uint32_t *taken);

// ---- blocks ---------------------------------------------------------------

// Checks plat_block_create()'s arguments and clears *already_existed.
// PLAT_ERROR (message set) for a missing name or a size of 0.
int kblock_check_create(const char *name, uint64_t size, int *already_existed);
// Checks plat_block_map()'s arguments; `call` and `display` (the block's
// name) head the message. PLAT_ERROR (message set) for no block or a size
// that cannot be mapped.
int kblock_check_map(const void *block, uint64_t size, const char *call, const char *display);

// ---- file output ------------------------------------------------------------

// What a file output's target turned out to be (kfile_out_target).
typedef struct KfileTarget {
    char *path;        // the file it becomes (links followed), malloc'd
    size_t base_at;    // where the last component of `path` starts
    int exists;        // 1: a regular file is there now
    uint32_t mode;     // its permission bits (Linux; 0 elsewhere)
    uint32_t uid, gid; // its owner (Linux)
} KfileTarget;

// The temporary's name for `target` (its last component from base_at on):
// "<target>.XXXXXX.part", the last component cut so the name stays within
// the file systems' 255 bytes. malloc'd, or NULL when memory runs out.
char *kfile_temp_name(const char *target, size_t base_at);

// Supplied by each backend:
// Follows and checks the target of plat_file_out_open. PLAT_OK with *t
// filled, or PLAT_ERROR (message set) for what may not be replaced.
int kfile_out_target(const char *path, KfileTarget *t);
// Creates the temporary beside t->path exclusively, with the mode it will
// keep. The stream, *temp malloc'd; NULL with the message set.
FILE *kfile_out_create(const KfileTarget *t, char **temp);
// Looks at the target again and renames the temporary onto it. PLAT_OK or
// PLAT_ERROR (message set; the temporary is left to the caller).
int kfile_out_rename(const char *temp, const char *target);
// Removes a temporary; async-signal-safe on Linux.
void kfile_out_remove(const char *temp);
// Arranges once that an interruption removes the open temporaries
// (kfile_out_remove_open) where the program left the default action.
void kfile_out_catch_ends(void);
// Removes every temporary open now: for the interruption handlers.
// Async-signal-safe (no lock, no allocation).
void kfile_out_remove_open(void);
// Claims standard output for one output, once in the process: PLAT_OK, or
// PLAT_ERROR (message set) when another output holds it already. Any thread.
int kfile_stdout_claim(void);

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
// 1 when waits never consume the object (manual-reset event, thread).
int kobj_is_manual(const Kobj *obj);
// 1 when the object is an event (not a thread).
int kobj_is_event(const Kobj *obj);

#endif

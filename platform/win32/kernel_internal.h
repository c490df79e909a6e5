// Private to the Win32 kernel-object backend: the handle table, the objects
// behind handles, object names and the error slot.
#ifndef ZENDRAL_PLATFORM_WIN32_KERNEL_INTERNAL_H
#define ZENDRAL_PLATFORM_WIN32_KERNEL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "platform/kernel.h"

// ---- errors ---------------------------------------------------------------

// Formats the thread's last-error message (printf style).
void kerr_set(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "call(object): <system text> (error N)" for a GetLastError() code.
void kerr_win(const char *call, const char *object, DWORD err);

// ---- names ----------------------------------------------------------------

// Longest kernel object name we build: the caller's name, '#', the session.
#define KNAME_WIN_MAX (PLAT_MAX_NAME + 40)

// Turns a caller's object name into the name given to the kernel: the name
// itself in the default session, "<name>#<session>" in any other.
// PLAT_ERROR (message set) for a bad name or session.
int kname_resolve(const char *name, char *out, size_t cap);

// ---- objects behind handles -----------------------------------------------

enum KobjKind { KOBJ_EVENT = 1, KOBJ_THREAD = 2 };

struct Kobj {
    volatile LONG refs; // handle-table reference + users in flight
    int kind;           // KobjKind
    int manual;         // 1: waits never consume (manual event, thread)
    HANDLE handle;      // the kernel handle, closed with the last reference
};

// Registers a new object (the table takes over one reference). PLAT_NO_HANDLE
// when the table is full.
PlatHandle khandle_add(Kobj *obj);
// Looks up a live handle and takes a reference on its object; NULL (message
// set, naming `call`) for a bad or closed handle.
Kobj *khandle_get(PlatHandle handle, const char *call);
// Removes the handle from the table; returns its object (still referenced by
// the table's reference) or NULL.
Kobj *khandle_remove(PlatHandle handle);
// Drops one reference; the last one closes the kernel handle.
void kobj_release(Kobj *obj);
// A new object with one reference around `handle`; NULL when out of memory
// (the handle is then closed).
Kobj *kobj_new(int kind, int manual, HANDLE handle);

// ---- ntdll queries ----------------------------------------------------------

// Reset mode of an event handle: 1 manual, 0 auto, -1 unknown (message set).
int knt_event_is_manual(HANDLE event);
// Size in bytes of a section (file mapping) handle; 0 when unknown.
uint64_t knt_section_size(HANDLE section);

#endif

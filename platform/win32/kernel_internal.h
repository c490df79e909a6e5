// Private to the Win32 kernel-object backend: the objects behind handles, the
// kernel form of object names and the system error text. The handle table,
// the name rules and the error slot are in platform/common.
#ifndef ZENDRAL_PLATFORM_WIN32_KERNEL_INTERNAL_H
#define ZENDRAL_PLATFORM_WIN32_KERNEL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "platform/common/kernel_common.h"
#include "platform/kernel.h"

// ---- errors ---------------------------------------------------------------

// Room for kerr_win_text(): the system text (up to 255 bytes) and its code.
#define KERR_WIN_TEXT_MAX 320
// "<system text> (error N)" for a GetLastError() code, on one line; used by
// the kernel and the UI error messages.
void kerr_win_text(DWORD err, char *out, size_t cap);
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

// A new object with one reference around `handle`; NULL when out of memory
// (the handle is then closed).
Kobj *kobj_new(int kind, int manual, HANDLE handle);

// ---- time (kernel_time.cpp) -------------------------------------------------

// A one-shot high-resolution waitable timer that fires `us` microseconds
// from now, for the waits under a millisecond; the caller closes it. NULL
// where the system makes none (then it is not asked again).
HANDLE ktime_fine_timer(uint32_t us);

// ---- ntdll queries ----------------------------------------------------------

// Reset mode of an event handle: 1 manual, 0 auto, -1 unknown (message set).
int knt_event_is_manual(HANDLE event);
// Size in bytes of a section (file mapping) handle; 0 when unknown.
uint64_t knt_section_size(HANDLE section);

#endif

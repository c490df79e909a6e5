// Named and private events over CreateEventA / SetEvent / ResetEvent.
#include "platform/win32/kernel_internal.h"

// The right to read an event's state and type; older headers lack its name.
#ifndef EVENT_QUERY_STATE
#define EVENT_QUERY_STATE 0x0001
#endif

// Wraps an event handle of the system in one of ours. `manual` < 0: the
// mode is read back from the kernel (another process made the event, and
// its creator's mode holds; wait-all must know it). `call` names the system
// call for a message. Closes `h` on failure.
static PlatHandle kevent_wrap(HANDLE h, int manual, const char *call, const char *kname) {
    if (manual < 0) {
        manual = knt_event_is_manual(h);
        if (manual < 0) {
            char why[256];
            lstrcpynA(why, plat_last_error(), sizeof why);
            kerr_set("%s(%s): cannot tell the reset mode: %s", call, kname, why);
            CloseHandle(h);
            return PLAT_NO_HANDLE;
        }
    }
    Kobj *obj = kobj_new(KOBJ_EVENT, manual, h);
    if (obj == NULL)
        return PLAT_NO_HANDLE;
    PlatHandle ph = khandle_add(obj);
    if (ph == PLAT_NO_HANDLE)
        kobj_release(obj);
    return ph;
}

PlatHandle plat_event_create(const char *name, int manual_reset, int initially_set,
                             int *already_existed) {
    if (already_existed)
        *already_existed = 0;
    char kname[KNAME_WIN_MAX];
    if (name != NULL && kname_resolve(name, kname, sizeof kname) != PLAT_OK)
        return PLAT_NO_HANDLE;
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateEventA(NULL, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE,
                            name ? kname : NULL);
    DWORD err = GetLastError();
    if (h == NULL) {
        if (err == ERROR_INVALID_HANDLE)
            // The system's answer when the name belongs to an object of
            // another type, such as a file mapping.
            kerr_set("CreateEventA(%s): refused, an object of that name exists and is not an "
                     "event",
                     kname);
        else
            kerr_win("CreateEventA", name ? kname : "", err);
        return PLAT_NO_HANDLE;
    }
    int existed = name != NULL && err == ERROR_ALREADY_EXISTS;
    PlatHandle ph =
        kevent_wrap(h, existed ? -1 : (manual_reset ? 1 : 0), "CreateEventA", name ? kname : "");
    if (ph == PLAT_NO_HANDLE)
        return PLAT_NO_HANDLE;
    if (already_existed)
        *already_existed = existed;
    return ph;
}

PlatHandle plat_event_open(const char *name, int *missing) {
    if (missing)
        *missing = 0;
    char kname[KNAME_WIN_MAX];
    if (name == NULL) {
        kerr_set("plat_event_open: no name");
        return PLAT_NO_HANDLE;
    }
    if (kname_resolve(name, kname, sizeof kname) != PLAT_OK)
        return PLAT_NO_HANDLE;
    // Query access as well: the reset mode is read back from the kernel.
    HANDLE h = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE | EVENT_QUERY_STATE, FALSE, kname);
    if (h == NULL) {
        DWORD err = GetLastError();
        if (err == ERROR_INVALID_HANDLE)
            kerr_set("OpenEventA(%s): refused, an object of that name exists and is not an "
                     "event",
                     kname);
        else
            kerr_win("OpenEventA", kname, err);
        if (missing)
            *missing = err == ERROR_FILE_NOT_FOUND;
        return PLAT_NO_HANDLE;
    }
    return kevent_wrap(h, -1, "OpenEventA", kname);
}

static int kevent_apply(PlatHandle event, int set, const char *call) {
    Kobj *obj = khandle_get(event, call);
    if (obj == NULL)
        return PLAT_ERROR;
    int rc = PLAT_OK;
    if (obj->kind != KOBJ_EVENT) {
        kerr_set("%s(handle 0x%08x): not an event", call, (unsigned)event);
        rc = PLAT_ERROR;
    } else if (!(set ? SetEvent(obj->handle) : ResetEvent(obj->handle))) {
        kerr_win(set ? "SetEvent" : "ResetEvent", "", GetLastError());
        rc = PLAT_ERROR;
    }
    kobj_release(obj);
    return rc;
}

int plat_event_set(PlatHandle event) {
    return kevent_apply(event, 1, "plat_event_set");
}

int plat_event_reset(PlatHandle event) {
    return kevent_apply(event, 0, "plat_event_reset");
}

// Events: auto- and manual-reset, private (word on the heap) or named (word in
// a 64-byte object under /dev/shm, laid out as KeventShared).
#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/kernel_internal.h"

// Builds events as Kobj objects whose state and waiters pointers lead either to words inside the
// object or into a mapped KeventShared, so later code need not tell private from named. Create and
// open both make the Kobj first, obtain the file through kshm_open or kshm_join, map it in
// kevent_attach and only then enter the object in the handle table. Set and reset work under the
// table's lock, while the broken test holds a reference.
struct KeventInit {
    int manual;
    int initially_set;
};

static int kevent_init(int fd, void *ctx) {
    const KeventInit *ki = (const KeventInit *)ctx;
    KeventShared h;
    // Clears the fields not set below, so the waiters count starts at 0 and no stray stack bytes
    // reach the shared file.
    memset(&h, 0, sizeof h);
    h.magic = KEVENT_MAGIC;
    h.version = KEVENT_VERSION;
    h.flags = ki->manual ? KEVENT_FLAG_MANUAL : 0;
    h.state = ki->initially_set ? 1 : 0;
    if (pwrite(fd, &h, sizeof h, 0) != (ssize_t)sizeof h) {
        kerr_set("write event header: %s", strerror(errno));
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

static int kevent_check(int fd, const char *display, void *ctx) {
    (void)ctx;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        kerr_sys("fstat", display, errno);
        return PLAT_ERROR;
    }
    KeventShared h;
    // The order matters: h is filled only by a complete pread, so its magic may be looked at only
    // after that test.
    if (st.st_size != (off_t)KEVENT_SIZE || pread(fd, &h, sizeof h, 0) != (ssize_t)sizeof h ||
        h.magic != KEVENT_MAGIC) {
        kerr_set("open event(%s): refused, an object of that name exists and is not an event",
                 display);
        return PLAT_ERROR;
    }
    if (h.version != KEVENT_VERSION) {
        kerr_set("open event(%s): refused, event layout version %u is not %u", display,
                 (unsigned)h.version, KEVENT_VERSION);
        return PLAT_ERROR;
    }
    return PLAT_OK;
}

// Returns the object with one reference, which the caller must pass on through kevent_handle or
// drop with kobj_release. state and waiters start on the object's own words; kevent_attach
// redirects them for a named event.
static Kobj *kobj_new(int kind, int manual) {
    void *mem = calloc(1, sizeof(Kobj));
    if (mem == NULL)
        return NULL;
    Kobj *obj = new (mem) Kobj();
    obj->refs.store(1);
    obj->kind = kind;
    obj->manual = manual;
    obj->state = &obj->own_state;
    obj->waiters = &obj->own_waiters;
    return obj;
}

Kobj *kobj_new_thread(void) {
    // Manual mode keeps an ended thread signalled after a wait has seen it, and lets
    // kwait_all_manual accept the handle.
    return kobj_new(KOBJ_THREAD, 1);
}

// Maps the named event's object that `file` holds into `obj` and takes its
// creator's mode. PLAT_OK, or PLAT_ERROR (message set).
static int kevent_attach(Kobj *obj, KshmFile *file) {
    // Set before anything can fail: from here on the file belongs to obj, so callers whose attach
    // fails release obj and do not free the file themselves.
    obj->file = file;
    void *view = mmap(NULL, KEVENT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
    if (view == MAP_FAILED) {
        kerr_sys("mmap", file->display, errno);
        return PLAT_ERROR;
    }
    // The word lives in a file a peer may cut short (kernel_views.cpp).
    if (kview_add(view, KEVENT_SIZE, -1, file->display) != PLAT_OK) {
        // obj->shared is not set yet, so only this function knows the view and has to unmap it.
        munmap(view, KEVENT_SIZE);
        return PLAT_ERROR;
    }
    obj->shared = (KeventShared *)view;
    // The creator's mode holds for everyone who opens the event.
    obj->manual = (obj->shared->flags & KEVENT_FLAG_MANUAL) ? 1 : 0;
    // Waits and sets in different processes meet on these words, so they are accessed as atomics
    // in place, not copied.
    obj->state = reinterpret_cast<std::atomic<uint32_t> *>(&obj->shared->state);
    obj->waiters = reinterpret_cast<std::atomic<uint32_t> *>(&obj->shared->waiters);
    return PLAT_OK;
}

// fd becomes -1 because the 0 left by calloc is a valid descriptor number.
static KshmFile *kevent_file_new(const char *call, const char *name) {
    KshmFile *file = (KshmFile *)calloc(1, sizeof(KshmFile));
    if (file == NULL)
        kerr_sys(call, name, ENOMEM);
    else
        file->fd = -1;
    return file;
}

// Uses up the caller's reference either way: the table keeps it on success, and it is released
// here on failure.
static PlatHandle kevent_handle(Kobj *obj) {
    PlatHandle h = khandle_add(obj);
    if (h == PLAT_NO_HANDLE)
        kobj_release(obj);
    return h;
}

PlatHandle plat_event_create(const char *name, int manual_reset, int initially_set,
                             int *already_existed) {
    if (already_existed)
        *already_existed = 0;
    Kobj *obj = kobj_new(KOBJ_EVENT, manual_reset ? 1 : 0);
    if (obj == NULL) {
        kerr_sys("plat_event_create", name, ENOMEM);
        return PLAT_NO_HANDLE;
    }
    if (name == NULL) {
        obj->own_state.store(initially_set ? 1 : 0);
    } else {
        KshmFile *file = kevent_file_new("plat_event_create", name);
        if (file == NULL) {
            kobj_release(obj);
            return PLAT_NO_HANDLE;
        }
        // Used only when the event is made. If an existing one is manual and the caller asked for
        // auto, obj->manual starts at 0 and kevent_attach turns it to 1.
        KeventInit ki = {manual_reset ? 1 : 0, initially_set ? 1 : 0};
        int existed = 0;
        if (kshm_open(name, KEVENT_SIZE, kevent_init, kevent_check, &ki, file, &existed) !=
            PLAT_OK) {
            // The file is not attached to obj yet, so it needs a free of its own.
            free(file);
            kobj_release(obj);
            return PLAT_NO_HANDLE;
        }
        if (kevent_attach(obj, file) != PLAT_OK) {
            kobj_release(obj);
            return PLAT_NO_HANDLE;
        }
        if (already_existed)
            *already_existed = existed;
    }
    return kevent_handle(obj);
}

PlatHandle plat_event_open(const char *name, int *missing) {
    int none = 0;
    if (missing)
        *missing = 0;
    if (name == NULL) {
        kerr_set("plat_event_open: no name");
        return PLAT_NO_HANDLE;
    }
    Kobj *obj = kobj_new(KOBJ_EVENT, 0); // the mode comes from the object
    if (obj == NULL) {
        kerr_sys("plat_event_open", name, ENOMEM);
        return PLAT_NO_HANDLE;
    }
    KshmFile *file = kevent_file_new("plat_event_open", name);
    if (file == NULL) {
        kobj_release(obj);
        return PLAT_NO_HANDLE;
    }
    if (kshm_join(name, kevent_check, NULL, file, &none) != PLAT_OK) {
        free(file);
        kobj_release(obj);
        // Reported only when the join fails; running out of memory earlier leaves *missing at 0.
        if (missing)
            *missing = none;
        return PLAT_NO_HANDLE;
    }
    if (kevent_attach(obj, file) != PLAT_OK) {
        kobj_release(obj);
        return PLAT_NO_HANDLE;
    }
    return kevent_handle(obj);
}

int plat_event_set(PlatHandle event) {
    // Never blocks: it runs under the table's read lock instead of taking a
    // reference (two atomic operations fewer on the hot path).
    Kobj *obj = khandle_peek(event, "plat_event_set");
    if (obj == NULL)
        return PLAT_ERROR;
    // A non-NULL peek leaves the table locked, so every path from here must reach khandle_unlock;
    // the NULL return above must not.
    int rc = PLAT_OK;
    // Thread handles share the table; signalling one here would report a running thread as ended.
    if (obj->kind != KOBJ_EVENT) {
        kerr_set("plat_event_set(handle 0x%08x): not an event", (unsigned)event);
        rc = PLAT_ERROR;
    } else {
        kobj_signal(obj);
    }
    khandle_unlock();
    return rc;
}

int plat_event_reset(PlatHandle event) {
    // Never blocks: it runs under the table's read lock instead of taking a
    // reference (two atomic operations fewer on the hot path).
    Kobj *obj = khandle_peek(event, "plat_event_reset");
    if (obj == NULL)
        return PLAT_ERROR;
    int rc = PLAT_OK;
    if (obj->kind != KOBJ_EVENT) {
        kerr_set("plat_event_reset(handle 0x%08x): not an event", (unsigned)event);
        rc = PLAT_ERROR;
    } else {
        // Nobody is woken, since clearing the word cannot end a wait. Resetting an event that is
        // already clear changes nothing.
        obj->state->store(0, std::memory_order_seq_cst);
    }
    khandle_unlock();
    return rc;
}

int plat_event_broken(PlatHandle event) {
    Kobj *obj = khandle_get(event, "plat_event_broken");
    if (obj == NULL)
        return 0;
    // obj->shared is NULL for private events and threads, which ends the test before obj->file is
    // touched. The view was registered with -1 for its descriptor, so the descriptor is supplied
    // here.
    int broken = obj->shared != NULL && kview_broken_fd(obj->shared, obj->file->fd);
    kobj_release(obj);
    return broken;
}

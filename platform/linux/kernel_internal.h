// Private to the Linux kernel-object backend: the objects behind handles, the
// named-object protocol over /dev/shm and the system error text. The handle
// table, the name rules and the error slot are in platform/common.
#ifndef ZENDRAL_PLATFORM_LINUX_KERNEL_INTERNAL_H
#define ZENDRAL_PLATFORM_LINUX_KERNEL_INTERNAL_H

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "platform/common/kernel_common.h"
#include "platform/kernel.h"

// ---- errors ---------------------------------------------------------------

// "call(object): strerror(err)".
void kerr_sys(const char *call, const char *object, int err);

// ---- names ----------------------------------------------------------------

// Longest Linux object path we build: "/dev/shm/kobj.<euid>.<session>.<Name>".
#define KNAME_PATH_MAX 320

// Turns a caller's object name into its Linux shm name ("/kobj.<euid>.<s>.<n>")
// and its path under /dev/shm. PLAT_ERROR (message set) for a bad name or
// session.
int kname_resolve(const char *name, char *shm_name, size_t shm_cap, char *path, size_t path_cap);

// ---- named objects (event and block files under /dev/shm) ----------------

// An open, locked holder of a named object.
struct KshmFile {
    int fd;                       // holds the shared "holder" lock on byte 0
    int owner_pid;                // process that opened it (a forked child is not)
    char path[KNAME_PATH_MAX];    // /dev/shm/... path, for unlink and messages
    char display[KNAME_PATH_MAX]; // Linux shm name, for messages
    KshmFile *prev, *next;        // list of this process's open objects
};

// Called with the guard held when the object is new or stale and has just
// been sized (zero-filled); writes the initial contents. PLAT_OK or PLAT_ERROR.
typedef int (*KshmInit)(int fd, void *ctx);
// Called with the guard held when a live object already exists; refuses it
// (PLAT_ERROR, message set) when it is not of the expected kind.
typedef int (*KshmCheck)(int fd, const char *display, void *ctx);

// Create-or-open with the liveness protocol. `size` is the size given to a
// new object. PLAT_OK and *existed, or PLAT_ERROR with the message set.
int kshm_open(const char *name, uint64_t size, KshmInit init, KshmCheck check, void *ctx,
              KshmFile *out, int *existed);

// Opens a live object only, never making one: PLAT_OK, or PLAT_ERROR with
// the message set and *missing 1 when no live object has that name.
int kshm_join(const char *name, KshmCheck check, void *ctx, KshmFile *out, int *missing);

// Releases the holder lock; the last live holder removes the name. In a
// forked child that inherited the file it only closes the descriptor: the
// parent's holder lock (shared with the child) must stay. Safe to call twice.
void kshm_close(KshmFile *file);

// ---- objects behind handles -----------------------------------------------

enum KobjKind { KOBJ_EVENT = 1, KOBJ_THREAD = 2 };

// Layout of a named event's shared object. Fixed: other processes (and the
// decoding server) read and write it.
struct KeventShared {
    uint32_t magic;   // KEVENT_MAGIC
    uint32_t version; // KEVENT_VERSION
    uint32_t flags;   // bit 0: manual reset
    uint32_t state;   // 0 clear, 1 set; the futex word
    uint32_t waiters; // processes/threads about to sleep or asleep on state
    uint32_t reserved[11];
};
#define KEVENT_MAGIC 0x5645424Bu // "KBEV" read as little-endian bytes
#define KEVENT_VERSION 1u
#define KEVENT_FLAG_MANUAL 1u
#define KEVENT_SIZE 64u
static_assert(sizeof(KeventShared) == KEVENT_SIZE, "event object is 64 bytes");
static_assert(offsetof(KeventShared, magic) == 0, "event layout");
static_assert(offsetof(KeventShared, version) == 4, "event layout");
static_assert(offsetof(KeventShared, flags) == 8, "event layout");
static_assert(offsetof(KeventShared, state) == 12, "event layout");
static_assert(offsetof(KeventShared, waiters) == 16, "event layout");

struct Kobj {
    std::atomic<uint32_t> refs;      // handle-table reference + users in flight
    int kind;                        // KobjKind
    int manual;                      // 1: waits never consume (manual event, thread)
    std::atomic<uint32_t> *state;    // futex word: 0 clear, 1 set
    std::atomic<uint32_t> *waiters;  // count of sleepers on *state
    std::atomic<uint32_t> own_state; // storage for private events and threads
    std::atomic<uint32_t> own_waiters;
    KeventShared *shared; // mapping of a named event, else NULL
    KshmFile *file;       // holder of a named event, else NULL
};

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit words");

// A new thread object (one reference), not yet in the table.
Kobj *kobj_new_thread(void);

// Marks the word set and wakes every sleeper, if there is one.
void kobj_signal(Kobj *obj);

// ---- views that a peer may cut short (kernel_views.cpp) -------------------

// Most views listed at once: one per named event the handle table can hold,
// and some for blocks.
#define KVIEW_SLOTS 4160u

// Lists a view of `size` bytes at `view` so that a SIGBUS from a cut-short
// object lands on zero pages instead of killing the process. `fd` is the
// object's descriptor, which kview_broken() fstat()s to see a cut before it
// is touched (a copy is kept: the caller may close its own first), or -1.
// PLAT_ERROR (message set, naming `display`) when the list is full.
int kview_add(void *view, uint64_t size, int fd, const char *display);
// Takes the view off the list; call before munmap(). Unknown views are ignored.
void kview_remove(const void *view);
// 1 when the object behind a listed view has been cut short: a SIGBUS was
// caught on it, or its file is now shorter than the view (the lost range is
// then put under zero pages at once). 0 otherwise, and for unknown views.
int kview_broken(const void *view);
// Marks a listed view broken when `fd` (the object's descriptor) is shorter
// than `size`; the same result as kview_broken().
int kview_broken_fd(const void *view, int fd);

// ---- waits (kernel_wait.cpp) ------------------------------------------------

// Longest single futex sleep of a wait, ns. A named event's waiters word is
// in reach of every process of the user; one that bends it (to 0 while a
// thread sleeps, or to 0xFFFFFFFF so that the next count wraps to 0) makes a
// set skip its wake-up call. A sleeper looks at its words again after at
// most this long, so such a set is seen that much later at worst, never lost.
#define KWAIT_RECHECK_NS 100000000u // 100 ms
// Longest poll of the words before a wait-any sleeps, ns: about what one
// futex sleep and wake-up take here, so that a peer that answers sooner is
// seen without either (and its set makes no wake-up call), while a peer that
// is away costs each wait at most this much CPU time before it sleeps.
#define KWAIT_SPIN_NS 5000u // 5 us

// Wait tuning of the process, ns: set before the first wait (benchmarks
// compare settings), read by every waiting thread.
extern uint64_t kwait_recheck_ns; // longest futex sleep; 0: sleep until woken
extern uint64_t kwait_spin_ns;    // longest poll before a sleep; 0: never poll

// ---- futex ----------------------------------------------------------------

// Wakes all sleepers on a shared futex word.
void kfutex_wake_all(std::atomic<uint32_t> *word);

#endif
